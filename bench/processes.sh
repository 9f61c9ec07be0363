# Sourced by the benchmarks: a folder of their own, which the update record of their runs goes
# to as well, and the processes they start (add each to pids), all ended and the folder
# removed when the benchmark exits.
work=$(mktemp -d)
export XDG_STATE_HOME=$work/state
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
