#!/usr/bin/env bash
# The SYNOPSIS of a man page, for help2man --include, written from the usage of the program's
# --help (and of each command's, given its commands) so that the page shows the forms the
# program itself gives: the options in bold, their values in italics, each group in brackets
# on one line.
#
#   synopsis.sh PROGRAM [COMMAND...] > FILE.h2m
set -euo pipefail

program=$1
shift
source "$(dirname "$0")/../../../tools/readme_tables.sh"

echo "[SYNOPSIS]"
{
  for command in "$@"; do "$program" "$command" --help | usage_forms; done
  env -u DISPLAY "$program" --help 2> /dev/null | usage_forms
} | awk '
  function roff(text) { gsub(/\\/, "\\e", text); gsub(/-/, "\\-", text); return text }
  # The words of a bracketed group: an option bold, the value after it in italics.
  function inline(text,   n, word, i, out, core, lead, tail, value) {
    n = split(text, word, " ")
    for (i = 1; i <= n; ++i) {
      core = word[i]; lead = ""; tail = ""
      while (substr(core, 1, 1) == "[") { lead = lead "["; core = substr(core, 2) }
      while (core ~ /\]$/) { tail = tail "]"; core = substr(core, 1, length(core) - 1) }
      if (core ~ /^-/) { core = "\\fB" roff(core) "\\fR"; value = 1 }
      else if (core == "|") value = 0
      else if (value || core ~ /^[A-Z]/) { core = "\\fI" roff(core) "\\fR"; value = 0 }
      else core = "\\fB" roff(core) "\\fR"
      out = out (i > 1 ? "\\ " : "") lead core tail
    }
    return out
  }
  {
    n = split($0, c, "")
    depth = 0; group = ""; word = ""; first = 1
    for (i = 1; i <= n + 1; ++i) {
      ch = i <= n ? c[i] : " "
      if (depth == 0 && ch == " ") {
        if (word != "") {
          if (first) print ".SY " roff(word)
          else print "\\&" inline(word)
          first = 0
        }
        word = ""
        continue
      }
      if (ch == "[" && depth++ == 0) continue
      if (ch == "]" && --depth == 0) {
        suffix = ""
        if (substr($0, i + 1, 3) == "...") { suffix = "...\\&"; i += 3 }
        if (group ~ /^--?[a-z0-9-]+( [^][ |]+)?$/ && suffix == "") print ".OP " roff(group)
        else print "\\&[" inline(group) "]" suffix
        group = ""
        continue
      }
      if (depth > 0) group = group ch
      else word = word ch
    }
    print ".YS"
  }'
