#!/usr/bin/env bash
# Installs the Debian packages KORVEL needs to build, run and test, where they are missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev clang-format pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  # the Linux window and its tests under a virtual display
  qt6-base-dev qt6-qpa-plugins fonts-dejavu-core xvfb xauth xdotool x11-utils imagemagick
  # the Windows program, cross-built and run under Wine
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 fonts-wine openbox
  # the Windows installer (wixl, and msitools to read and amend it), its Authenticode
  # signatures, and the throw-away certificate of the signing test
  wixl msitools osslsigncode openssl
  # the Debian packages: man pages from --help, their dependencies from the binaries, their checks
  help2man dpkg-dev file man-db desktop-file-utils lintian
  # the update record sent to a database through ODBC, PostgreSQL's driver, and a
  # throw-away PostgreSQL server (with psql) for the tests
  unixodbc unixodbc-dev odbc-postgresql postgresql python3
  # the drivers of the other databases the record has a table for, MariaDB's and SQLite's, and
  # a throw-away MariaDB server and an SQLite file for the tests
  odbc-mariadb mariadb-server libsqliteodbc sqlite3
  # the JSON korvel-cli writes, and the check of it against its schema in the tests
  nlohmann-json3-dev python3-jsonschema
  # every program's command line
  libcli11-dev
  # the kernel's own FT232R driver in a QEMU guest: Debian's kernel (fetched with apt-get
  # download, never installed) unpacked with xz, and busybox, kmod, udev and setpriv in the
  # guest's initramfs, and strace there to hold a program at a call
  qemu-system-x86 busybox-static kmod udev cpio xz-utils util-linux strace
  # korvel-cli --each-adapter starts a station as udev tells of an adapter plugged in
  libudev-dev
  # terminals of a chosen size, resized at will, for the station board's tests
  tmux
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi
