#!/usr/bin/env python3
"""Differential test of the TOML layer against Python's tomllib.

Every document under <data>/valid must parse in both to the same value tree (tables compared
in key order) and write back byte for byte; every document under <data>/invalid must be
rejected by both. Usage: differential.py <toml_dump binary> <data dir>
"""
import datetime
import json
import math
import pathlib
import subprocess
import sys
import tomllib


def conv(v):
    if isinstance(v, bool):
        return {"type": "bool", "value": "true" if v else "false"}
    if isinstance(v, int):
        return {"type": "integer", "value": str(v)}
    if isinstance(v, float):
        if math.isnan(v):
            s = "nan"
        elif math.isinf(v):
            s = "-inf" if v < 0 else "inf"
        else:
            s = format(v, ".17g")
        return {"type": "float", "value": s}
    if isinstance(v, str):
        return {"type": "string", "value": v}
    if isinstance(v, datetime.datetime):
        s = f"{v.year:04}-{v.month:02}-{v.day:02}T{v.hour:02}:{v.minute:02}:{v.second:02}.{v.microsecond:06}"
        if v.tzinfo is not None:
            s += f"{int(v.utcoffset().total_seconds() // 60):+d}"
            return {"type": "datetime", "value": s}
        return {"type": "datetime-local", "value": s}
    if isinstance(v, datetime.date):
        return {"type": "date-local", "value": f"{v.year:04}-{v.month:02}-{v.day:02}"}
    if isinstance(v, datetime.time):
        return {"type": "time-local", "value": f"{v.hour:02}:{v.minute:02}:{v.second:02}.{v.microsecond:06}"}
    if isinstance(v, list):
        return [conv(x) for x in v]
    if isinstance(v, dict):
        return {"table": [[k, conv(x)] for k, x in v.items()]}
    raise TypeError(type(v))


def main():
    dump, data = sys.argv[1], pathlib.Path(sys.argv[2])
    failures = []
    valid = sorted((data / "valid").glob("*.toml"))
    invalid = sorted((data / "invalid").glob("*.toml"))
    for path in valid:
        raw = path.read_bytes()
        try:
            expected = conv(tomllib.loads(raw.decode("utf-8")))
        except Exception as e:  # noqa: BLE001
            failures.append(f"{path.name}: tomllib rejects a valid document: {e}")
            continue
        run = subprocess.run([dump, str(path)], capture_output=True)
        if run.returncode == 1:
            failures.append(f"{path.name}: rejected:\n{run.stdout.decode(errors='replace')}")
            continue
        if run.returncode == 2:
            failures.append(f"{path.name}: text not kept byte for byte")
        got = json.loads(run.stdout)
        if got != expected:
            failures.append(f"{path.name}: trees differ\n  ours:    {json.dumps(got)}\n  tomllib: {json.dumps(expected)}")
    for path in invalid:
        raw = path.read_bytes()
        try:
            tomllib.loads(raw.decode("utf-8"))
            failures.append(f"{path.name}: tomllib accepts an invalid document")
        except (tomllib.TOMLDecodeError, UnicodeDecodeError):
            pass
        run = subprocess.run([dump, str(path)], capture_output=True)
        if run.returncode != 1:
            failures.append(f"{path.name}: accepted (status {run.returncode}):\n{run.stdout.decode(errors='replace')}")
        elif not run.stdout.startswith(b"TOML parse error at line "):
            failures.append(f"{path.name}: no located error")
    print(f"{len(valid)} valid and {len(invalid)} invalid documents")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
