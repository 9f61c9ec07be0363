#!/usr/bin/python3
"""Checks korvel-cli --json output against the event schema: every line of every file is one
JSON object that the schema accepts, and there is at least one.

usage: validate_events.py SCHEMA [--adapter] FILE...
  --adapter  every event must also name its adapter, as under --each-adapter
Prints one line per fault (file, line number, what is wrong) and exits 1 when there is any.
"""
import json
import sys

import jsonschema


def main(argv):
    if len(argv) < 3:
        print(__doc__.split("\n\n", 1)[1], file=sys.stderr)
        return 2
    schema_path, rest = argv[1], argv[2:]
    with_adapter = "--adapter" in rest
    files = [name for name in rest if name != "--adapter"]
    with open(schema_path, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    faults = 0
    events = 0
    for name in files:
        # Bytes, so that a line that is not UTF-8 is a fault rather than a crash.
        with open(name, "rb") as events_file:
            for number, raw in enumerate(events_file, 1):
                where = f"{name}:{number}"
                try:
                    event = json.loads(raw.decode("utf-8"))
                except (UnicodeDecodeError, json.JSONDecodeError) as error:
                    print(f"{where}: not a line of JSON ({error}): {raw[:120]!r}")
                    faults += 1
                    continue
                events += 1
                for error in validator.iter_errors(event):
                    print(f"{where}: {error.message} at {list(error.absolute_path)}")
                    faults += 1
                if with_adapter and "adapter" not in event:
                    print(f"{where}: no \"adapter\"")
                    faults += 1
    if events == 0:
        print("no events at all in " + ", ".join(files))
        faults += 1
    print(f"{events} events checked against {schema_path}, {faults} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
