# The runs of korvel-cli against korvel-sim serve that the scripts of the command line share,
# sourced by them. The caller sets cli (korvel-cli), sim (korvel-sim) and out (the folder of
# the logs: RUN-serve.log, RUN.log for the output, RUN.err for stderr), and sets `trap cleanup
# EXIT` (or calls cleanup from its own trap).

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null; done
  wait 2> /dev/null
}

failures=0
check() {  # check <description> <command>...
  local what=$1
  shift
  if "$@"; then
    echo "PASS: $what"
  else
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

# Waits up to $3 seconds for a line matching the extended regex $2 in file $1.
wait_for_line() {
  local deadline=$((SECONDS + $3))
  until grep -aqE -- "$2" "$1" 2> /dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# Sets status[$1] to the exit status of the process $2 once it ends within $3 seconds, else
# to "timeout" after killing it.
declare -A status
await_exit() {
  local deadline=$((SECONDS + $3))
  while kill -0 "$2" 2> /dev/null; do
    if ((SECONDS >= deadline)); then
      kill -KILL "$2" 2> /dev/null
      wait "$2" 2> /dev/null
      status[$1]=timeout
      return
    fi
    sleep 0.1
  done
  wait "$2"
  status[$1]=$?
}

declare -A port serve_pid cli_pid
# start_serve <run> [serve options]...: the simulated device side of one run.
start_serve() {
  local run=$1
  shift
  "$sim" serve "$@" > "$out/$run-serve.log" 2>&1 &
  serve_pid[$run]=$!
  pids+=($!)
  if ! wait_for_line "$out/$run-serve.log" '^/dev/' 30; then
    echo "FAIL: serve for $run did not start"
    exit 1
  fi
  port[$run]=$(head -n 1 "$out/$run-serve.log")
}

# start_cli <run> [korvel-cli options]...: korvel-cli on the run's port, its output into a
# pipe, its input empty. The port goes by --port, or by KORVEL_PORT when the caller sets it.
start_cli() {
  local run=$1
  shift
  local port_option=(--port "${port[$run]}")
  [[ -n ${KORVEL_PORT:-} ]] && port_option=()
  "$cli" "${port_option[@]}" "$@" < /dev/null 2> "$out/$run.err" > >(cat > "$out/$run.log") &
  cli_pid[$run]=$!
  pids+=($!)
}

# The summary korvel-sim serve prints once stopped: sets summary[$1].
declare -A summary
stop_serve() {
  kill -TERM "${serve_pid[$1]}"
  wait "${serve_pid[$1]}"
  summary[$1]=$(grep -a '^summary:' "$out/$1-serve.log")
}
