#!/bin/bash
# The programs on the kernel's own FT232R driver: boots Debian 12's kernel in QEMU with the
# programs of BUILD and runs tests/kernel/cases.sh inside (korvel-sim gadget as real FT232Rs on
# dummy_hcd, korvel-cli through ftdi_sio and udev).
#   bash tests/kernel/run.sh BUILD
# Ends with 0 when every case passed; where QEMU cannot run, it says so in one line and fails.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if (($# != 1)); then
    echo "usage: bash tests/kernel/run.sh BUILD" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2

if ! command -v qemu-system-x86_64 >/dev/null; then
    echo "kernel stage: cannot run: qemu-system-x86_64 is missing (apt-get install qemu-system-x86)"
    exit 1
fi
if [[ ! -x $build/sim/korvel-sim ]] || ! "$build/sim/korvel-sim" gadget --help >/dev/null 2>&1; then
    echo "kernel stage: cannot run: $build/sim/korvel-sim has no gadget command"
    exit 1
fi

started=$SECONDS
bash "$here/guest.sh" "$build" "$here/cases.sh"
status=$?
# Status 3: the guest could not be made (no kernel to fetch); guest.sh said why.
((status == 3)) || echo "kernel stage: $((SECONDS - started)) s in all, status $status"
exit "$status"
