#!/usr/bin/env python3
"""The layer check against small trees: every spelling of an upward include is caught."""
import pathlib
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"
DOC = """# Architecture

## Layer order

0. `platform` — the calls only Linux has.
1. `utils` — helpers.
2. `config` — records.
3. `git` — repositories.
4. `commands` — the handlers.

## Shared command code

1. `base` — a single file.
2. `lib`, `peer` — shared folders.
3. `upper` — a shared folder above them.

## Next
"""
BASE_FILES = {"utils/text.hpp": "", "config/keys.hpp": "", "git/mod.hpp": "", "git/repository/mod.hpp": "",
              "commands/base.hpp": "", "commands/lib/lib.hpp": "", "commands/peer/peer.hpp": "",
              "commands/upper/upper.hpp": "", "commands/one/one.hpp": "", "commands/two/two.hpp": ""}


def run(files, doc=DOC):
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        (root / "docs").mkdir()
        (root / "docs" / "architecture.md").write_text(doc)
        for name, text in {**BASE_FILES, **files}.items():
            path = root / "src" / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        done = subprocess.run([sys.executable, str(CHECKER), "--root", str(root)],
                              capture_output=True, text=True)
        return done.returncode, done.stderr


CASES = [
    # (what, files, expected exit code, text the report must hold)
    ("downward includes pass", {"git/a.cpp": '#include "config/keys.hpp"\n#include <utils/text.hpp>\n'
                                "#include <vector>\n#include \"repository/mod.hpp\"\n"}, 0, ""),
    ("quoted from the root", {"config/a.cpp": '#include "git/mod.hpp"\n'}, 1, "config -> git"),
    ("angled from the root", {"config/a.cpp": "#include <git/mod.hpp>\n"}, 1, "config -> git"),
    ("relative", {"config/a.cpp": '#include "../git/mod.hpp"\n'}, 1, "config -> git"),
    ("relative from a sub-folder", {"config/deep/a.cpp": '#include "../../git/repository/mod.hpp"\n'},
     1, "config -> git"),
    ("spaces after the hash", {"utils/a.cpp": '#  include "config/keys.hpp"\n'}, 1, "utils -> config"),
    ("an include nothing resolves", {"git/a.cpp": '#include "gone/missing.hpp"\n'}, 1, "cannot place"),
    ("an include that leaves src", {"git/a.cpp": '#include "../../docs/architecture.md"\n'}, 1,
     "cannot place"),
    ("a folder the order does not name", {"extra/a.cpp": ""}, 1, "src/extra/: folder not in the layer order"),
    # Calls only Linux has live in platform/ alone.
    ("a Linux-only call in platform", {"platform/files.cpp": "#include <linux/fs.h>\nint r = ::renameat2(a, b, c, d, 0);\n"
                                       'auto p = "/proc/self/exe";\n'}, 0, ""),
    ("a Linux-only call elsewhere", {"utils/fs.cpp": "int r = ::renameat2(a, b, c, d, RENAME_NOREPLACE);\n"}, 1,
     "src/utils/fs.cpp:1: renameat2 is Linux-only"),
    ("a /proc path elsewhere", {"git/a.cpp": 'read_file("/proc/" + pid + "/stat");\n'}, 1, 'src/git/a.cpp:1: "/proc/'),
    ("a Linux header elsewhere", {"git/a.cpp": "#include <linux/openat2.h>\n"}, 1, "#include <linux/openat2.h> is"),
    ("a system-call number elsewhere", {"git/a.cpp": "long fd = syscall(SYS_pidfd_open, pid, 0);\n"}, 1, "syscall is"),
    ("a name only in a comment", {"git/a.cpp": "int x;  // not renameat2: the fallback\n"}, 0, ""),
    # Inside commands/: a command includes itself and the shared code; shared code reaches down.
    ("a command uses the shared code", {"commands/one/a.cpp": '#include "commands/lib/lib.hpp"\n'
                                        '#include "commands/base.hpp"\n#include "commands/upper/upper.hpp"\n'
                                        '#include "one.hpp"\n'}, 0, ""),
    ("a command includes another", {"commands/one/a.cpp": '#include "commands/two/two.hpp"\n'}, 1,
     "src/commands/one/a.cpp:1: commands/one -> commands/two (two is another command"),
    ("relative into another command", {"commands/one/deep/a.cpp": '#include "../../two/two.hpp"\n'}, 1,
     "commands/one -> commands/two"),
    ("shared code includes a command", {"commands/lib/a.cpp": '#include "commands/one/one.hpp"\n'}, 1,
     "commands/lib -> commands/one (one is another command"),
    ("shared code reaches down", {"commands/upper/a.cpp": '#include "commands/lib/lib.hpp"\n'
                                  '#include "commands/base.hpp"\n'}, 0, ""),
    ("shared code reaches up", {"commands/lib/a.cpp": '#include "commands/upper/upper.hpp"\n'}, 1,
     "commands/lib -> commands/upper (upper is above lib among the shared command code)"),
    ("shared peers", {"commands/lib/a.cpp": '#include "commands/peer/peer.hpp"\n'}, 1,
     "(peer is beside lib among the shared command code)"),
    ("a single file includes a command", {"commands/base.cpp": '#include "commands/two/two.hpp"\n'}, 1,
     "commands/base -> commands/two"),
    ("a shared name that is not there", {}, 1, "src/commands/gone: listed as shared command code but not there",
     DOC.replace("3. `upper`", "3. `upper`, `gone`")),
    ("no list of shared command code", {}, 1, 'no "## Shared command code" list found',
     DOC.replace("## Shared command code", "## Other")),
]


def main():
    failures = 0
    for what, files, code, text, *doc in CASES:
        got, stderr = run(files, *doc)
        if got != code or text not in stderr:
            failures += 1
            print(f"FAIL {what}: exit {got}, stderr:\n{stderr}")
    print(f"{len(CASES) - failures} of {len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
