#!/usr/bin/env bash
# Builds the Debian packages from a Release build, checks them with lintian, installs
# korvel-cli alone on this machine with apt-get and runs what it installed, adds korvel and
# runs the window's part, purges them one after the other and checks that none of their files
# are left.
#
#   tests/package/deb_check.sh [build folder]     (default: build-deb in the source tree)
#
# It installs and removes the packages korvel-cli and korvel system-wide (with sudo when not
# run as root): for CI machines and machines set aside for testing.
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
rm -f "$build"/korvel*.deb
(cd "$build" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
declare -A deb
for package in korvel-cli korvel; do
  deb[$package]=$build/${package}_${version}_amd64.deb
  [[ -f ${deb[$package]} ]] || fail "cpack made no $(basename "${deb[$package]}")"
  echo "$(basename "${deb[$package]}"): $(stat -c %s "${deb[$package]}") bytes;" \
    "Depends: $(dpkg-deb -f "${deb[$package]}" Depends)"
done
# A station without a display installs korvel-cli alone: nothing of Qt or of a desktop.
cli_depends=$(dpkg-deb -f "${deb[korvel-cli]}" Depends)
[[ $cli_depends != *qt* && $cli_depends != *libx* && $cli_depends != *libgl* ]] ||
  fail "korvel-cli depends on a window system: $cli_depends"
[[ ", $(dpkg-deb -f "${deb[korvel]}" Depends), " == *", korvel-cli (= $version), "* ]] ||
  fail "korvel does not depend on korvel-cli of its own version"
# Errors only: the informational tags (hardening, .comment sections) stay.
command -v lintian >/dev/null || fail "lintian is missing: bash tools/setup.sh installs it"
lint=$(lintian --fail-on error "${deb[@]}" 2>&1) || fail "lintian found errors: $lint"
grep -v 'running with root privileges' <<< "$lint" || true

# A failed check must not leave a package on the machine.
trap '$sudo apt-get purge -y -qq korvel korvel-cli >/dev/null 2>&1 || true' EXIT
$sudo apt-get install -y -qq "${deb[korvel-cli]}" >/dev/null
mapfile -t cli_files < <(dpkg -L korvel-cli)
[[ -f /usr/lib/udev/rules.d/70-korvel-ft232r.rules ]] || fail "the udev rule is not where udev reads it"
[[ ! -e /usr/bin/korvel ]] || fail "korvel-cli installed the window"
! ldd /usr/bin/korvel-cli /usr/bin/korvel-sim | grep -i qt || fail "korvel-cli's programs link Qt"
korvel-cli --help >/dev/null || fail "korvel-cli --help"
summary=$(korvel-sim session | grep "^summary:")
[[ " $summary " == *" flash=match "* ]] || fail "korvel-sim session did not update the device: $summary"
for table in postgresql mariadb sqlite sqlserver; do
  grep -q "CREATE TABLE" "/usr/share/korvel/tables/$table.sql" || fail "the $table table is missing"
done
[[ -f /usr/share/korvel/korvel-events.schema.json ]] || fail "the events' schema is missing"

$sudo apt-get install -y -qq "${deb[korvel]}" >/dev/null
mapfile -t window_files < <(dpkg -L korvel)
# The window program without a display: --help answers, a start says in one line why not.
headless=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
"${headless[@]}" korvel --help >/dev/null || fail "korvel --help without a display"
said=$("${headless[@]}" timeout 60 korvel 2>&1) && status=0 || status=$?
[[ $status == 69 ]] || fail "korvel without a display ended with $status, not 69"
[[ $said == "korvel: no display"*korvel-cli* && $said != *$'\n'* ]] ||
  fail "korvel without a display said: $said"
desktop-file-validate /usr/share/applications/korvel.desktop || fail "the desktop entry"
# Each program's manual, as man finds and renders it.
for program in $(printf '%s\n' "${cli_files[@]}" "${window_files[@]}" | sed -n 's|^/usr/bin/||p'); do
  man -w "$program" >/dev/null || fail "no man page for $program"
  MANWIDTH=80 man "$program" 2>/dev/null | grep -qx "EXIT STATUS" ||
    fail "the man page of $program has no EXIT STATUS"
done

# korvel goes, korvel-cli stays and still works; then korvel-cli goes.
left_behind() {  # left_behind <package> <path>...: fails on a file of the package still there
  local package=$1 path
  shift
  ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qx "install ok installed" ||
    fail "$package is still installed"
  for path in "$@"; do
    # Directories stay when other packages use them.
    if [[ -L $path || (-e $path && ! -d $path) ]]; then fail "left behind by $package: $path"; fi
  done
}
$sudo apt-get purge -y -qq korvel >/dev/null
left_behind korvel "${window_files[@]}"
summary=$(korvel-sim session | grep "^summary:")
[[ " $summary " == *" flash=match "* ]] || fail "korvel-sim without korvel: $summary"
$sudo apt-get purge -y -qq korvel-cli >/dev/null
trap - EXIT
left_behind korvel-cli "${cli_files[@]}"
echo "PASS: the packages install, work and purge without leftovers" \
  "(${#cli_files[@]} + ${#window_files[@]} paths)"
