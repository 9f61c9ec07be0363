#!/usr/bin/env bash
# The README's tables of options, exit statuses and environment, written from the programs'
# --help as help2man writes the man pages from it, so that the README, --help and the manuals
# tell one story. Each table stands in README.md between
#   <!-- BEGIN generated NAME: tools/readme_tables.sh -->  and  <!-- END generated NAME -->
# and is written anew there; everything else is left as it is.
#
#   tools/readme_tables.sh KORVEL_CLI KORVEL KORVEL_SIM README [OUTPUT]
#
# writes the README with its tables to OUTPUT (README itself, too), else to stdout.
# The build's target readme-tables writes README.md so; the test one_story fails when it
# differs. Sourced, this gives the functions that read a --help.
set -euo pipefail

# The usage forms of a --help on stdin, one a line, the lines of each form joined.
usage_forms() {
  awk '/^Usage:/ { usage = 1; sub(/^Usage: */, ""); form = $0; next }
       !usage { next }
       /^ *$/ { print form; exit }
       /^ +\[/ { sub(/^ +/, ""); form = form " " $0; next }
       { print form; sub(/^ +/, ""); form = $0 }'
}

# The entries of a --help's section $1 ("Exit status", "Environment", "Files") on stdin, one a
# line:
# the term, a tab and its text on one line; a paragraph without a term has the term "-".
help_entries() {
  awk -v heading="$1" '
    function flush() { if (text != "") print term "\t" text; term = ""; text = "" }
    tolower($0) == tolower(heading) ":" { inside = 1; next }
    inside && /^[^ ]/ { flush(); inside = 0 }
    !inside { next }
    /^ *$/ { flush(); next }
    # A paragraph without a term goes on at the same indent.
    /^  [^ ]/ && term == "-" { sub(/^ +/, ""); text = text " " $0; next }
    /^  [^ ]/ {
      flush()
      line = $0
      sub(/^  /, "", line)
      if (match(line, /^[^ ]+  +/)) {
        term = line; sub(/ .*/, "", term); text = substr(line, RLENGTH + 1)
      } else if (line ~ /^[^ ]+$/) {
        term = line
      } else {
        term = "-"; text = line
      }
      next
    }
    { line = $0; sub(/^ +/, "", line); text = (text == "" ? line : text " " line) }
    END { flush() }'
}

# The long options of the option lines of a --help on stdin, sorted.
help_options() {
  grep -E '^ *-' | sed -E 's/^ *//; s/  .*//' | grep -oE -- '--[a-z0-9-]+' | sort -u
}

# For awk: md(TEXT), the text as a table's cell: its options as code, its bars escaped.
markdown='
  function md(text,   out) {
    gsub(/\|/, "\\|", text)
    while (match(text, /(^|[ (])--[a-z0-9-]+/)) {
      skip = substr(text, RSTART, 1) ~ /[ (]/
      out = out substr(text, 1, RSTART - 1 + skip) "`" substr(text, RSTART + skip, RLENGTH - skip) "`"
      text = substr(text, RSTART + RLENGTH)
    }
    return out text
  }'

# A usage form as a row of the table of options: the command, and each option it takes
# (the groups in brackets at the top level of the form) as code.
form_row() {
  awk '{
    command = ""; cells = ""; depth = 0; group = ""
    n = split($0, c, "")
    for (i = 1; i <= n; ++i) {
      if (c[i] == "[") { if (depth++ > 0) group = group c[i]; continue }
      if (c[i] == "]") {
        if (--depth > 0) { group = group c[i]; continue }
        if (substr($0, i + 1, 3) == "...") { group = group "..."; i += 3 }
        gsub(/\|/, "\\|", group)
        cells = cells (cells == "" ? "" : ", ") "`" group "`"
        group = ""
        continue
      }
      if (depth > 0) group = group c[i]
      else if (cells == "") command = command c[i]
    }
    sub(/ +$/, "", command)
    print "| `" command "` | " (cells == "" ? "" : cells) " |"
  }'
}

# The tables, each into a file of `$blocks` named after it.
write_tables() {
  local cli=$1 korvel=$2 sim=$3 command program
  {
    echo "| command | options |"
    echo "|---|---|"
    for program in "$cli" "$korvel"; do
      env -u DISPLAY "$program" --help | usage_forms | grep -v -- ' --help' | form_row
    done
    for command in session serve run gadget; do
      "$sim" "$command" --help | usage_forms | form_row
    done
  } > "$blocks/options"
  local name
  for program in "$cli" "$korvel" "$sim"; do
    name=$(basename "$program")
    {
      echo "| Exit status | $name |"
      echo "|---|---|"
      env -u DISPLAY "$program" --help | help_entries "Exit status" |
        awk -F '\t' "$markdown"'{ print "| " ($1 == "-" ? "other" : $1) " | " md($2) " |" }'
    } > "$blocks/exit-status-$name"
  done
  shared_table Environment Variable "read by" > "$blocks/environment"
  shared_table Files File "used by" > "$blocks/files"
}

# The table of the entries of section $1 of every program's --help, headed $2 and $3: each
# entry once with the programs whose --help gives it so.
shared_table() {
  local program
  echo "| $2 | $3 | what it is |"
  echo "|---|---|---|"
  for program in "$cli" "$korvel" "$sim"; do
    env -u DISPLAY "$program" --help | help_entries "$1" |
      awk -F '\t' -v program="$(basename "$program")" '{ print $1 "\t" program "\t" $2 }'
  done | awk -F '\t' "$markdown"'
    !(($1, $3) in readers) { order[++count] = $1 SUBSEP $3 }
    { key = $1 SUBSEP $3; readers[key] = (key in readers ? readers[key] ", " : "") "`" $2 "`" }
    END {
      for (i = 1; i <= count; ++i) {
        split(order[i], part, SUBSEP)
        print "| `" part[1] "` | " readers[order[i]] " | " md(part[2]) " |"
      }
    }'
}

# README on stdin with each generated block written anew from `$blocks`; fails on a block
# that is not there, or a block of the README this script does not write.
fill_readme() {
  awk -v blocks="$blocks" '
    /^<!-- BEGIN generated [a-z-]+: tools\/readme_tables\.sh -->$/ {
      print
      name = $4
      sub(/:$/, "", name)
      file = blocks "/" name
      if ((getline line < file) <= 0) { print "no table " name > "/dev/stderr"; bad = 1 }
      else { print line; while ((getline line < file) > 0) print line }
      seen[name] = 1
      skipping = 1
      next
    }
    skipping && $0 == "<!-- END generated " name " -->" { skipping = 0 }
    !skipping { print }
    END {
      if (skipping) { print "no end of " name > "/dev/stderr"; bad = 1 }
      while (("ls " blocks | getline name) > 0)
        if (!(name in seen)) { print "README.md has no place for " name > "/dev/stderr"; bad = 1 }
      exit bad
    }'
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  blocks=$(mktemp -d)
  readme=$(mktemp)
  trap 'rm -rf "$blocks" "$readme"' EXIT
  write_tables "$1" "$2" "$3"
  fill_readme < "$4" > "$readme"
  cat "$readme" > "${5:-/dev/stdout}"
fi
