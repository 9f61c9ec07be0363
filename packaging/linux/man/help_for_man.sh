#!/usr/bin/env bash
# The text help2man makes a man page of, from a program's --help on stdin, so that the page's
# options and exit statuses come from the program itself:
#   - the usage paragraph goes: the page's SYNOPSIS is written for the manual;
#   - "Exit status:" becomes the section EXIT STATUS, one entry per status;
#   - with PROGRAM COMMAND..., each command's own --help follows as a subsection of COMMANDS,
#     so that the options of one command are not listed with another's.
#
#   PROGRAM --help | help_for_man.sh [PROGRAM COMMAND...]
set -euo pipefail

# One --help on stdin as help2man reads it. With a command: its usage line opens its
# subsection, and what would start another section of the page stays inside the subsection.
rewrite() {
  awk -v program="${1:-}" -v command="${2:-}" '
    BEGIN { tag = -1 }
    function keep(line) { body[++lines] = line }
    function end_form() { if (form != "") forms[++count] = form; form = "" }
    /^[Uu]sage:/ { usage = 1; sub(/^[Uu]sage: */, ""); form = $0; next }
    usage && /^[[:space:]]*$/ { end_form(); usage = 0 }
    usage && /^[[:space:]]+\[/ { sub(/^[[:space:]]+/, ""); form = form " " $0; next }
    usage { end_form(); sub(/^[[:space:]]+/, ""); form = $0; next }
    tolower($0) ~ /^exit status(es)?:?[[:space:]]*$/ { keep(command == "" ? "*Exit status*" : $0); next }
    command != "" && /^Options:[[:space:]]*$/ { next }
    command != "" && /^--/ { options = 1 }
    command != "" && !/^[[:space:]]/ && !/^--/ { options = 0 }
    command != "" && /^[[:space:]]*$/ { options = 0 }
    {
      # Options at the left margin would run into one paragraph: indent them as help2man
      # expects options. A heading with an indented list under it would open a subsection.
      if (options) $0 = "  " $0
      # A term alone on its line takes the lines below it as its description only when they
      # are indented by 20 or more.
      match($0, /^ */)
      indent = RLENGTH
      if (shift && indent != described) shift = 0
      if (tag >= 0 && indent > tag && indent < 20) { shift = 20 - indent; described = indent }
      tag = (indent >= 1 && indent <= 10 && indent < length($0) && $0 !~ /[^ ]  +[^ ]/) ? indent : -1
      if (shift) $0 = sprintf("%" shift "s", "") $0
      keep($0)
      if (command != "" && !options && $0 ~ /^[^[:space:]].*:[[:space:]]*$/) keep("")
    }
    END {
      end_form()
      if (command != "") {
        synopsis = program " " command " [OPTIONS]"
        for (i = 1; i <= count; ++i)
          if (index(forms[i], program " " command) == 1) { synopsis = forms[i]; break }
        print program " " command ":"
        print "  " synopsis
        print ""
      }
      for (i = 1; i <= lines; ++i) print body[i]
    }'
}

rewrite
if (($# > 1)); then
  program=$1
  shift
  printf '\n*Commands*\n\n'
  for command in "$@"; do
    "$program" "$command" --help | rewrite "$(basename "$program")" "$command"
    echo
  done
fi
