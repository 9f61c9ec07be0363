#!/usr/bin/env bash
# Builds KORVEL and runs an update. With an FT232R adapter attached and a display, that is
# the KORVEL window on the real adapter; otherwise one complete update against the
# simulated SOLVAN device: in the window over a pseudo-terminal when a display is there,
# else on the command line.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"
device=H=0231,B=0204,S=0100
if [[ -n ${DISPLAY:-} && -x build/qt/korvel ]]; then
  if grep -qsx "FT232R USB UART" /sys/bus/usb/devices/*/product; then
    exec build/qt/korvel
  fi
  exec build/sim/korvel-sim run --device "$device" "$@"
fi
exec build/sim/korvel-sim session --device "$device" --answers no "$@"
