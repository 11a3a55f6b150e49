#!/usr/bin/env python3
"""Fails when a file under src/ includes a folder above its own in the layer order.

The order is read from the "Layer order" section of docs/architecture.md: a numbered list
whose items begin with backticked top-level folder names (`utils`, `app_error`, ...), lowest
first. Every top-level folder of src/ is one layer and must be listed exactly once; a file
directly in src/ (the program's entry point) belongs to `main`.

Includes are resolved as the compiler resolves them: a quoted include first relative to the
including file's folder, then from src/; an angled one from src/ only (anything else it names
is a system or library header). An include that resolves under src/ must land in the file's
own folder or in a folder listed before it; a quoted include that resolves nowhere, or one
that leaves src/, cannot be placed and is a fault too.

Inside src/commands/ the same holds one level down, read from the "Shared command code"
section: a numbered list of the folders (and, by their names without suffix, the single files)
of src/commands/ that several commands share, lowest first. Every other folder there is one
command: it may include itself and the shared pieces, never another command; a shared piece
may include itself and the shared pieces listed before it.

Calls only Linux has (and the /proc paths) may appear only in src/platform/, the one folder that
holds each of them beside its POSIX fallback; outside it they are faults too.

`--root DIR` checks another tree laid out the same way (the checker's own tests use it).
"""
import argparse
import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h", ".cc")
PLATFORM_FOLDER = "platform"
COMMANDS_FOLDER = "commands"
LINUX_ONLY = re.compile(
    r"\b(renameat2|RENAME_NOREPLACE|RENAME_EXCHANGE|RENAME_WHITEOUT|copy_file_range|FICLONE\w*|close_range|"
    r"unshare|CLONE_\w+|openat2|RESOLVE_\w+|statx|STATX_\w+|O_TMPFILE|O_PATH|pipe2|dup3|accept4|pidfd_(open|send_signal|getfd)|"
    r"sched_[gs]etaffinity|CPU_COUNT|CPU_SET|pthread_[gs]etname_np|mkostemps?|syscall|SYS_\w+|execvpe|"
    r"memrchr|strchrnul|rawmemchr|prctl|PR_SET_\w+|epoll_\w+|inotify_\w+|signalfd|eventfd|memfd_create|"
    r"getrandom|ppoll|fallocate|get_nprocs\w*|program_invocation_\w+|gettid)\b"
    r"|\"/proc/|#\s*include\s*<(linux/[^>]+|sys/(syscall|prctl|sysmacros|epoll|inotify|signalfd|eventfd|sendfile|"
    r"vfs|statfs)\.h)>")


def read_order(doc, section="Layer order", what="top-level folder"):
    """Name -> rank from the numbered list of the section; {} when the section is absent
    (an error for the layer order)."""
    rank = {}
    in_section = False
    for number, line in enumerate(doc.read_text(encoding="utf-8").splitlines(), 1):
        if line.startswith("## "):
            in_section = line.strip() == f"## {section}"
            continue
        if not in_section:
            continue
        item = re.match(r"^(\d+)\.\s+((?:`[^`]+`(?:,\s*)?)+)", line)
        if not item:
            continue
        for name in re.findall(r"`([^`]+)`", item.group(2)):
            if not re.fullmatch(r"[a-z_]+", name):
                sys.exit(f"{doc}:{number}: `{name}` is not a {what} name")
            if name in rank:
                sys.exit(f"{doc}:{number}: `{name}` is listed twice in \"{section}\"")
            rank[name] = int(item.group(1))
    if not rank and section == "Layer order":
        sys.exit(f"{doc}: no \"## Layer order\" list found")
    return rank


def layer_of(relative):
    """The top-level folder holding `relative` (a path under src/); `main` for src/main.cpp."""
    parts = pathlib.PurePosixPath(relative).parts
    return "main" if len(parts) == 1 else parts[0]


def command_unit(relative):
    """For a path under src/commands/: the folder below it, or a single file's name without
    its suffix; None elsewhere."""
    parts = pathlib.PurePosixPath(relative).parts
    if len(parts) < 2 or parts[0] != COMMANDS_FOLDER:
        return None
    return parts[1] if len(parts) > 2 else pathlib.PurePosixPath(parts[1]).stem


def command_fault(shared, own, target):
    """Why a file of command unit `own` may not include one of unit `target`; None when it may."""
    if own == target:
        return None
    if target not in shared:
        return f"{target} is another command: what commands share goes in a shared folder"
    if own in shared and shared[target] >= shared[own]:
        where = "above" if shared[target] > shared[own] else "beside"
        return f"{target} is {where} {own} among the shared command code"
    return None


def resolve(src, including, kind, name):
    """The include's path under src/ (posix, relative), "" for a system header, None when
    it cannot be placed."""
    candidates = []
    if kind == '"':
        candidates.append(including.parent / name)
    candidates.append(src / name)
    for candidate in candidates:
        if candidate.is_file():
            real = pathlib.Path(os.path.normpath(candidate.absolute()))
            try:
                return real.relative_to(src.absolute()).as_posix()
            except ValueError:
                return None
    return "" if kind == "<" else None


def code_of(line):
    """The line without a trailing // comment (a comment may name what the code calls)."""
    at = line.find("//")
    return line if at < 0 else line[:at]


def linux_only_faults(src):
    faults = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        if layer_of(relative) == PLATFORM_FOLDER:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = LINUX_ONLY.search(code_of(line))
            if m:
                faults.append(f"src/{relative}:{number}: {m.group(0).strip()} is Linux-only: "
                              f"call it through src/{PLATFORM_FOLDER}/")
    return faults


def check(root):
    src = root / "src"
    rank = read_order(root / "docs" / "architecture.md")
    shared = read_order(root / "docs" / "architecture.md", "Shared command code", "src/commands/ folder or file")
    faults = []
    for folder in sorted(p.name for p in src.iterdir() if p.is_dir()):
        if folder not in rank:
            faults.append(f"src/{folder}/: folder not in the layer order of docs/architecture.md")
    commands = src / COMMANDS_FOLDER
    if commands.is_dir():
        if not shared:
            faults.append("docs/architecture.md: no \"## Shared command code\" list found")
        present = {p.name if p.is_dir() else p.stem for p in commands.iterdir()}
        for name in sorted(set(shared) - present):
            faults.append(f"src/{COMMANDS_FOLDER}/{name}: listed as shared command code but not there")
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        own = layer_of(relative)
        if own not in rank:
            continue
        text = path.read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target_path = resolve(src, path, m.group(1), m.group(2))
            if target_path == "":
                continue
            if target_path is None:
                faults.append(f"src/{relative}:{number}: cannot place the include of {m.group(2)}")
                continue
            target = layer_of(target_path)
            if target == own:
                if own == COMMANDS_FOLDER:
                    unit, target_unit = command_unit(relative), command_unit(target_path)
                    why = command_fault(shared, unit, target_unit)
                    if why:
                        faults.append(f"src/{relative}:{number}: commands/{unit} -> commands/{target_unit} ({why})")
                continue
            if target not in rank:
                faults.append(f"src/{relative}:{number}: {target} is not in the layer order")
            elif rank[target] >= rank[own]:
                where = "above" if rank[target] > rank[own] else "beside"
                faults.append(f"src/{relative}:{number}: {own} -> {target} ({target} is {where} {own})")
    return faults + linux_only_faults(src)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent)
    faults = check(parser.parse_args().root)
    for fault in faults:
        print(fault, file=sys.stderr)
    if faults:
        print(f"check-layers: {len(faults)} fault(s) against the layer order", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
