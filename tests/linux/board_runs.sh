# The runs of korvel-cli --each-adapter on a terminal (tmux) that the board's scripts share,
# sourced after cli_runs.sh. The caller sets sim (korvel-sim), out (the output folder, emptied
# here) and pane (the name of the tmux session the caller starts). The simulated adapters are
# laid out in OUT/tree, the update record goes under OUT/state; without tmux the test is
# skipped.
command -v tmux > /dev/null || {
  echo "SKIP: no tmux"
  exit 77
}
rm -rf "$out"
mkdir -p "$out"
export XDG_STATE_HOME=$out/state
tree=$out/tree
socket=korvel-$pane-$$
tmux_() { tmux -L "$socket" "$@"; }
finish() {
  tmux_ kill-server 2> /dev/null
  cleanup
}
trap finish EXIT

serve() {  # serial, further options of korvel-sim serve...
  "$sim" serve --device-tree "$tree" --serial "$@" > "$out/serve-$1.log" 2>&1 &
  pids+=($!)
  wait_for_line "$out/serve-$1.log" '^\[0\] adapter ' 30 || {
    echo "FAIL: korvel-sim serve for $1 did not start"
    exit 1
  }
}

# The screen as it is now; joined: a line the terminal wrapped comes back whole.
screen() { tmux_ capture-pane -p -J -t "$pane"; }
# Waits up to $1 seconds until the screen matches each of the extended regexes after it.
wait_for_screen() {
  local deadline=$((SECONDS + $1)) pattern shown
  shift
  while ((SECONDS < deadline)); do
    shown=$(screen)
    for pattern in "$@"; do grep -qE -- "$pattern" <<< "$shown" || continue 2; done
    return 0
  done
  return 1
}

# A row of the board, as the extended regex of its start: a serial number and a state.
board_row='^KV[A-Z0-9]+ +(waiting for adapter|searching|identity|programming|final record|done|failed|up to date|not supported|unplugged|interrupted|ended)( |$)'
