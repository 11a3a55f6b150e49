#!/usr/bin/env python3
"""Editor test: each edit made by the TOML layer is compared with the same edit made by
tomlkit (the documents must read as the same values), and must change only its target: every
line of the original that the edit drops or rewrites belongs to the edited key or table (or is
comment or blank trivia). Usage: edits.py <toml_dump binary>
"""
import difflib
import json
import os
import subprocess
import sys
import tempfile
import tomllib

import tomlkit

BASE = """# qv user configuration
worktree-path = "../{{ repo }}.{{ branch }}"  # keep this comment

[list]
full = true   # aligned
columns = ["branch",   "status"]

# about merging
[merge]
squash = true
no-ff = false

[commit.generation]
command = "llm"  # the agent

[projects."github.com/o/r"]
worktree-path = "x"

# picker settings
[select]
pager = "less"

[aliases]
up = 'git pull'
"""

CASES = [
    ("set existing", {"op": "set", "table": ["commit", "generation"], "key": "command", "value": "claude -p"}, "command"),
    ("set new top-level", {"op": "set", "table": [], "key": "skip-shell-integration-prompt", "value": True}, "skip-shell-integration-prompt"),
    ("set in new project", {"op": "set", "table": ["projects", "gitlab.com/a/b"], "key": "worktree-path", "value": "y"}, "gitlab.com/a/b"),
    ("set in new nested table", {"op": "set", "table": ["step", "copy-ignored"], "key": "exclude", "value": "x"}, "copy-ignored"),
    ("remove key", {"op": "remove", "table": ["list"], "key": "full"}, "full"),
    ("remove table", {"op": "remove", "table": [], "key": "select"}, ("select", "pager")),
    ("rename key", {"op": "rename", "table": ["merge"], "key": "no-ff", "new_key": "ff"}, "no-ff"),
    ("move key", {"op": "move", "table": ["list"], "key": "full", "to": ["merge"], "new_key": "full"}, "full"),
    ("move table", {"op": "move", "table": [], "key": "select", "to": ["switch"], "new_key": "picker"}, "select"),
    # Dotted keys inside an inline table (a document of their own).
    ("set in a dotted table inside an inline table",
     {"op": "set", "table": ["commit", "generation"], "key": "command", "value": "llm"}, "generation",
     "commit = { generation.x = 1, stage = 'all' }  # c\n\n[list]\nfull = true\n"),
    ("remove from a dotted table inside an inline table",
     {"op": "remove", "table": ["t", "a"], "key": "b"}, "a.b", "t = { a.b = 1, a.c = 2 }\n[list]\nfull = true\n"),
]


def tomlkit_edit(text, spec):
    doc = tomlkit.parse(text)

    def walk(path, create):
        t = doc
        for k in path:
            if k not in t:
                if not create:
                    raise KeyError(k)
                t[k] = tomlkit.table(is_super_table=True)
            t = t[k]
        return t

    op = spec["op"]
    if op == "set":
        walk(spec["table"], True)[spec["key"]] = spec["value"]
    elif op == "remove":
        del walk(spec["table"], False)[spec["key"]]
    elif op == "rename":
        t = walk(spec["table"], False)
        t[spec["new_key"]] = t.pop(spec["key"])
    elif op == "move":
        value = walk(spec["table"], False).pop(spec["key"])
        walk(spec["to"], True)[spec["new_key"]] = value
    text = tomlkit.dumps(doc)
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError:
        # tomlkit 0.11 writes broken text for some edits of dotted keys inside inline tables;
        # the values it holds are still the reference.
        return doc.unwrap()


def main():
    dump = sys.argv[1]
    failures = []
    for name, spec, target, *own_base in CASES:
        base = own_base[0] if own_base else BASE
        with tempfile.NamedTemporaryFile("w", suffix=".toml", delete=False) as f:
            f.write(base)
            path = f.name
        targets = (target,) if isinstance(target, str) else target
        run = subprocess.run([dump, "--edit", json.dumps(spec), path], capture_output=True, text=True)
        os.unlink(path)
        if run.returncode != 0:
            failures.append(f"{name}: edit failed: {run.stdout}")
            continue
        ours = run.stdout
        theirs = tomlkit_edit(base, spec)
        try:
            if tomllib.loads(ours) != theirs:
                failures.append(f"{name}: values differ from tomlkit's\n--- ours\n{ours}\n--- tomlkit\n{theirs}")
        except tomllib.TOMLDecodeError as e:
            failures.append(f"{name}: edited text does not parse: {e}\n{ours}")
            continue
        before = base.splitlines()
        after = ours.splitlines()
        for tag, i1, i2, _, _ in difflib.SequenceMatcher(None, before, after, autojunk=False).get_opcodes():
            if tag in ("delete", "replace"):
                for line in before[i1:i2]:
                    s = line.strip()
                    if s and not s.startswith("#") and not any(t in line for t in targets):
                        failures.append(f"{name}: untouched line changed: {line!r}\n{ours}")
    print(f"{len(CASES)} edits")
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
