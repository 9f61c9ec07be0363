#!/bin/bash
# The cases on the kernel's own FT232R driver, run as root inside the guest that run.sh boots.
# Each `korvel-sim gadget` is a real FT232R on one of dummy_hcd's three device controllers, with
# a simulated device behind it; korvel-cli reaches it through ftdi_sio and udev as on an
# operator's PC. Every case checks the device's flash (the gadget's summary) and korvel-cli's
# lines and exit status. Cases on different controllers run at once; the output of each is
# printed when it ends, then the table of cases, the update time through ftdi_sio against the
# same update over a pseudo-terminal, and the time from plug-in to station.
set -uo pipefail

logs=/tmp/cases
mkdir -p "$logs"
rule=/etc/udev/rules.d/70-korvel-ft232r.rules

# Every line of a program's output, prefixed with the time it arrived (seconds since the epoch),
# so that the lines of different programs can be set against each other; "--end--" closes it.
stamp() {
    local line
    while IFS= read -r line || [[ -n $line ]]; do
        printf '%s %s\n' "$EPOCHREALTIME" "$line"
    done
    printf '%s --end--\n' "$EPOCHREALTIME"
}

# The lines of a log without their stamps.
lines() { cut -d' ' -f2- "$1"; }
# The greps read to the end: under pipefail, one that stopped at its first match (-q) could
# leave the command before it to die of SIGPIPE and so fail the pipe.
has() { lines "$1" | grep -E -- "$2" >/dev/null; }
lacks() { ! has "$@"; }

# Waits up to SECONDS for a line of LOG matching PATTERN.
await() {
    local log=$1 pattern=$2 seconds=$3
    local deadline=$((SECONDS + seconds))
    until [[ -f $log ]] && has "$log" "$pattern"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# The stamp of the first line of LOG matching PATTERN.
first_stamp() {
    local stamp rest
    while read -r stamp rest; do
        if [[ $rest =~ $2 ]]; then
            echo "$stamp"
            return
        fi
    done <"$1"
}

# Every line of LOG matches PATTERN.
all_match() { ! lines "$1" | grep -vE -- "$2" >/dev/null; }

# Milliseconds from stamp A to stamp B.
ms_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%d", (b - a) * 1000 }'; }

check() {
    local description=$1
    shift
    if "$@"; then
        echo "  ok    $description"
    else
        echo "  FAIL  $description"
        failures=$((failures + 1))
    fi
}
is() { [[ $1 == "$2" ]]; }
matches() { [[ $1 =~ $2 ]]; }

# start_gadget NAME UDC SERIAL [OPTION...]: plugs a simulated FT232R into UDC and waits until
# it is bound and udev has handled its tty; gadget_pid[NAME] is its process.
declare -A gadget_pid
start_gadget() {
    local name=$1 udc=$2 serial=$3
    shift 3
    korvel-sim gadget --udc "$udc" --serial "$serial" "$@" > >(stamp >"$logs/$name.gadget") 2>&1 &
    gadget_pid[$name]=$!
    if ! await "$logs/$name.gadget" "\] bound to $udc as $serial\$" 60; then
        echo "  FAIL  the gadget $name does not bind to $udc:"
        lines "$logs/$name.gadget" | tail -n 5
        failures=$((failures + 1))
        return 1
    fi
    await_tty "$serial" 30 || echo "  (no tty for $serial 30 s after the gadget bound)"
    udevadm settle --timeout=30
}

# Ends a gadget (SIGTERM unbinds it) unless it has ended by itself, and waits for its summary.
stop_gadget() {
    local name=$1
    kill -TERM "${gadget_pid[$name]}" 2>/dev/null
    wait "${gadget_pid[$name]}"
    await "$logs/$name.gadget" '^--end--$' 10
}

# The flash check of the gadget's device(s): match, mismatch, none; match/match for a bridge.
flash() { lines "$logs/$1.gadget" | sed -n 's/^summary: .*flash=\([^ ]*\).*/\1/p'; }

# The tty ftdi_sio made for the adapter with that serial number, e.g. ttyUSB0.
tty_of() {
    local tty
    for tty in /sys/class/tty/ttyUSB*; do
        [[ -e $tty/device ]] || continue
        if [[ $(cat "$(readlink -f "$tty/device")/../../serial" 2>/dev/null) == "$1" ]]; then
            basename "$tty"
            return 0
        fi
    done
    return 1
}
await_tty() {
    local deadline=$((SECONDS + $2))
    until tty_of "$1" >/dev/null; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# run_cli NAME SECONDS COMMAND...: runs korvel-cli (as COMMAND) and sets cli_status, "timeout"
# when it had not ended after SECONDS and was stopped.
run_cli() {
    local name=$1 seconds=$2
    shift 2
    "$@" > >(stamp >"$logs/$name.cli") 2> >(stamp >"$logs/$name.err") &
    local pid=$! deadline=$((SECONDS + seconds))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid"
        wait "$pid"
        cli_status=timeout
    else
        wait "$pid"
        cli_status=$?
    fi
    await "$logs/$name.cli" '^--end--$' 10
    await "$logs/$name.err" '^--end--$' 10
}

# The milliseconds korvel-cli took to "Update done o.k.", by its own stamps.
update_ms() { lines "$logs/$1.cli" | sed -n 's/^\[\([0-9]*\)\] add Update done o.k.$/\1/p' | head -n 1; }

# The lengths of the breaks the gadget saw, in ms, one a line.
breaks() { lines "$logs/$1.gadget" | sed -n 's/^\[[0-9]*\] break \([0-9]*\) ms$/\1/p'; }

# korvel holds each break 20 ms. The gadget sees it end when ftdi_sio's second control request
# arrives, which a busy guest on emulated processors can delay by some milliseconds, and by
# 15-25 ms on a host loaded by other work: the breaks must never be shorter, and their median
# 20-45 ms with none over 100: a break held 50 ms or more fails.
breaks_in_bounds() {
    breaks "$1" | sort -n | awk '
        { ms[NR] = $1; if ($1 < 20 || $1 > 100) bad = 1 }
        END {
            median = ms[int((NR + 1) / 2)]
            exit (NR == 0 || bad || median > 45) ? 1 : 0
        }'
}

# korvel-cli's log holds the line TEXT.
said() { lines "$logs/$1.cli" | sed 's/^\[[0-9]*\] add //' | grep -xF -- "$2" >/dev/null; }
says_done() { said "$1" "Update done o.k."; }

# The update that finds its adapter by listing: no --port, no KORVEL_PORT, nothing else plugged.
case_listing() {
    start_gadget listing dummy_udc.0 KVLIST01 || return
    run_cli listing 240 env -u KORVEL_PORT korvel-cli --once
    stop_gadget listing
    check "exit status 0 (got $cli_status)" is "$cli_status" 0
    check "\"Update done o.k.\"" says_done listing
    check "the device holds its image (flash=$(flash listing))" is "$(flash listing)" match
    check "the chip's latency timer set to 4 ms" has "$logs/listing.gadget" '\] latency timer 4 ms$'
    check "the event character 13 enabled" has "$logs/listing.gadget" '\] event character 13 on$'
    check "38400 baud" has "$logs/listing.gadget" '\] baud 38400$'
    check "breaks of 20-45 ms: $(breaks listing | tr '\n' ' ')" breaks_in_bounds listing
}

# The same update over a pseudo-terminal, for the time through ftdi_sio to be set against.
case_pty() {
    korvel-sim serve > >(stamp >"$logs/pty.gadget") 2>&1 &
    gadget_pid[pty]=$!
    await "$logs/pty.gadget" '^/dev/pts/[0-9]+$' 30
    local port
    port=$(lines "$logs/pty.gadget" | grep -m 1 -E '^/dev/pts/[0-9]+$')
    run_cli pty 240 korvel-cli --once --port "$port"
    stop_gadget pty
    check "exit status 0 (got $cli_status)" is "$cli_status" 0
    check "the device holds its image (flash=$(flash pty))" is "$(flash pty)" match
}

case_bridge() {
    start_gadget bridge dummy_udc.1 KVBRIDG1 --device bridge=0231:0204:0100:2:3 || return
    run_cli bridge 240 korvel-cli --once --adapter KVBRIDG1
    stop_gadget bridge
    check "exit status 0 (got $cli_status)" is "$cli_status" 0
    check "\"Update done o.k.\"" says_done bridge
    check "the bridge and the unit behind it hold their images (flash=$(flash bridge))" \
        is "$(flash bridge)" match/match
}

# The adapter pulled out during the programming, then plugged in again.
case_unplug() {
    start_gadget unplug dummy_udc.2 KVPULL01 --unplug-at-request 60 || return
    local tty
    tty=$(tty_of KVPULL01)
    run_cli unplug 240 korvel-cli --once --adapter KVPULL01
    await "$logs/unplug.gadget" '^--end--$' 30
    stop_gadget unplug
    local pulled ended
    pulled=$(first_stamp "$logs/unplug.gadget" '\] unplugged at request 60$')
    ended=$(first_stamp "$logs/unplug.cli" '^--end--$')
    check "the gadget unplugged at request 60" test -n "$pulled"
    check "exit status 201, an image record failed (got $cli_status)" is "$cli_status" 201
    check "no \"Update done o.k.\"" lacks "$logs/unplug.cli" 'Update done o.k.'
    check "the device does not hold its image (flash=$(flash unplug))" is "$(flash unplug)" mismatch
    [[ -n $pulled ]] && echo "  korvel-cli ended $(ms_between "$pulled" "$ended") ms after the unplug"
    check "the port closed: /dev/$tty is gone" test ! -e "/dev/$tty"

    start_gadget unplug-again dummy_udc.2 KVPULL01 || return
    echo "  plugged in again as $(tty_of KVPULL01)"
    run_cli unplug-again 240 korvel-cli --once --adapter KVPULL01
    stop_gadget unplug-again
    check "plugged in again: exit status 0 (got $cli_status)" is "$cli_status" 0
    check "plugged in again: \"Update done o.k.\"" says_done unplug-again
    check "plugged in again: the device holds its image (flash=$(flash unplug-again))" \
        is "$(flash unplug-again)" match
}

# stat's group and octal mode of a file, "dialout 660".
owner() { stat -c '%G %a' "$1"; }

case_dialout() {
    start_gadget dialout dummy_udc.0 KVDIAL01 || return
    local sysfs
    sysfs=/sys/class/tty/$(tty_of KVDIAL01)/device
    check "the rule: the tty is dialout 660 ($(owner "/dev/$(tty_of KVDIAL01)"))" \
        is "$(owner "/dev/$(tty_of KVDIAL01)")" "dialout 660"
    check "the rule: latency_timer is dialout 664 ($(owner "$sysfs/latency_timer"))" \
        is "$(owner "$sysfs/latency_timer")" "dialout 664"
    check "the rule: event_char is dialout 220 ($(owner "$sysfs/event_char"))" \
        is "$(owner "$sysfs/event_char")" "dialout 220"
    run_cli dialout 240 as-user operator korvel-cli --once --adapter KVDIAL01
    check "latency_timer reads 4 after the update ($(cat "$sysfs/latency_timer"))" \
        is "$(cat "$sysfs/latency_timer")" 4
    stop_gadget dialout
    check "exit status 0 (got $cli_status)" is "$cli_status" 0
    check "\"Update done o.k.\"" says_done dialout
    check "no \"FT_SetChars Failed\"" lacks "$logs/dialout.cli" 'FT_SetChars Failed'
    check "the chip's latency timer set to 4 ms" has "$logs/dialout.gadget" '\] latency timer 4 ms$'
    check "the event character 13 enabled" has "$logs/dialout.gadget" '\] event character 13 on$'
    check "the device holds its image (flash=$(flash dialout))" is "$(flash dialout)" match
}

# Without our rule, Debian's own rules give the dialout group the tty but leave the latency
# timer and the event character to root: korvel asks for the low-latency mode and says that
# the event character could not be set.
case_norule() {
    rm "$rule"
    udevadm control --reload
    start_gadget norule dummy_udc.0 KVNORU01 || return
    local sysfs
    sysfs=/sys/class/tty/$(tty_of KVNORU01)/device
    check "without the rule: latency_timer is root 644 ($(owner "$sysfs/latency_timer"))" \
        is "$(owner "$sysfs/latency_timer")" "root 644"
    run_cli norule 240 as-user operator korvel-cli --once --adapter KVNORU01
    stop_gadget norule
    cp /korvel/70-korvel-ft232r.rules "$rule"
    udevadm control --reload
    check "exit status 0 (got $cli_status)" is "$cli_status" 0
    check "\"Update done o.k.\"" says_done norule
    check "\"FT_SetChars Failed\" in the log" has "$logs/norule.cli" '\] add .*FT_SetChars Failed'
    check "the low-latency mode: the chip's timer set to 1 ms" \
        has "$logs/norule.gadget" '\] latency timer 1 ms$'
    check "no 4 ms latency timer" lacks "$logs/norule.gadget" '\] latency timer 4 ms$'
    check "no event character enabled" lacks "$logs/norule.gadget" '\] event character [0-9]+ on$'
    check "the device holds its image (flash=$(flash norule))" is "$(flash norule)" match
}

# A user in neither dialout nor at the machine: the rule does not open the adapter to him.
case_visitor() {
    start_gadget visitor dummy_udc.0 KVVISI01 || return
    local tty
    tty=$(tty_of KVVISI01)
    as-user visitor korvel-cli --once --adapter KVVISI01 \
        > >(stamp >"$logs/visitor.cli") 2> >(stamp >"$logs/visitor.err") &
    local pid=$!
    local denied="cannot open /dev/$tty: permission denied; join group dialout (sudo usermod -aG dialout \$USER, then log in again) or install the udev rule 70-korvel-ft232r.rules and plug the adapter in again"
    await "$logs/visitor.cli" "\] add .*permission denied" 60
    sleep 2
    check "still waiting for access 2 s after the line" kill -0 "$pid"
    kill -TERM "$pid"
    wait "$pid"
    local status=$?
    await "$logs/visitor.cli" '^--end--$' 10
    stop_gadget visitor
    check "the access error line" said visitor "$denied"
    check "exit status 130 at SIGTERM (got $status)" is "$status" 130
    check "the device was never written (flash=$(flash visitor))" is "$(flash visitor)" none
}

# --each-adapter: one adapter plugged in before the start, one after, one mid-update.
case_stations() {
    # udev's events for the ttys, sent once its rules have run: a station can start from them.
    udevadm monitor --udev --subsystem-match=tty > >(stamp >"$logs/stations.udev") 2>&1 &
    local monitor=$!
    start_gadget stations-1 dummy_udc.0 KVEACH01 || return
    korvel-cli --each-adapter --once > >(stamp >"$logs/stations.cli") 2> >(stamp >"$logs/stations.err") &
    local pid=$!
    sleep 3
    start_gadget stations-2 dummy_udc.1 KVEACH02 || return
    await "$logs/stations.cli" '^KVEACH01: .*Programming' 120
    sleep 5
    start_gadget stations-3 dummy_udc.2 KVEACH03 || return
    local deadline=$((SECONDS + 240))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
    kill -TERM "$pid" 2>/dev/null
    wait "$pid"
    local status=$?
    await "$logs/stations.cli" '^--end--$' 10
    local station serial plugged started first tty ready
    for station in 1 2 3; do
        serial=KVEACH0$station
        tty=$(tty_of "$serial")
        stop_gadget "stations-$station"
        check "$serial holds its image (flash=$(flash "stations-$station"))" is "$(flash "stations-$station")" match
        check "$serial: \"Update done o.k.\"" has "$logs/stations.cli" "^$serial: \[[0-9]+\] add Update done o.k.\$"
        plugged=$(first_stamp "$logs/stations-$station.gadget" "\] bound to ")
        started=$(first_stamp "$logs/stations.err" "station for adapter $serial started")
        first=$(first_stamp "$logs/stations.cli" "$serial: ")
        ready=$(first_stamp "$logs/stations.udev" "^UDEV .* add +/.*/$tty \\(tty\\)\$")
        if [[ -n $started && -n $first && -n $ready ]]; then
            echo "$serial $(ms_between "$plugged" "$first") $(ms_between "$ready" "$started")" \
                "$(ms_between "$ready" "$first")" >>"$logs/plug-in-to-station"
        fi
    done
    kill "$monitor"
    check "exit status 0 (got $status)" is "$status" 0
    check "every line prefixed with its adapter's serial number" \
        all_match "$logs/stations.cli" '^(KVEACH0[123]: |--end--$)'
}

# The lines of LOG stamped from FROM to before TO.
lines_between() { awk -v from="$2" -v to="$3" '$1 >= from && $1 < to' "$1" | cut -d' ' -f2-; }
# No line of LOG stamped before STAMP matches PATTERN.
none_before() { ! lines_between "$1" 0 "$2" | grep -E -- "$3" >/dev/null; }
# A line of LOG stamped from STAMP on matches PATTERN.
has_since() { lines_between "$1" "$2" "$EPOCHREALTIME" | grep -E -- "$3" >/dev/null; }

# Waits up to SECONDS for COMMAND to succeed.
await_that() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.1
    done
}

# Process PID runs and holds no descriptor of NODE.
runs_without() {
    local fd
    kill -0 "$1" 2>/dev/null || return 1
    for fd in /proc/"$1"/fd/*; do
        [[ $(readlink "$fd") == "$2" ]] && return 1
    done
    return 0
}

# Adapter A pulled while its station opens it, and B plugged in at A's place and given A's tty
# before the open goes on: the station finds the tty it opened is B's and leaves it, B's own
# station updates B, and A's station updates A once A is back. strace holds the station's open
# at its entry until the kernel has given B the tty; killing strace lets it go on.
case_swap() {
    start_gadget swap-a dummy_udc.0 KVSWAPA1 || return
    local tty
    tty=$(tty_of KVSWAPA1)
    strace -D -f -qq -o "$logs/swap.strace" -P "/dev/$tty" -e trace=openat \
        -e inject=openat:delay_enter=600000000:when=1 \
        korvel-cli --once --adapter KVSWAPA1 --record "$logs/swap.csv" \
        > >(stamp >"$logs/swap-a.cli") 2> >(stamp >"$logs/swap-a.err") &
    local station=$!
    # strace's lines start with the process number, which `lines` takes for a stamp.
    local held="openat\\(AT_FDCWD, \"/dev/$tty\""
    await "$logs/swap.strace" "$held" 60
    local tracer
    tracer=$(awk '$1 == "TracerPid:" { print $2 }' "/proc/$station/status")
    check "A's station is held at its open of /dev/$tty" has "$logs/swap.strace" "$held"

    stop_gadget swap-a
    await_that 30 test ! -e "/sys/class/tty/$tty"
    if ! start_gadget swap-b dummy_udc.0 KVSWAPB1 || ((failures > 0)); then
        kill -KILL "$tracer"
        kill -TERM "$station"
        wait "$station"
        stop_gadget swap-b
        return
    fi
    check "the kernel gave B A's tty $tty (got $(tty_of KVSWAPB1))" is "$(tty_of KVSWAPB1)" "$tty"
    local released=$EPOCHREALTIME
    kill -KILL "$tracer"
    # The kernel's open of a tty raises DTR, and the close of one that was never set up drops
    # it: the tty's default is to hang up on the last close.
    await_that 60 has_since "$logs/swap-b.gadget" "$released" '\] DTR off$'
    local seen
    seen=$(lines_between "$logs/swap-b.gadget" "$released" "$EPOCHREALTIME" |
        sed 's/^\[[0-9]*\] //' | paste -sd, | sed 's/,/, /g')
    echo "  B's adapter saw, once A's station's open went on: $seen"
    check "A's station opened B's tty and closed it" matches "$seen" 'DTR on, (.*, )?DTR off'
    check "A's station still waits, holding no tty" runs_without "$station" "/dev/$tty"

    local b_started=$EPOCHREALTIME
    korvel-cli --once --adapter KVSWAPB1 --record "$logs/swap.csv" \
        > >(stamp >"$logs/swap-b.cli") 2> >(stamp >"$logs/swap-b.err") &
    local b_station=$!
    start_gadget swap-a-again dummy_udc.1 KVSWAPA1
    local a_back
    a_back=$(first_stamp "$logs/swap-a-again.gadget" '\] bound to ')
    echo "  A's station before A was back: $(lines_between "$logs/swap-a.cli" 0 "$a_back" |
        grep -v 'live Programming' | sed 's/^\[[0-9]*\] \(add \)\{0,1\}//' | paste -sd'|' |
        sed 's/|/; /g')"
    local deadline=$((SECONDS + 240))
    while { kill -0 "$station" || kill -0 "$b_station"; } 2>/dev/null && ((SECONDS < deadline)); do
        sleep 0.2
    done
    kill -TERM "$station" "$b_station" 2>/dev/null
    wait "$station"
    local a_status=$?
    wait "$b_station"
    local b_status=$?
    local log
    for log in swap-a.cli swap-a.err swap-b.cli swap-b.err; do
        await "$logs/$log" '^--end--$' 10
    done
    stop_gadget swap-b
    stop_gadget swap-a-again

    check "A's station opened no adapter before A was back" \
        none_before "$logs/swap-a.cli" "$a_back" '\] add USB adapter o.k.$'
    check "no break on B before B's station started" \
        none_before "$logs/swap-b.gadget" "$b_started" '\] break [0-9]+ ms$'
    check "B's station: exit status 0 (got $b_status)" is "$b_status" 0
    check "B's station: \"Update done o.k.\"" says_done swap-b
    check "B holds its image (flash=$(flash swap-b))" is "$(flash swap-b)" match
    check "A's station: exit status 0 (got $a_status)" is "$a_status" 0
    check "A's station: \"Update done o.k.\"" says_done swap-a
    check "A, pulled before it was written, holds nothing (flash=$(flash swap-a))" \
        is "$(flash swap-a)" none
    check "A, plugged in again, holds its image (flash=$(flash swap-a-again))" \
        is "$(flash swap-a-again)" match
    local record
    record=$(tail -n +2 "$logs/swap.csv" | cut -d, -f3,10 | sort | paste -sd' ')
    check "the record: one line each for A and B, both done ($record)" \
        is "$record" "KVSWAPA1,0 KVSWAPB1,0"
}

# run_case NAME TITLE FUNCTION: runs a case, its output into NAME.out, its row into NAME.row.
run_case() {
    local name=$1 title=$2 function=$3
    local started=$EPOCHREALTIME
    failures=0
    "$function" >"$logs/$name.out" 2>&1
    local result=ok log
    if ((failures > 0)); then
        result=FAIL
        for log in "$logs/$name"*.{gadget,cli,err}; do
            [[ -f $log ]] || continue
            echo "  -- the last lines of ${log##*/}:"
            lines "$log" | grep -v 'live Programming' | tail -n 12 | sed 's/^/     /'
        done >>"$logs/$name.out"
    fi
    printf '%s\t%s\t%s\n' "$title" "$result" \
        "$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')" >"$logs/$name.row"
}

# Waits for a case running elsewhere to end.
await_case() {
    until [[ -f $logs/$1.row ]]; do sleep 0.2; done
}

show() {
    local name
    for name in "$@"; do
        echo "== $(cut -f1 "$logs/$name.row") ($(cut -f2 "$logs/$name.row"))"
        cat "$logs/$name.out"
    done
}

echo "kernel $(uname -r), udev $(udevadm --version), $(nproc) processors"
stage_started=$SECONDS

# The update through ftdi_sio and the same update over a pseudo-terminal run side by side with
# nothing else, so that their times compare; the listing case needs its adapter to be the only
# one anyway.
run_case listing "--once finds the adapter by listing" case_listing &
run_case pty "the same update over a pseudo-terminal" case_pty &
wait
show listing pty

# One controller each. The rule is missing only while the case without it runs; the cases
# that run as root then do not depend on it.
run_case bridge "a unit behind a bridge" case_bridge &
run_case unplug "pulled at a record, plugged in again" case_unplug &
{
    run_case dialout "operator in dialout, with the rule" case_dialout
    run_case norule "operator in dialout, without the rule" case_norule
    run_case visitor "visitor in neither" case_visitor
} &
wait
show bridge unplug dialout norule visitor

# Alone: no other adapter plugged in meanwhile may take the tty that A leaves to B.
run_case swap "A pulled mid-open, B given its tty" case_swap
show swap

run_case stations "--each-adapter, three adapters" case_stations
show stations
echo
printf '%-42s %-6s %s\n' case result seconds
cases=(listing bridge unplug dialout norule visitor swap stations pty)
for name in "${cases[@]}"; do
    IFS=$'\t' read -r title result seconds <"$logs/$name.row"
    printf '%-42s %-6s %7s\n' "$title" "$result" "$seconds"
done

through_ftdi=$(update_ms listing)
over_pty=$(update_ms pty)
if [[ -n $through_ftdi && -n $over_pty ]]; then
    awk -v f="$through_ftdi" -v p="$over_pty" 'BEGIN {
        printf "update through ftdi_sio %.1f s, over a pseudo-terminal %.1f s: %.3f x\n",
            f / 1000, p / 1000, f / p }'
fi
if [[ -f $logs/plug-in-to-station ]]; then
    echo "plug-in to the station's first line; from udev's event for the tty to the station's" \
        "start and to its first line (KVEACH01 was plugged in before the start):"
    awk '{ printf "  %s %d ms; %d ms, %d ms\n", $1, $2, $3, $4 }' "$logs/plug-in-to-station"
fi
echo "cases: $((SECONDS - stage_started)) s in the guest"
! grep -q $'\tFAIL\t' "$logs"/*.row
