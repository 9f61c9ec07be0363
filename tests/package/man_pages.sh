#!/usr/bin/env bash
# The built man pages as man renders them, against the programs they describe:
#   every page has its sections, in order, and groff has nothing to say about it;
#   EXIT STATUS has one entry per status, those of the program's --help in their order;
#   the SYNOPSIS names exactly the options --help lists;
#   ENVIRONMENT holds each variable the program reads once, FILES the record and the rule;
#   korvel-sim's commands each have a subsection with their options and no other's.
#
#   tests/package/man_pages.sh MAN_FOLDER KORVEL_CLI KORVEL KORVEL_SIM
set -u

man_folder=$1
declare -A program=([korvel-cli]=$2 [korvel]=$3 [korvel-sim]=$4)
source "$(dirname "$0")/../linux/cli_runs.sh"

# The page as a reader sees it, on a wide terminal so that no option is broken across lines.
render() { MANWIDTH=200 man --nh --nj -l "$man_folder/$1.1.gz" 2> /dev/null | col -bx; }
# The text of section $2 of page $1.
section() { render "$1" | awk -v name="$2" '/^[A-Z]/ { inside = ($0 == name); next } inside'; }
headings() { render "$1" | grep -E '^[A-Z][A-Z ]+$' | tr '\n' ','; }
# The long options of the option lines of a --help (the column before the description).
help_options() {
  grep -E '^ *-' | sed -E 's/^ *//; s/  .*//' | grep -oE -- '--[a-z0-9-]+' | sort -u
}
# The statuses listed under the "Exit status" heading of a --help, in order.
help_statuses() {
  awk 'tolower($0) ~ /^exit status/ { inside = 1; next }
       inside && /^[^ ]/ { inside = 0 }
       inside && /^ +[0-9]+ / { print $1 }'
}
is() { [[ "$1" == "$2" ]]; }
has_all() {  # has_all <file> <regex>...: every regex matches a line of the file
  local text regex
  text=$(cat "$1")
  shift
  for regex in "$@"; do grep -qE -- "$regex" <<< "$text" || return 1; done
}
quiet() { [[ -z "$(MANWIDTH=80 man --warnings -l "$man_folder/$1.1.gz" 2>&1 > /dev/null)" ]]; }

declare -A sections=(
  [korvel-cli]="NAME,SYNOPSIS,DESCRIPTION,OPTIONS,EXIT STATUS,ACCESS RIGHTS,ENVIRONMENT,FILES,EXAMPLES,SEE ALSO,"
  [korvel]="NAME,SYNOPSIS,DESCRIPTION,OPTIONS,EXIT STATUS,ACCESS RIGHTS,ENVIRONMENT,FILES,EXAMPLES,SEE ALSO,"
  [korvel-sim]="NAME,SYNOPSIS,DESCRIPTION,OPTIONS,COMMANDS,EXIT STATUS,ENVIRONMENT,EXAMPLES,SEE ALSO,"
)
for page in korvel-cli korvel korvel-sim; do
  check "$page: the sections, in order (got $(headings "$page"))" \
    is "$(headings "$page")" "${sections[$page]}"
  check "$page: groff renders it without a warning" quiet "$page"
done

for page in korvel-cli korvel korvel-sim; do
  statuses=$("${program[$page]}" --help 2> /dev/null | help_statuses | tr '\n' ' ')
  entries=$(section "$page" "EXIT STATUS" | grep -oE '^       [0-9]+ ' | tr -d ' ' | tr '\n' ' ')
  check "$page: EXIT STATUS lists each status once ($entries)" \
    test -n "$entries" -a -z "$(tr ' ' '\n' <<< "$entries" | sort | uniq -d)"
  check "$page: EXIT STATUS has an entry for each status of --help ($statuses)" \
    test -n "$statuses" -a "$entries" == "$statuses"
done

for page in korvel-cli korvel; do
  help=$("${program[$page]}" --help)
  check "$page: the SYNOPSIS names exactly the options of --help" \
    diff <(help_options <<< "$help") \
    <(section "$page" SYNOPSIS | grep -oE -- '--[a-z0-9-]+' | sort -u)
  for variable in KORVEL_PORT KORVEL_DEVICE_TREE XDG_STATE_HOME KORVEL_RECORD_DB; do
    check "$page: ENVIRONMENT tells $variable once" \
      is "$(section "$page" ENVIRONMENT | grep -cxE " {7}$variable")" 1
  done
  check "$page: FILES has the update record and the udev rule" has_all <(section "$page" FILES) \
    '^ *\$XDG_STATE_HOME/korvel/updates\.csv$' '^ */usr/lib/udev/rules\.d/70-korvel-ft232r\.rules$'
done

# korvel-sim: each command's subsection holds its options and none that only others have.
sim=${program[korvel-sim]}
commands=(session serve run)
subsection() {
  section korvel-sim COMMANDS | awk -v name="   korvel-sim $1:" '/^   [^ ]/ { inside = ($0 == name); next } inside'
}
declare -A own
for command in "${commands[@]}"; do own[$command]=$("$sim" "$command" --help | help_options); done
for command in "${commands[@]}"; do
  entries=$(subsection "$command" | grep -E '^ {7}-' | grep -oE -- '--[a-z0-9-]+' | sort -u)
  check "korvel-sim: the subsection of $command lists its options" \
    test -n "$entries" -a -z "$(comm -23 <(echo "${own[$command]}") <(echo "$entries"))"
  for other in "${commands[@]}"; do
    [[ $other == "$command" ]] && continue
    foreign=$(comm -23 <(echo "${own[$other]}") <(echo "${own[$command]}"))
    check "korvel-sim: the subsection of $command lists none of $other's own options" \
      test -z "$(comm -12 <(echo "$foreign") <(echo "$entries"))"
  done
  check "korvel-sim: the SYNOPSIS names $command" grep -qE "^ +korvel-sim $command " \
    <(section korvel-sim SYNOPSIS)
done

echo "man-pages: $failures failed"
((failures == 0))
