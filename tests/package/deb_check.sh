#!/usr/bin/env bash
# Builds the Debian package from a Release build, installs it on this machine with apt-get,
# runs what it installed, purges it and checks that none of its files are left.
#
#   tests/package/deb_check.sh [build folder]     (default: build-deb in the source tree)
#
# It installs and removes the package korvel system-wide (with sudo when not run as root):
# for CI machines and machines set aside for testing.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$source_dir/build-deb}
sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake -S "$source_dir" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_WERROR=ON \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
build=$(cd "$build" && pwd)
rm -f "$build"/korvel_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/korvel_*_amd64.deb)
((${#debs[@]} == 1)) && [[ -f ${debs[0]} ]] || fail "cpack made no korvel_<version>_amd64.deb"
deb=${debs[0]}
echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $(dpkg-deb -f "$deb" Depends)"

# A failed check must not leave the package on the machine.
trap '$sudo apt-get purge -y -qq korvel >/dev/null 2>&1 || true' EXIT
$sudo apt-get install -y -qq "$deb" >/dev/null
mapfile -t files < <(dpkg -L korvel)

[[ -f /usr/lib/udev/rules.d/70-korvel-ft232r.rules ]] || fail "the udev rule is not where udev reads it"
# The window program without a display: --help answers, a start says in one line why not.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
"${headless[@]}" korvel --help >/dev/null || fail "korvel --help without a display"
said=$("${headless[@]}" timeout 60 korvel 2>&1) && status=0 || status=$?
[[ $status == 69 ]] || fail "korvel without a display ended with $status, not 69"
[[ $said == "korvel: no display"*korvel-cli* && $said != *$'\n'* ]] ||
  fail "korvel without a display said: $said"
if [[ -x /usr/bin/korvel-cli ]]; then
  korvel-cli --help >/dev/null || fail "korvel-cli --help"
fi
summary=$(korvel-sim session | grep "^summary:")
[[ " $summary " == *" flash=match "* ]] || fail "korvel-sim session did not update the device: $summary"
for program in $(printf '%s\n' "${files[@]}" | sed -n 's|^/usr/bin/||p'); do
  man -w "$program" >/dev/null || fail "no man page for $program"
done
desktop-file-validate /usr/share/applications/korvel.desktop || fail "the desktop entry"
for table in postgresql sqlserver; do
  grep -q "CREATE TABLE" "/usr/share/korvel/tables/$table.sql" || fail "the $table table is missing"
done

$sudo apt-get purge -y -qq korvel >/dev/null
trap - EXIT
! dpkg-query -W -f='${Status}\n' korvel 2>/dev/null | grep -qx "install ok installed" ||
  fail "korvel is still installed"
for path in "${files[@]}"; do
  # Directories stay when other packages use them.
  if [[ -L $path || (-e $path && ! -d $path) ]]; then fail "left behind: $path"; fi
done
echo "PASS: the package installs, works and purges without leftovers (${#files[@]} paths)"
