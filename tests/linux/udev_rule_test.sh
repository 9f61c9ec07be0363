#!/bin/bash
# What the udev rule grants: the adapter's tty to dialout and the user at the machine, its
# latency timer and event character to dialout, and nothing to anybody else.
set -u
rules=$1
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

grep -n '0666\|a+w\|o+w' "$rules" && fail "something is made writable for everyone"

tty_rules=$(grep -v '^#' "$rules" | grep 'SUBSYSTEM=="tty"')
[[ $(grep -c . <<< "$tty_rules") == 1 ]] || fail "expected one rule for the tty"
for want in 'ATTRS{idVendor}=="0403"' 'ATTRS{idProduct}=="6001"' 'GROUP="dialout"' \
  'MODE="0660"' 'TAG+="uaccess"'; do
  [[ $tty_rules == *"$want"* ]] || fail "the tty rule lacks $want"
done
grep -v '^#' "$rules" | grep -o 'MODE="[0-7]*"' | grep -v 'MODE="0660"' &&
  fail "a mode other than 0660"

# Every command the rule runs changes the group or the mode of the adapter's two attributes.
commands=$(grep -v '^#' "$rules" | grep -o 'RUN+="[^"]*"' | sed 's/^RUN+="//; s/"$//')
[[ -n $commands ]] || fail "no command for the attributes"
while read -r program change paths; do
  case $program in
    /bin/chgrp) [[ $change == dialout ]] || fail "chgrp to $change" ;;
    /bin/chmod) [[ $change == g+w ]] || fail "chmod $change grants more than the group's write" ;;
    *) fail "runs $program" ;;
  esac
  for path in $paths; do
    [[ $path =~ ^/sys%p/(latency_timer|event_char)$ ]] || fail "touches $path"
  done
done <<< "$commands"
while read -r line; do
  for want in 'ACTION=="add"' 'SUBSYSTEM=="usb-serial"' 'DRIVER=="ftdi_sio"' \
    'ATTRS{idVendor}=="0403"' 'ATTRS{idProduct}=="6001"'; do
    [[ $line == *"$want"* ]] || fail "a rule that runs a command lacks $want"
  done
done <<< "$(grep -v '^#' "$rules" | grep 'RUN+=')"

((failures == 0)) && echo "the rule grants the tty to dialout and uaccess, two attributes to dialout"
exit $((failures > 0))
