#!/usr/bin/env python3
"""Record files for the cases of the update record's database, and their rows checked.

  record_files.py write lines|many|refusing|unique FILE [N]
      writes a record file as korvel-cli does (RFC 4180, CR LF); prints "what record_id" for
      the lines a case singles out
  record_files.py compare FILE ROWS [--absent ID]...
          ROWS holds the table's rows, one JSON array each, in the order of the record's columns
      up to its record_id, formatted as the file has them (NULL as null); checks that every
      line of FILE is one row equal to it, every column, an empty identity or final_level
      NULL, and that the --absent lines are none
"""
import csv
import json
import re
import socket
import sys
import uuid

SESSION = ["time", "version", "adapter_serial", "X", "Y", "H", "B", "S", "image", "result",
           "result_meaning", "final_level", "bridge_pass", "duration_ms", "station", "record_id"]
OLDER = SESSION[:14]
LINK = [f"{kind}_{counter}"
        for kind in ("identity", "bridge", "record", "deferred_record", "probe")
        for counter in ("exchanges", "retries", "bad_replies", "missing_replies",
                        "echo_mismatches", "breaks", "bytes_sent", "bytes_received",
                        "longest_wait_ms")]
FORMULA_STARTS = "=+-@\t\r"
# The columns that are NULL where the line's field is empty.
NULL_WHEN_EMPTY = {"X", "Y", "H", "B", "S", "final_level"}


def new_id():
    return uuid.uuid4().hex


def line(time, serial, x, y, h, b, s, image, result, meaning, final, bridge, duration,
         station="bench-3", record_id=None, older=False):
    fields = [time, "1.2", serial, x, y, h, b, s, image, str(result), meaning, final, bridge,
              str(duration)]
    if older:
        return fields
    return fields + [station, record_id or new_id()] + [str(n * 7 % 1000) for n in range(45)]


def write(path, header, lines):
    with open(path, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\r\n")
        writer.writerow(header)
        writer.writerows(lines)


def write_lines(path):
    """Every kind of field: older lines without station and record_id, non-ASCII text, commas,
    double quotes and a line break in fields, empty identities, a formula's apostrophe."""
    older = [
        line("2026-11-02T08:15:00Z", "A9XK2Q7B", "1", "1", "0231", "0204", "0100",
             "SOLVAN_EN ver. 01.85", 0, "done", "0100", "yes", 59122, older=True),
        line("2026-11-02T08:16:30Z", "", "", "", "", "", "", "", 131,
             "stopped in the final record, whether the device holds its image is unknown", "",
             "no", 812, older=True),
    ]
    lines = [
        line("2026-12-21T03:04:05Z", "A9XK2Q7B", "12", "1", "0251", "0230", "0100",
             "ORKEMAL_EN ver. 01.20", 201, "an image record failed", "", "no", 8120),
        line("2026-12-21T03:05:00Z", "ÄÖÜ-β7", "1", "1", "0231", "0204", "01BF",
             "Größe ✓ 😀 ver. 01.00", 122, "up to date", "", "no", 6201,
             station="Prüfplatz-7"),
        line("2026-12-21T03:06:00Z", "KV,\"Q\"", "1", "345", "0241", "0204", "0100",
             'SOLVAN "EN", ver. 01.85', 0, 'done, "twice"\nsaid', "0100", "yes", 59122),
        line("2026-12-21T03:07:00Z", "A9XK2Q7C", "5", "7", "", "", "", "", 121, "no image fits",
             "", "no", 0),
        line("2026-12-21T03:08:00Z", "'=1+2", "65535", "0", "FFFF", "0000", "0001",
             "'@SOLVAN ver. 01.85", 0, "done", "01BF", "yes", 9000000000),
        line("2026-12-31T23:59:59Z", "A9XK2Q7D", "", "", "", "", "", "", 130,
             "stopped before the update was whole", "", "no", 17),
    ]
    # A file begun by an older KORVEL keeps its header of 14 columns.
    write(path, OLDER, older + lines)


def write_many(path, count):
    """`count` lines, the first 20 of an older KORVEL, each its own."""
    lines = []
    for n in range(count):
        minutes, seconds = divmod(n * 37, 60)
        time = f"2026-12-{1 + minutes // 1440:02d}T{minutes // 60 % 24:02d}:{minutes % 60:02d}:{seconds:02d}Z"
        lines.append(line(time, f"KV{n:05d}", str(n % 50), "1", "0231", "0204", "0100",
                          "SOLVAN_EN ver. 01.85", 0, "done", "01BF", "yes", 1000 + n,
                          older=n < 20))
    write(path, OLDER, lines)


def write_refusing(path):
    """25 lines; the 6th breaks a CHECK on adapter_serial, the 12th a NOT NULL on final_level,
    the 18th a trigger's rule on the image."""
    lines, said = [], []
    for n in range(1, 26):
        serial, final, image = f"KR{n:03d}", "01BF", "SOLVAN_EN ver. 01.85"
        what = {6: "check", 12: "not-null", 18: "trigger"}.get(n)
        if what == "check":
            serial = "REFUSE-ME"
        elif what == "not-null":
            final = ""
        elif what == "trigger":
            image = "BANNED ver. 00.01"
        fields = line(f"2026-12-22T10:{n:02d}:00Z", serial, "1", "1", "0231", "0204", "0100",
                      image, 0, "done", final, "yes", 40000 + n)
        lines.append(fields)
        if what:
            said.append(f"{what} {fields[15]}")
    write(path, SESSION + LINK, lines)
    print("\n".join(said))


def write_unique(path):
    """Six lines, the 4th with the adapter serial of the 2nd and a record_id of its own."""
    lines = [line(f"2026-12-23T11:0{n}:00Z", "KU2" if n == 4 else f"KU{n}", "1", "1", "0231",
                  "0204", "0100", "SOLVAN_EN ver. 01.85", 0, "done", "01BF", "yes", 50000 + n)
             for n in range(1, 7)]
    write(path, SESSION + LINK, lines)
    print(f"collides {lines[3][15]}")


def field_text(text):
    """A field as it was before it went into the line: a formula's apostrophe taken away."""
    rest = text.lstrip("'")
    if text.startswith("'") and rest and rest[0] in FORMULA_STARTS:
        return text[1:]
    return text


def shown(value):
    return "NULL" if value is None else repr(value)


def compare(path, rows_path, absent):
    station = socket.gethostname()
    with open(path, newline="", encoding="utf-8") as record:
        lines = [row for row in csv.reader(record) if row and row[0] != "time"]
    rows = []
    with open(rows_path, encoding="utf-8") as found:
        for text in found:
            if text.strip():
                rows.append([None if v is None else str(v) for v in json.loads(text)])
    by_id = {}
    twice, missing, differing, wrong_ids, there = [], [], [], [], []
    for row in rows:
        if row[15] in by_id:
            twice.append(row[15])
        by_id.setdefault(row[15], []).append(row)
    for number, fields in enumerate(lines, 1):
        want = [None if f == "" and SESSION[i] in NULL_WHEN_EMPTY else field_text(f)
                for i, f in enumerate(fields[:16])]
        older = len(fields) == 14
        if older:
            # Known by its fields, or, to tell what differs, by its time and duration.
            want += [station, None]
            found = ([r for rs in by_id.values() for r in rs if r[:15] == want[:15]] or
                     [r for rs in by_id.values() for r in rs
                      if (r[0], r[13]) == (want[0], want[13])])
        else:
            found = by_id.get(want[15], [])
        name = f"line {number} ({'made id' if older else want[15]})"
        if want[15] in absent:
            if found:
                there.append(name)
            continue
        if not found:
            missing.append(name)
            continue
        if len(found) > 1:
            twice.append(name)
        row = found[0]
        by_id[row[15]].remove(row)
        if older and not re.fullmatch(r"[0-9a-f]{32}", row[15] or ""):
            wrong_ids.append(f"{name}: {row[15]!r}")
        columns = [f"{SESSION[i]}: row {shown(row[i])}, line {shown(want[i])}"
                   for i in range(16) if (i < 15 or not older) and row[i] != want[i]]
        if columns:
            differing.append(f"{name}: " + "; ".join(columns))
    unexpected = [r[15] for rs in by_id.values() for r in rs]
    failed = twice or missing or differing or wrong_ids or there or unexpected
    print(f"{len(lines)} lines, {len(rows)} rows: {len(missing)} missing, {len(twice)} twice, "
          f"{len(differing)} differing, {len(unexpected)} of no line"
          + (f", {len(there)} there that the table refused" if absent else ""))
    for what, items in (("missing", missing), ("twice", twice), ("differing", differing),
                        ("a made record_id not 32 hex digits", wrong_ids),
                        ("there though refused", there), ("of no line", unexpected)):
        for item in items[:5]:
            print(f"  {what}: {item}")
    return 1 if failed else 0


def main(argv):
    if argv[1] == "write":
        kind, path = argv[2], argv[3]
        if kind == "lines":
            write_lines(path)
        elif kind == "many":
            write_many(path, int(argv[4]))
        elif kind == "refusing":
            write_refusing(path)
        elif kind == "unique":
            write_unique(path)
        else:
            raise SystemExit(f"no record file {kind}")
        return 0
    if argv[1] == "compare":
        absent = {argv[i + 1] for i in range(4, len(argv) - 1) if argv[i] == "--absent"}
        return compare(argv[2], argv[3], absent)
    raise SystemExit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
