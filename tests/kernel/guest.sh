#!/bin/bash
# Runs a script as root inside a QEMU guest on Debian 12's kernel, where the FT232R's own driver
# (ftdi_sio) and three USB device controllers (dummy_hcd) are real:
#   bash tests/kernel/guest.sh BUILD SCRIPT [ARGS...]
# BUILD is the absolute path of a plain build folder (korvel-cli, korvel-sim). The guest holds
# them with their libraries, busybox, kmod, bash, setpriv, strace, systemd-udevd with the default
# rules and tools/70-korvel-ft232r.rules, the users operator (group dialout) and visitor
# (neither), configfs at /sys/kernel/config, devtmpfs, devpts, proc, sysfs and a tmpfs /tmp.
# SCRIPT runs under bash with ARGS; its output comes to stdout, and this exits with its status
# (3 when the guest cannot be made: no QEMU, no kernel to fetch).
# Inside: korvel-cli and korvel-sim are on PATH, `as-user NAME COMMAND...` runs as a user, and
# /korvel/70-korvel-ft232r.rules is a copy of the rule.
# The kernel is fetched once with apt-get download into BUILD/kernel-vm (or
# $KORVEL_KERNEL_CACHE). $KORVEL_GUEST_TIMEOUT (seconds, default 600) bounds the guest's run;
# $KORVEL_GUEST_CONSOLE names a file to keep the kernel's console in.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)

if (($# < 2)); then
    echo "usage: bash tests/kernel/guest.sh BUILD SCRIPT [ARGS...]" >&2
    exit 2
fi
build=$1
script=$2
shift 2
for program in cli/korvel-cli sim/korvel-sim; do
    if [[ ! -x $build/$program ]]; then
        echo "guest: $build/$program is missing; build the plain build folder first" >&2
        exit 2
    fi
done
if [[ ! -f $script ]]; then
    echo "guest: no script $script" >&2
    exit 2
fi
if ! command -v qemu-system-x86_64 >/dev/null; then
    echo "guest: qemu-system-x86_64 is missing (apt-get install qemu-system-x86)" >&2
    exit 3
fi

cache=${KORVEL_KERNEL_CACHE:-$build/kernel-vm}
mkdir -p "$cache"

# Debian 12's kernel: its package, its ELF image (booted through the PVH entry, which skips the
# decompressor in the bzImage) and the module tree with modules.dep.
fetch_kernel() {
    local package deb vmlinuz offset
    package=$(apt-cache show --no-all-versions linux-image-amd64 2>/dev/null |
        sed -n 's/^Depends: \(linux-image-[^ ,]*\).*/\1/p') || true
    if [[ -z $package ]]; then
        echo "guest: apt knows no linux-image-amd64 (run apt-get update)" >&2
        return 3
    fi
    deb=$(find "$cache" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
    if [[ -z $deb ]]; then
        if ! (cd "$cache" && apt-get download "$package" >/dev/null 2>"$cache/download.log"); then
            echo "guest: apt-get download $package failed: $(tail -n 1 "$cache/download.log")" >&2
            return 3
        fi
        deb=$(find "$cache" -maxdepth 1 -name "${package}_*.deb" | head -n 1)
    fi
    rm -rf "$cache/root"
    mkdir -p "$cache/root"
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$cache/root" --wildcards \
        './boot/vmlinuz-*' './lib/modules/*/modules.*' './lib/modules/*/kernel/drivers/usb/*' \
        './lib/modules/*/kernel/fs/configfs/*'
    version=$(basename "$(find "$cache/root/lib/modules" -mindepth 1 -maxdepth 1 | head -n 1)")
    depmod -b "$cache/root" "$version"
    vmlinuz=$cache/root/boot/vmlinuz-$version
    # The image is xz-compressed; try each xz magic until one unpacks to an ELF file.
    while IFS=: read -r offset _; do
        tail -c +$((offset + 1)) "$vmlinuz" | xz -dcq >"$cache/vmlinux" 2>/dev/null || true
        if [[ $(head -c 4 "$cache/vmlinux") == $'\x7fELF' ]]; then
            echo "$version" >"$cache/version"
            return 0
        fi
    done < <(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz")
    echo "guest: no ELF kernel inside $vmlinuz" >&2
    return 3
}

exec 9>"$cache/lock"
flock 9
if [[ ! -s $cache/version || ! -s $cache/vmlinux ]]; then
    echo "guest: fetching Debian's kernel into $cache" >&2
    fetch_kernel || exit 3
fi
version=$(<"$cache/version")
flock -u 9

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-guest.XXXXXX")
trap 'rm -rf "$work"' EXIT
console=${KORVEL_GUEST_CONSOLE:-$work/console.log}
tree=$work/tree

# Copies host programs with the shared libraries they load, at their own paths.
copy_with_libraries() {
    local file library
    for file in "$@"; do
        mkdir -p "$tree$(dirname "$file")"
        cp -L "$file" "$tree$file"
        for library in $(ldd "$file" | grep -o '/[^ ]*'); do
            if [[ ! -e $tree$library ]]; then
                mkdir -p "$tree$(dirname "$library")"
                cp -L "$library" "$tree$library"
            fi
        done
    done
}

mkdir -p "$tree"/{bin,sbin,usr/bin,usr/sbin,usr/local/bin,lib,lib64,etc/udev/rules.d,lib/udev/rules.d}
mkdir -p "$tree"/{proc,sys,dev,tmp,run,root,korvel}
cp "$(command -v busybox)" "$tree/bin/busybox"
for applet in $(busybox --list); do
    [[ -e $tree/bin/$applet ]] || ln -s busybox "$tree/bin/$applet"
done
copy_with_libraries /bin/bash /usr/bin/setpriv /usr/bin/strace /usr/sbin/modprobe /bin/udevadm
ln -sf /usr/sbin/modprobe "$tree/sbin/modprobe"
mkdir -p "$tree/lib/systemd"
ln -s /bin/udevadm "$tree/lib/systemd/systemd-udevd"
# The rules a Debian machine has for serial ports (ttyUSB* to group dialout, /dev/serial/by-id).
cp /lib/udev/rules.d/50-udev-default.rules /lib/udev/rules.d/60-serial.rules "$tree/lib/udev/rules.d/"
cp "$repo/tools/70-korvel-ft232r.rules" "$tree/etc/udev/rules.d/"
cp "$repo/tools/70-korvel-ft232r.rules" "$tree/korvel/"

cat >"$tree/etc/passwd" <<'EOF'
root:x:0:0:root:/root:/bin/sh
operator:x:1000:1000:operator:/home/operator:/bin/sh
visitor:x:1001:1001:visitor:/home/visitor:/bin/sh
EOF
cat >"$tree/etc/group" <<'EOF'
root:x:0:
tty:x:5:
dialout:x:20:operator
operator:x:1000:
visitor:x:1001:
EOF
printf 'passwd: files\ngroup: files\nshadow: files\n' >"$tree/etc/nsswitch.conf"
cat >"$tree/usr/local/bin/as-user" <<'EOF'
#!/bin/sh
# as-user NAME COMMAND...: runs COMMAND as NAME with NAME's groups, home and a plain PATH.
user=$1
shift
exec /usr/bin/setpriv --reuid="$user" --regid="$user" --init-groups --reset-env -- "$@"
EOF
chmod +x "$tree/usr/local/bin/as-user"

modules=$tree/lib/modules/$version
mkdir -p "$modules"
cp "$cache/root/lib/modules/$version"/modules.{order,builtin,builtin.modinfo} "$modules/"
for module in configfs dummy_hcd libcomposite usb_f_fs usbserial ftdi_sio; do
    modprobe -d "$cache/root" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
done | sort -u | while read -r ko; do
    relative=${ko#"$cache/root"}
    mkdir -p "$tree$(dirname "$relative")"
    cp "$ko" "$tree$relative"
done
depmod -b "$tree" "$version"

# The programs under test, without their debug information.
for program in cli/korvel-cli sim/korvel-sim; do
    copy_with_libraries "$build/$program"
    name=$(basename "$program")
    mkdir -p "$tree/usr/local/bin"
    objcopy --strip-debug "$tree$build/$program" "$tree/usr/local/bin/$name"
done
rm -rf "${tree:?}$build"

cp "$here/init" "$tree/init"
chmod +x "$tree/init"
cp "$script" "$tree/korvel/script"
{
    printf 'exec /bin/bash /korvel/script'
    for argument in "$@"; do
        printf " '%s'" "${argument//\'/\'\\\'\'}"
    done
    printf '\n'
} >"$tree/korvel/run"

(cd "$tree" && find . -print0 | cpio --null -o -H newc --quiet) >"$work/initrd"

started=$(date +%s.%N)
status=
while IFS= read -r line; do
    line=${line%$'\r'}
    case $line in
    *KORVEL-GUEST-READY*)
        awk -v started="$started" -v now="$(date +%s.%N)" -v uptime="${line##*KORVEL-GUEST-READY }" \
            'BEGIN { printf "guest: booted in %.1f s (%.1f s of it in the guest)\n", now - started, uptime }' >&2
        ;;
    *KORVEL-GUEST-STATUS*)
        [[ $line == KORVEL-GUEST-STATUS* ]] || printf '%s\n' "${line%%KORVEL-GUEST-STATUS*}"
        status=${line##*KORVEL-GUEST-STATUS }
        ;;
    *) printf '%s\n' "$line" ;;
    esac
done < <(timeout "${KORVEL_GUEST_TIMEOUT:-600}" qemu-system-x86_64 \
    -accel tcg,thread=multi -cpu max -m 1G -smp 2 \
    -nodefaults -display none -no-reboot \
    -kernel "$cache/vmlinux" -initrd "$work/initrd" \
    -append "console=ttyS0 quiet panic=-1 rdinit=/init" \
    -serial "file:$console" -serial stdio </dev/null)

if [[ -z $status ]]; then
    echo "guest: the guest ended without the script's status; its console's last lines:" >&2
    tail -n 20 "$console" >&2
    exit 124
fi
exit "$status"
