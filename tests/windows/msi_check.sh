#!/usr/bin/env bash
# The MSI installer of a cross build: built signed with a throw-away self-signed certificate
# and each signature checked, its tables read with msiinfo, then under Wine installed,
# used, installed again, upgraded by a newer version, refused as a downgrade and uninstalled.
#
#   tests/windows/msi_check.sh <cross build folder>
#
# The build folder must hold korvel.exe, korvel-cli.exe, standin/ftd2xx.dll and the release
# zip (tests/windows/ci.sh makes them first). Logs go to <build>/msi-check/; the Wine prefix
# <build>/wine-prefix-msi is made anew on every run, so that nothing of an earlier install is
# in it. Every wait is bounded; the first failed check ends the run.
set -euo pipefail

build=$(cd "${1:?usage: $0 <cross build folder>}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
out=$build/msi-check
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
newer=$version.1
msi=$build/korvel-$version-x64.msi
newer_msi=$build/korvel-$newer-x64.msi

fail() {
  echo "FAIL: $*"
  exit 1
}
pass() { echo "PASS: $*"; }
for tool in wixl msiinfo msiextract msibuild osslsigncode openssl wine; do
  command -v $tool >/dev/null || fail "$tool is missing: bash tools/setup.sh installs it"
done
rm -rf "$out"
mkdir -p "$out"
# msiinfo export writes a table's binary columns (the icon) as files below the folder it runs in.
cd "$out"

# --- signing ------------------------------------------------------------------------------
# A certificate made for this run alone, for code signing, its password in a file.
keys=$out/keys
(umask 077 && mkdir -p "$keys" && openssl rand -hex 16 >"$keys/password")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=KORVEL test signing" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/korvel.p12" \
  -passout "file:$keys/password"
password=$(cat "$keys/password")

verify() {  # verify <file>: its signature holds and comes from the throw-away certificate
  osslsigncode verify -in "$1" -CAfile "$keys/cert.pem" >"$out/verify-$(basename "$1").txt" 2>&1
}

KORVEL_SIGN_PKCS12=$keys/korvel.p12 KORVEL_SIGN_PASSWORD_FILE=$keys/password \
  cmake --build "$build" --target msi >"$out/msi-build.txt" 2>&1 ||
  fail "the msi target failed: $(tail -n 5 "$out/msi-build.txt")"
[[ -f $msi ]] || fail "the msi target made no $(basename "$msi")"
! grep -qF "$password" "$out/msi-build.txt" || fail "the build's output holds the password"
stage=$build/msi/$version
for file in "$stage/korvel.exe" "$stage/korvel-cli.exe" "$msi"; do
  verify "$file" || fail "$(basename "$file") is not validly signed: $(cat "$out/verify-$(basename "$file").txt")"
  echo "$(basename "$file"): $(grep -m 1 'Subject:' "$out/verify-$(basename "$file").txt" | tr -d '\t');" \
    "$(grep -m 1 '^Signature verification' "$out/verify-$(basename "$file").txt")"
done
pass "korvel.exe, korvel-cli.exe and $(basename "$msi") carry signatures that verify"

# Without a certificate: one line, and a package that osslsigncode finds unsigned.
env -u KORVEL_SIGN_PKCS12 cmake -DVERSION="$newer" -P "$build/packaging/msi.cmake" \
  >"$out/msi-build-unsigned.txt" 2>&1 || fail "the unsigned build of $newer failed"
[[ $(grep -c '^not signed' "$out/msi-build-unsigned.txt") == 1 ]] &&
  grep -qxF "not signed: KORVEL_SIGN_PKCS12 is not set" "$out/msi-build-unsigned.txt" ||
  fail "without a certificate the build does not say so in one line"
! verify "$newer_msi" || fail "osslsigncode verifies a package that was not signed"
pass "without KORVEL_SIGN_PKCS12 the build says \"not signed\" once, and nothing is signed"

# The password from the environment, seen by no command line and left in no file; a wrong
# one fails and leaves the file as it was. The osslsigncode on PATH notes its arguments.
mkdir -p "$out/sign/bin" "$out/sign/tmp"
cat >"$out/sign/bin/osslsigncode" <<EOF
#!/bin/sh
printf '%s\n' "\$*" >>"$out/sign/arguments"
exec $(command -v osslsigncode) "\$@"
EOF
chmod +x "$out/sign/bin/osslsigncode"
cp "$build/korvel-cli.exe" "$out/sign/environment.exe"
cp "$build/korvel-cli.exe" "$out/sign/wrong.exe"
sign_with() {  # sign_with <password> <file>
  PATH=$out/sign/bin:$PATH TMPDIR=$out/sign/tmp KORVEL_SIGN_PKCS12=$keys/korvel.p12 \
    KORVEL_SIGN_PASSWORD=$1 bash "$source_dir/packaging/windows/sign.sh" "$2" \
    >>"$out/sign/output.txt" 2>&1
}
sign_with "$password" "$out/sign/environment.exe" || fail "signing with the password from the environment"
verify "$out/sign/environment.exe" || fail "the file signed with the password from the environment does not verify"
! sign_with wrong-password "$out/sign/wrong.exe" || fail "a wrong password did not fail the signing"
cmp -s "$build/korvel-cli.exe" "$out/sign/wrong.exe" || fail "a failed signing changed the file"
grep -q "could not sign .*wrong.exe" "$out/sign/output.txt" || fail "a failed signing names no file"
! grep -qF -e "$password" -e wrong-password "$out/sign/arguments" "$out/sign/output.txt" ||
  fail "the password was on osslsigncode's command line or in the output"
[[ -z $(ls -A "$out/sign/tmp") ]] || fail "signing left files behind: $(ls -A "$out/sign/tmp")"
pass "KORVEL_SIGN_PASSWORD signs, a wrong password fails; neither is on a command line or left in a file"

# --- the tables -----------------------------------------------------------------------------
echo "$(basename "$msi"): $(stat -c %s "$msi") bytes; tables: $(msiinfo tables "$msi" | sort | paste -sd ' ')"
# has_row <msi> <table> <row>: the table holds the row, its columns separated by tabs
has_row() { msiinfo export "$1" "$2" | tr -d '\r' | tail -n +4 | grep -qxF -- "$3"; }
property() { msiinfo export "$1" Property | tr -d '\r' | sed -n "s/^$2\t//p"; }
tab=$'\t'
rows=(
  "Property${tab}ALLUSERS${tab}1"
  "Property${tab}ARPPRODUCTICON${tab}korvel.ico"
  "Property${tab}Manufacturer${tab}KORVEL"
  "Property${tab}ProductVersion${tab}$version"
  "Directory${tab}INSTALLDIR${tab}ProgramFiles64Folder${tab}KORVEL"
  "Shortcut${tab}StartMenuKorvel${tab}ProgramMenuFolder${tab}KORVEL${tab}Window${tab}[INSTALLDIR]korvel.exe${tab}${tab}Update device firmware through an FT232R adapter${tab}${tab}korvel.ico${tab}${tab}${tab}INSTALLDIR${tab}${tab}${tab}${tab}"
  "Environment${tab}SystemPath${tab}=-*PATH${tab}[~];[INSTALLDIR]${tab}CommandLine"
  "Icon${tab}korvel.ico${tab}Icon.korvel.ico"
  "InstallExecuteSequence${tab}RemoveExistingProducts${tab}${tab}1401"
  "InstallExecuteSequence${tab}RepairWhenInstalled${tab}Installed AND NOT REMOVE${tab}701"
  "CustomAction${tab}RepairWhenInstalled${tab}2099${tab}REINSTALL${tab}ALL${tab}"
  "InstallExecuteSequence${tab}SetInstallLocation${tab}${tab}1001"
  "CustomAction${tab}SetInstallLocation${tab}2099${tab}ARPINSTALLLOCATION${tab}[INSTALLDIR]${tab}"
  "InstallExecuteSequence${tab}RemoveEnvironmentStrings${tab}${tab}3300"
  "InstallExecuteSequence${tab}WriteEnvironmentStrings${tab}${tab}5200"
  "LaunchCondition${tab}NOT WIX_DOWNGRADE_DETECTED${tab}A newer version of KORVEL is already installed."
)
for row in "${rows[@]}"; do
  has_row "$msi" "${row%%"$tab"*}" "${row#*"$tab"}" || fail "$(basename "$msi") lacks the row: $row"
done
upgrade_code=$(property "$msi" UpgradeCode)
has_row "$msi" Upgrade "$upgrade_code${tab}${tab}$version${tab}${tab}1${tab}${tab}WIX_UPGRADE_DETECTED" &&
  has_row "$msi" Upgrade "$upgrade_code${tab}$version${tab}${tab}${tab}2${tab}${tab}WIX_DOWNGRADE_DETECTED" ||
  fail "the Upgrade table does not replace older versions and detect newer ones"
msiinfo suminfo "$msi" | grep -qx 'Template: x64;1033' || fail "the package is not a 64-bit one"
# Every component is a 64-bit one (attribute 256), or Windows would redirect it to 32-bit places.
! msiinfo export "$msi" Component | tr -d '\r' | tail -n +4 | awk -F'\t' '$4 != 256' | grep -q . ||
  fail "a component is not 64-bit: $(msiinfo export "$msi" Component)"
pass "the tables: per-machine, 64-bit into Program Files\\KORVEL, the shortcut, PATH, icon and upgrades"

[[ $(property "$newer_msi" UpgradeCode) == "$upgrade_code" ]] || fail "$newer has another UpgradeCode"
[[ $(property "$newer_msi" ProductCode) != "$(property "$msi" ProductCode)" ]] ||
  fail "$newer has the ProductCode of $version"
cp "$newer_msi" "$out/newer-before.msi"
cmake -DVERSION="$newer" -P "$build/packaging/msi.cmake" >/dev/null 2>&1
[[ $(property "$newer_msi" ProductCode) == "$(property "$out/newer-before.msi" ProductCode)" ]] ||
  fail "two builds of $newer have different ProductCodes"
pass "one UpgradeCode; the ProductCode is new with the version and the same at each build of it"

# The package holds the zip's files, no more and no fewer: never an ftd2xx.dll.
zip=$build/korvel-$version-windows-x64.zip
[[ -f $zip ]] || fail "there is no $(basename "$zip") to compare with: run tests/windows/ci.sh"
zip_files=$(cmake -E tar tf "$zip" | grep -v '/$' | cut -d/ -f2- | sort)
msi_files=$(msiextract -l "$msi" | tr -d '\r' | cut -d/ -f2- | sort)
[[ $msi_files == "$zip_files" ]] ||
  fail "the package's files differ from the zip's: $(diff <(echo "$zip_files") <(echo "$msi_files"))"
! grep -qi 'ftd2xx' <<<"$msi_files$(msiinfo export "$msi" File)" || fail "the package holds an ftd2xx.dll"
pass "the package holds the zip's files ($(paste -sd ' ' <<<"$msi_files")) and no ftd2xx.dll"

# --- under Wine -----------------------------------------------------------------------------
export WINEPREFIX=$build/wine-prefix-msi
# winemenubuilder would copy the shortcut into this machine's own desktop menu.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export WINEDEBUG=-all
unset DISPLAY
trap 'timeout 30 wineserver -k >/dev/null 2>&1 || true' EXIT
rm -rf "$WINEPREFIX"
timeout 300 wineboot -i >"$out/wineboot.txt" 2>&1 || fail "wineboot: $(tail -n 3 "$out/wineboot.txt")"
timeout 120 wineserver -w

drive_c=$WINEPREFIX/drive_c
installed=$drive_c/Program\ Files/KORVEL
msiexec() {  # msiexec <log name> <argument>...: a quiet msiexec; sets code
  code=0
  timeout 180 wine msiexec "${@:2}" /qn /l*v "$(winepath -w "$out/$1.log")" >/dev/null 2>&1 || code=$?
  timeout 120 wineserver -w
}
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
entries() {  # the Apps & features entries named KORVEL: "<product code> <version>" a line
  wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
    /^HKEY_/ { key = $0; sub(/.*\\/, "", key) }
    $1 == "DisplayName" && $3 == "KORVEL" { named[key] = 1 }
    $1 == "DisplayVersion" { version[key] = $3 }
    END { for (key in named) print key, version[key] }'
}
entry_value() {  # entry_value <product code> <name>
  wine reg query "$uninstall_key\\$1" /v "$2" 2>/dev/null | tr -d '\r' |
    sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
system_path() {
  wine reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' /v PATH \
    2>/dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
# The PATH's entries, one a line, without the install folder and the empty ones (Wine leaves
# the separator of a removed entry behind).
path_entries() { tr ';' '\n' <<<"$(system_path)" | grep -vixF -e 'C:\Program Files\KORVEL\' -e ''; }
folders_on_path() { tr ';' '\n' <<<"$(system_path)" | grep -cixF 'C:\Program Files\KORVEL\' || true; }
# Wine resolves ProgramMenuFolder to the user's Programs folder even for a per-machine
# install; Windows to the common one. Either is "the Start menu".
shortcuts() {
  find "$drive_c/ProgramData" "$drive_c/users" -path '*/Start Menu/Programs/*' -iname 'KORVEL*.lnk' \
    2>/dev/null
}
same_files() {  # same_files <stage>: the install folder holds exactly the stage's files
  diff -r "$1" "$installed" >"$out/diff.txt"
}
msi_product_code() { property "$1" ProductCode; }

path_before=$(path_entries)
msiexec install /i "$(winepath -w "$msi")"
[[ $code == 0 ]] || fail "msiexec /i $(basename "$msi") ended with $code (log: $out/install.log)"
same_files "$stage" || fail "the installed files differ from the package's: $(cat "$out/diff.txt")"
[[ ! -e $drive_c/Program\ Files\ \(x86\)/KORVEL ]] || fail "a 64-bit package installed into Program Files (x86)"
pass "msiexec /i installs korvel.exe, korvel-cli.exe, README.txt, the schema and the tables into C:\\Program Files\\KORVEL"
lnk=$(shortcuts)
[[ $(wc -l <<<"$lnk") == 1 && -n $lnk ]] || fail "not one KORVEL shortcut in the Start menu: ${lnk:-none}"
product_code=$(msi_product_code "$msi")
installer_icon=$drive_c/windows/Installer/$product_code/korvel.ico
# The shortcut's paths, in its 8-bit and its UTF-16 strings.
lnk_strings=$(strings -a "$lnk" && strings -a -el "$lnk")
grep -qxF 'C:\Program Files\KORVEL\korvel.exe' <<<"$lnk_strings" &&
  grep -qF "C:\\windows\\Installer\\$product_code\\korvel.ico" <<<"$lnk_strings" ||
  fail "the shortcut does not start korvel.exe with the program's icon: $lnk_strings"
cmp -s "$installer_icon" "$source_dir/resources/korvel.ico" || fail "the shortcut's icon is not korvel.ico"
pass "the Start menu holds \"KORVEL\" (${lnk#"$drive_c"/}), starting korvel.exe with its icon"
[[ $(entries) == "$product_code $version" ]] || fail "Apps & features: $(entries)"
[[ $(entry_value "$product_code" Publisher) == KORVEL ]] || fail "Apps & features names no publisher"
[[ $(entry_value "$product_code" InstallLocation) == 'C:\Program Files\KORVEL\' ]] ||
  fail "Apps & features has the install location \"$(entry_value "$product_code" InstallLocation)\""
pass "Apps & features: one entry KORVEL $version, publisher KORVEL, in C:\\Program Files\\KORVEL"
[[ $(folders_on_path) == 1 && $(system_path) == *';C:\Program Files\KORVEL\' ]] ||
  fail "the install folder is not once, at the end, on the system PATH: $(system_path)"
pass "the system PATH ends with C:\\Program Files\\KORVEL\\"

# korvel-cli.exe by name from another folder, as a console finds it on PATH.
mkdir -p "$drive_c/station"
said=$(cd "$drive_c/station" && timeout 60 wine cmd /c korvel-cli.exe --version 2>"$out/version.txt" | tr -d '\r') ||
  fail "korvel-cli.exe --version from the PATH: $said"
timeout 120 wineserver -w
[[ $said == "korvel-cli $version" ]] || fail "korvel-cli.exe --version said \"$said\""
pass "korvel-cli.exe --version from another folder, found on the PATH: $said"

# A whole update by the installed korvel-cli.exe, started by name from another folder as a
# console starts it, with the stand-in library put into the install folder for this run only
# and taken away again, with what it wrote, so that the folder holds the package's files.
# Wine's own errors stay visible here: a program Wine could not start would otherwise end
# with a status and no word of why.
cp "$build/standin/ftd2xx.dll" "$installed/"
update() {  # update <name> <WINEDEBUG>: sets code; output in <name>.txt, errors in <name>-errors.txt
  code=0
  (cd "$drive_c/station" && WINEDEBUG=$2 timeout 120 wine cmd /c korvel-cli.exe --once \
    --record updates.csv >"$out/$1.txt" 2>"$out/$1-errors.txt") || code=$?
  timeout 120 wineserver -w
}
update update fixme-all
if [[ $code != 0 ]]; then
  first_code=$code
  echo "the update ended with $code; its output:"
  tail -n 20 "$out/update.txt" "$out/update-errors.txt"
  echo "the stand-in's report: $(tr -d '\r' 2>&1 <"$installed/ftd2xx-standin-report.txt")"
  # Once more with Wine's trace of processes, libraries and exceptions, to tell why.
  update update-traced +process,+loaddll,+seh,err+all,fixme-all
  echo "again under Wine's trace it ended with $code ($out/update-traced-errors.txt):"
  tail -n 40 "$out/update-traced-errors.txt"
  fail "the update by the installed korvel-cli.exe ended with $first_code"
fi
report=$(tr -d '\r' 2>/dev/null <"$installed/ftd2xx-standin-report.txt" || true)
rm -f "$installed"/ftd2xx*
grep -qx 'flash: match' <<<"$report" || fail "the installed korvel-cli.exe did not program the device: $report"
grep -q ',done,' "$drive_c/station/updates.csv" || fail "the update record has no finished update"
pass "the installed korvel-cli.exe --once updates the device through the stand-in library (exit 0, flash: match)"

# The same package again repairs: a lost file comes back, and there is still one entry.
rm "$installed/korvel-cli.exe"
msiexec again /i "$(winepath -w "$msi")"
[[ $code == 0 ]] || fail "installing $(basename "$msi") a second time ended with $code"
[[ $(entries) == "$product_code $version" ]] || fail "after installing $version twice: $(entries)"
same_files "$stage" || fail "installing again did not repair the files: $(cat "$out/diff.txt")"
pass "installing $version a second time puts a deleted korvel-cli.exe back and keeps one entry"

# The newer version over an installed file that was changed: it replaces the old version
# whole, with one entry left and the PATH entry once.
echo "changed after the install" >>"$installed/README.txt"
msiexec upgrade /i "$(winepath -w "$newer_msi")"
[[ $code == 0 ]] || fail "msiexec /i $(basename "$newer_msi") over $version ended with $code"
newer_code=$(msi_product_code "$newer_msi")
[[ $(entries) == "$newer_code $newer" ]] || fail "after the upgrade to $newer: $(entries)"
same_files "$build/msi/$newer" || fail "the upgrade left files that are not $newer's: $(cat "$out/diff.txt")"
[[ $(folders_on_path) == 1 ]] || fail "after the upgrade the PATH is: $(system_path)"
[[ $(shortcuts | wc -l) == 1 ]] || fail "after the upgrade the shortcuts are: $(shortcuts)"
pass "$newer installs over $version: one entry ($newer), every file $newer's, one shortcut, PATH once"

msiexec downgrade /i "$(winepath -w "$msi")"
[[ $code != 0 && $(entries) == "$newer_code $newer" ]] ||
  fail "installing $version over $newer ended with $code and left: $(entries)"
pass "$version over $newer is refused (msiexec ended with $code) and $newer stays"

msiexec uninstall /x "$(winepath -w "$newer_msi")"
[[ $code == 0 ]] || fail "msiexec /x ended with $code"
[[ ! -e $installed ]] || fail "msiexec /x left: $(find "$installed")"
[[ -z $(shortcuts) ]] || fail "msiexec /x left the shortcut $(shortcuts)"
[[ -z $(entries) ]] || fail "msiexec /x left the entry $(entries)"
[[ $(folders_on_path) == 0 ]] || fail "msiexec /x left the folder on the PATH: $(system_path)"
[[ $(path_entries) == "$path_before" ]] || fail "msiexec /x changed the PATH's other entries: $(system_path)"
pass "msiexec /x removes every file, the folder, the shortcut, the entry and the PATH entry, keeping the PATH's others (PATH: $(system_path))"
echo "msi-check: all passed"
