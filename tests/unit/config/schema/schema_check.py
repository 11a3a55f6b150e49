"""The JSON Schema documents of the configuration records, checked from outside.

For each golden document in DATA (NAME.json): the dump of NAME is byte for byte the golden,
and the golden is a valid draft 2020-12 schema. Each example file under DATA/examples/KIND/
(KIND the document it belongs to) is read with tomllib and must satisfy its document when its
name starts with "valid-", and must not when it starts with "invalid-". Each valid user or
project example is also read by qv and written back in JSON form, which must satisfy the
document too.

Run `schema_check.py DUMP DATA --update` to rewrite the goldens after a deliberate change.
"""

import json
import pathlib
import subprocess
import sys
import tomllib

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is missing: run ./setup.sh", file=sys.stderr)
    sys.exit(1)

DOCUMENTS = ["user", "project", "project-overrides", "hooks", "switch-picker", "commit-generation",
             "project-commit-generation", "forge"]


def dump(tool, *args):
    return subprocess.run([tool, *args], check=True, capture_output=True, text=True).stdout


def main():
    tool, data = sys.argv[1], pathlib.Path(sys.argv[2])
    update = "--update" in sys.argv[3:]
    failures = []
    passed = 0

    def check(ok, what):
        nonlocal passed
        if ok:
            passed += 1
        else:
            failures.append(what)

    documents = {}
    for name in DOCUMENTS:
        text = dump(tool, name)
        golden = data / f"{name}.json"
        if update:
            golden.write_text(text)
        check(golden.exists() and golden.read_text() == text, f"{name}: differs from {golden}")
        doc = json.loads(text)
        try:
            jsonschema.Draft202012Validator.check_schema(doc)
            check(True, "")
        except jsonschema.SchemaError as e:
            check(False, f"{name}: not a valid draft 2020-12 schema: {e.message}")
        documents[name] = jsonschema.Draft202012Validator(doc)

    for example in sorted((data / "examples").glob("*/*")):
        kind = example.parent.name
        validator = documents[kind]
        if example.suffix == ".toml":
            value = tomllib.loads(example.read_text())
        else:
            value = json.loads(example.read_text())
        errors = list(validator.iter_errors(value))
        if example.name.startswith("valid-"):
            check(not errors, f"{example}: refused: {[e.message for e in errors]}")
            if kind in ("user", "project") and example.suffix == ".toml":
                written = json.loads(dump(tool, "--written", kind, str(example)))
                errors = list(validator.iter_errors(written))
                check(not errors, f"{example}: written form refused: {[e.message for e in errors]}")
        else:
            check(bool(errors), f"{example}: accepted")

    for f in failures:
        print("FAIL:", f, file=sys.stderr)
    print(f"{passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
