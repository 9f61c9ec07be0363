#!/usr/bin/env bash
# The README, each program's --help and its man page tell one story: for every program they
# name the same options, exit statuses, environment variables and files, and the
# README and the manuals name the command that joins the dialout group as the program says it.
# Last, the README's tables are those tools/readme_tables.sh writes from --help.
#
#   tests/package/one_story.sh MAN_FOLDER KORVEL_CLI KORVEL KORVEL_SIM README
set -u

man_folder=$1
declare -A program=([korvel-cli]=$2 [korvel]=$3 [korvel-sim]=$4)
readme=$5
here=$(dirname "$0")
source "$here/../linux/cli_runs.sh"
source "$here/../../tools/readme_tables.sh"
set +e

render() { MANWIDTH=200 man --nh --nj -l "$man_folder/$1.1.gz" 2> /dev/null | col -bx; }
section() { render "$1" | awk -v name="$2" '/^[A-Z]/ { inside = ($0 == name); next } inside'; }
# The rows of the README's generated table $1, without its heading.
readme_table() {
  awk -v name="$1" '$0 ~ "^<!-- BEGIN generated " name ":" { inside = 1; next }
                    $0 ~ "^<!-- END generated " name " -->" { inside = 0 }
                    inside && /^\| / && !/^\|---/ { if (heading++) print }' "$readme"
}
long_options() { grep -oE -- '--[a-z0-9-]+' | sort -u; }
# The options of the program's --help, of all its commands for korvel-sim.
help() { env -u DISPLAY "${program[$1]}" "${@:2}" --help; }
options_of_help() {
  if [[ $1 == korvel-sim ]]; then
    for command in session serve run gadget; do help korvel-sim "$command"; done | help_options
  else
    help "$1" | help_options
  fi
}
# `same WHAT A B`: the two lists are one, or the difference is said.
same() {
  local difference
  difference=$(diff <(echo "$2") <(echo "$3")) && return 0
  echo "  $1 differ: ${difference//$'\n'/ }"
  return 1
}
without_help() { grep -vxE -- '--(help|version)'; }

for page in korvel-cli korvel korvel-sim; do
  options=$(options_of_help "$page")
  man_options=$(render "$page" | grep -E '^ {7}-' | long_options)
  [[ $page == korvel-sim ]] && man_options=$(section "$page" COMMANDS | grep -E '^ {7}-' | long_options)
  check "$page: its man page names the options of --help" same options "$options" "$man_options"
  readme_options=$(readme_table options | grep -E "^\| \`$page( |\`)" | long_options)
  check "$page: the README names the options of --help" \
    same options "$(without_help <<< "$options")" "$readme_options"

  statuses=$(help "$page" | help_entries "Exit status" | cut -f1 | grep -vx -- -)
  check "$page: --help has exit statuses" test -n "$statuses"
  check "$page: its man page names the exit statuses of --help" same statuses "$statuses" \
    "$(section "$page" "EXIT STATUS" | grep -oE '^ {7}[0-9]+ ' | tr -d ' ')"
  check "$page: the README names the exit statuses of --help" same statuses "$statuses" \
    "$(readme_table "exit-status-$page" | cut -d'|' -f2 | tr -d ' ' | grep -vx other)"

  variables=$(help "$page" | help_entries Environment | cut -f1 | sort)
  check "$page: --help has an environment" test -n "$variables"
  check "$page: its man page names the environment of --help" same variables "$variables" \
    "$(section "$page" ENVIRONMENT | grep -oE '^ {7}[A-Z][A-Z0-9_]+$' | tr -d ' ' | sort)"
  check "$page: the README names the environment of --help" same variables "$variables" \
    "$(readme_table environment | grep -F "\`$page\`" | cut -d'`' -f2 | sort)"

  files=$(help "$page" | help_entries Files | cut -f1 | sort)
  check "$page: its man page names the files of --help" same files "$files" \
    "$(section "$page" FILES | grep -oE '^ {7}[$/%][^ ]*$' | tr -d ' ' | sort)"
  check "$page: the README names the files of --help" same files "$files" \
    "$(readme_table files | grep -F "\`$page\`" | cut -d'`' -f2 | sort)"
done

# The program says how to join the group that owns the port; the README and the manuals
# say it alike.
join='sudo usermod -aG dialout $USER'
check "korvel-cli tells the command that joins the group" grep -qaF 'sudo usermod -aG ' \
  "${program[korvel-cli]}"
joins=$({
  grep -ohE 'sudo [a-z]+ [^`)]*dialout[^`),]*' "$readme"
  for page in korvel-cli korvel; do render "$page" | grep -oE 'sudo [a-z]+ .*dialout.*$'; done
} | sed -E 's/ +$//' | sort -u)
check "the README and the manuals join the dialout group with '$join' alone (${joins//$'\n'/; })" \
  test "$joins" == "$join"

written=$(bash "$here/../../tools/readme_tables.sh" "${program[korvel-cli]}" "${program[korvel]}" \
  "${program[korvel-sim]}" "$readme")
check "the README's tables are as --help writes them (cmake --build build --target readme-tables)" \
  same "README lines" "$(cat "$readme")" "$written"

echo "one-story: $failures failed"
((failures == 0))
