#!/usr/bin/env python3
"""Fails when a file under src/ includes a module above its own in the layer order.

The order is read from the "Layer order" section of docs/architecture.md: a numbered list
whose items begin with backticked module paths (`utils`, `errors/report`, ...), lowest
first. A file belongs to the longest listed path that contains it (src/main.cpp belongs to
`main`); it may include files of its own layer and of layers listed before it. Modules
named in one item are peers and may not include each other.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DOC = ROOT / "docs" / "architecture.md"
SRC = ROOT / "src"
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_order():
    rank = {}
    in_section = False
    for number, line in enumerate(DOC.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("## "):
            in_section = line.strip() == "## Layer order"
            continue
        if not in_section:
            continue
        item = re.match(r"^(\d+)\.\s+((?:`[a-z_/]+`(?:,\s*)?)+)", line)
        if not item:
            continue
        for name in re.findall(r"`([a-z_/]+)`", item.group(2)):
            if name in rank:
                sys.exit(f"{DOC}:{number}: `{name}` is listed twice in the layer order")
            rank[name] = int(item.group(1))
    if not rank:
        sys.exit(f"{DOC}: no \"## Layer order\" list found")
    return rank


def layer_of(relative, rank):
    """The listed layer holding `relative` (a path under src/), or None."""
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) == 1:
        return "main" if "main" in rank else None
    for depth in range(len(parts) - 1, 0, -1):
        name = "/".join(parts[:depth])
        if name in rank:
            return name
    return None


def main():
    rank = read_order()
    faults = []
    for path in sorted(SRC.rglob("*")):
        if path.suffix not in (".hpp", ".cpp", ".h", ".cc") or not path.is_file():
            continue
        relative = path.relative_to(SRC).as_posix()
        own = layer_of(relative, rank)
        if own is None:
            faults.append(f"src/{relative}: module not in the layer order of docs/architecture.md")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m or "/" not in m.group(1) or not (SRC / m.group(1)).exists():
                continue
            target = layer_of(m.group(1), rank)
            if target is None or target == own:
                continue
            if rank[target] >= rank[own]:
                where = "above" if rank[target] > rank[own] else "beside"
                faults.append(f"src/{relative}:{number}: {own} -> {target} ({target} is {where} {own})")
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} include(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
