#!/usr/bin/env python3
"""Writes a manual page per command of the built program (qv.1, qv-switch.1, qv-step-commit.1, …)
into OUTDIR, laid out from each command's own help as the program prints it for `--help-md`:
the summary, the usage lines, the parser's sections of arguments, commands and options, and the
markdown prose after them. Every line of the help stays a line of its own (as the terminal
shows it), every character stays as it is (UTF-8), headings become sections, list items and
numbered steps start lines of their own, fenced examples stay verbatim, pipe tables become
tagged paragraphs (two columns) or tbl tables. The commands are read from the "Commands:"
section of each help, so a new command gets its page.

Usage: man-pages.py QV OUTDIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

HEADER = re.compile(r"^([A-Z][A-Za-z ]*):$")
ORDERED = re.compile(r"^(\d+)\. (.*)$")


def run_help(qv, words, env):
    result = subprocess.run([qv, *words, "--help-md"], env=env, capture_output=True, timeout=60)
    if result.returncode != 0:
        sys.exit(f"man-pages: `qv {' '.join(words + ['--help-md'])}` failed: {result.stderr.decode(errors='replace')}")
    return result.stdout.decode("utf-8")


# --- roff text -------------------------------------------------------------------------------

def escape(text):
    """Plain text for roff: backslashes and dashes written as escapes (a dash stays the ASCII
    minus that options are typed with)."""
    return text.replace("\\", "\\e").replace("-", "\\-")


def line_safe(line):
    """A text line that roff does not take for a request (a leading dot or quote)."""
    return "\\&" + line if line.startswith((".", "'")) else line


def quoted_argument(text):
    return '"' + text.replace('"', "\\(dq") + '"'


def strip_links(text):
    """Each "[text](target)" becomes its text, brackets within it too; other brackets stay."""
    out, i = "", 0
    while i < len(text):
        if text[i] != "[":
            out += text[i]
            i += 1
            continue
        depth, close = 0, -1
        for j in range(i, len(text)):
            depth += text[j] == "["
            if text[j] == "]":
                depth -= 1
                if depth == 0:
                    close = j
                    break
        if close < 0:
            return out + text[i:]
        inner = strip_links(text[i + 1:close])
        if text[close + 1:close + 2] == "(":
            paren = text.find(")", close + 2)
            out += inner
            i = len(text) if paren < 0 else paren + 1
        else:
            out += "[" + inner + "]"
            i = close + 1
    return out


def inline(text, bold=False):
    """Markdown inline markup as the terminal shows it: links their text, code spans and "**"
    spans bold (an unclosed span runs to the end of the line)."""
    text = strip_links(text) if not bold else text
    out, i = "", 0
    while i < len(text):
        if text[i] == "`":
            close = text.find("`", i + 1)
            end = len(text) if close < 0 else close
            code = escape(text[i + 1:end])
            out += code if bold else "\\fB" + code + "\\fR"
            i = len(text) if close < 0 else close + 1
        elif text.startswith("**", i):
            close = text.find("**", i + 2)
            end = len(text) if close < 0 else close
            inner = inline(text[i + 2:end], bold=True)
            out += inner if bold else "\\fB" + inner + "\\fR"
            i = len(text) if close < 0 else close + 2
        else:
            out += escape(text[i])
            i += 1
    return out


class Page:
    """The page's lines, and whether the next text line goes on in a paragraph (a line break
    before it) or starts one."""

    def __init__(self):
        self.lines = []
        self.in_paragraph = False
        self.fresh_section = True
        self.uses_tables = False
        self.after_item = False  # the last block is a list item
        self.tight = False  # items follow each other without a blank line between them

    def request(self, *lines):
        self.lines.extend(lines)

    def end_list(self):
        self.after_item = False
        if self.tight:
            self.request(".PD")
            self.tight = False

    def section(self, title, sub=False):
        self.end_list()
        self.request((".SS " if sub else ".SH ") + quoted_argument(escape(title)))
        self.in_paragraph = False
        self.fresh_section = True

    def paragraph_break(self):
        self.in_paragraph = False
        self.end_list()

    def start_block(self):
        self.end_list()
        if not self.fresh_section:
            self.request(".PP")
        self.fresh_section = False

    def text(self, rendered):
        if self.in_paragraph:
            self.request(".br")
        else:
            self.start_block()
        self.request(line_safe(rendered))
        self.in_paragraph = True

    def item(self, tag, rendered, indent):
        if self.after_item and not self.tight:
            self.request(".PD 0")
            self.tight = True
        self.request(".IP " + quoted_argument(tag) + f" {indent}", line_safe(rendered))
        self.fresh_section = False
        self.in_paragraph = self.after_item = True

    def tagged(self, tag):
        self.request(".TP", line_safe(tag))
        self.fresh_section = False
        self.in_paragraph = False

    def verbatim(self, lines):
        self.start_block()
        self.request(".RS 4", ".nf", *(line_safe(escape(line)) for line in lines), ".fi", ".RE")
        self.in_paragraph = False

    def table(self, rows):
        """A pipe table: two columns as tagged paragraphs, the first column the tags (one row a
        line, the text of the second filled beside them); more columns through tbl."""
        self.start_block()
        columns = max(len(row) for row in rows)
        rows = [row + [""] * (columns - len(row)) for row in rows]
        shown = [[strip_links(cell).replace("`", "").replace("**", "") for cell in row] for row in rows]
        widths = [max(len(row[c]) for row in shown) for c in range(columns)]
        if columns == 2:
            indent = min(widths[0] + 3, 24)
            for n, (tag, text) in enumerate(rows):
                if n == 0:
                    tag, text = f"**{tag}**", f"**{text}**"
                self.request(f".TP {indent}", line_safe(inline(tag)), line_safe(inline(text)))
                if n == 0:
                    self.request(".PD 0")
            self.request(".PD")
        else:
            # A column of long texts shares the room that is left: its texts are filled into it.
            self.uses_tables = True
            filled = [widths[c] > 12 and " " in max((row[c] for row in shown), key=len) for c in range(columns)]
            keys = ["x" if f else "" for f in filled]
            self.request(".TS", "tab(\t);", " ".join("lb" + key for key in keys),
                         " ".join("l" + key for key in keys) + ".")
            for row in rows:
                cells = [inline(cell) for cell in row]
                self.request("\t".join("T{\n" + line_safe(cell) + "\nT}" if f else cell
                                       for cell, f in zip(cells, filled)))
            self.request(".TE")
        self.in_paragraph = False

    def text_of(self, title):
        head = ["'\\\" t"] if self.uses_tables else []
        # No hyphenation and a ragged right edge: words (and option names) stay whole, as the
        # help has them.
        return "\n".join(head + [title, ".nh", ".ad l"] + self.lines) + "\n"


# --- the help's parts ------------------------------------------------------------------------

def table_cells(line):
    """The cells of a pipe-table row; a bar inside a code span or escaped belongs to the cell."""
    body = line[1:-1] if line.endswith("|") else line[1:]
    cells, cell, in_code, i = [], "", False, 0
    while i < len(body):
        c = body[i]
        if c == "\\" and body[i + 1:i + 2] == "|":
            cell += "|"
            i += 2
            continue
        in_code ^= c == "`"
        if c == "|" and not in_code:
            cells.append(cell.strip())
            cell = ""
        else:
            cell += c
        i += 1
    return cells + [cell.strip()]


def write_prose(page, lines):
    """The markdown after the options, line by line as the terminal renders it."""
    i = 0
    in_item = False
    while i < len(lines):
        line = lines[i]
        if line.startswith("```"):
            block = []
            i += 1
            while i < len(lines) and not lines[i].startswith("```"):
                block.append(lines[i])
                i += 1
            page.verbatim(block)
            in_item = False
        elif line.lstrip().startswith("<!--"):
            pass
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = table_cells(lines[i])
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                i += 1
            i -= 1
            if rows:
                page.table(rows)
            in_item = False
        elif line in ("---", "***", "___"):
            page.paragraph_break()
        elif re.match(r"^#{1,4} ", line):
            level, title = line.split(" ", 1)
            title = strip_links(title).replace("`", "")
            if len(level) <= 2:
                page.section(title.upper())
            elif len(level) == 3:
                page.section(title, sub=True)
            else:
                page.paragraph_break()
                page.text("\\fB" + escape(title) + "\\fR")
            in_item = False
        elif not line.strip():
            page.paragraph_break()
            in_item = False
        elif line.startswith(("- ", "* ", "+ ")):
            page.item("\\(bu", inline(line[2:]), 2)
            in_item = True
        elif ordered := ORDERED.match(line):
            number, rest = ordered.groups()
            page.item(number + ".", inline(rest), 4)
            in_item = True
        elif line.startswith(" ") and not in_item:
            block = []
            while i < len(lines) and lines[i].startswith(" "):
                block.append(lines[i])
                i += 1
            i -= 1
            page.verbatim(block)
        else:
            page.text(inline(line.strip()))
        i += 1


ENTRY = re.compile(r"^ {1,9}(\S.*?)(?: {2,}(\S.*))?$")


def write_entries(page, name, lines):
    """One section of the parser's part: its entries as tagged paragraphs, each line of their
    descriptions on a line of its own, a blank line between paragraphs kept."""
    page.section(name.upper())
    started = gap = False  # the entry's description has begun; a blank line came after it
    for line in lines:
        if not line.strip():
            gap = True
            continue
        indent = len(line) - len(line.lstrip(" "))
        entry = ENTRY.match(line) if indent < 10 else None
        if entry:
            tag, description = entry.groups()
            page.request(".TP", line_safe("\\fB" + escape(tag) + "\\fR"))
            started = gap = False
            if description:
                page.request(line_safe(inline(description)))
                started = True
            continue
        if started:
            page.request(".IP" if gap else ".br")
        page.request(line_safe(inline(line.strip())))
        started, gap = True, False
    page.fresh_section = page.in_paragraph = False


def parse(text):
    """The help's parts: summary, the long description's paragraphs, usage lines, the parser's
    sections (name, lines) and the prose."""
    lines = text.split("\n")
    while lines and not lines[-1].strip():
        lines.pop()
    summary = lines[0].split(" - ", 1)[1] if " - " in lines[0] else ""
    i = 1
    about = []
    while i < len(lines) and not lines[i].startswith("Usage:"):
        about.append(lines[i])
        i += 1
    usage = []
    if i < len(lines):
        usage.append(lines[i][len("Usage:"):].strip())
        i += 1
        while i < len(lines) and lines[i].startswith(" "):
            usage.append(lines[i].strip())
            i += 1
    sections = []
    global_seen = False
    while i < len(lines):
        line = lines[i]
        header = HEADER.match(line)
        if line and not line.startswith(" "):
            if header and not global_seen:
                sections.append((header.group(1), []))
                global_seen = header.group(1) == "Global Options"
                i += 1
                continue
            break
        if sections:
            sections[-1][1].append(line)
        i += 1
    return summary, about, usage, sections, lines[i:]


def render(name, version, text):
    summary, about, usage, sections, prose = parse(text)
    page = Page()
    page.section("NAME")
    page.request(escape(name) + " \\- " + inline(summary))
    if usage:
        page.section("SYNOPSIS")
        for line in usage:
            page.text(escape(line))
    page.section("DESCRIPTION")
    page.text(inline(summary if summary.endswith((".", "!", "?")) else summary + "."))
    write_prose(page, about)
    intro = []
    while prose and not re.match(r"^#{1,2} ", prose[0]):
        intro.append(prose.pop(0))
    write_prose(page, intro)
    for section, lines in sections:
        write_entries(page, section, lines)
    write_prose(page, prose)
    title = ".TH " + " ".join(quoted_argument(part) for part in (escape(name.upper()), "1", "", escape(version), "qv"))
    subcommands = [entry.split()[0] for entry in dict(sections).get("Commands", [])
                   if ENTRY.match(entry) and entry.split()[0] != "help"]
    return page.text_of(title), subcommands


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: man-pages.py QV OUTDIR")
    qv, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    work = tempfile.mkdtemp()
    try:
        # The same pages on every machine: no colour, no configuration, one locale.
        env = {k: v for k, v in os.environ.items() if not k.startswith("QUORVEL_") and k != "COMPLETE"}
        env.update(NO_COLOR="1", CLICOLOR_FORCE="0", COLUMNS="1000", LC_ALL="C.UTF-8", HOME=work,
                   XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_STATE_HOME=os.path.join(work, "state"))
        version = subprocess.run([qv, "--version"], env=env, capture_output=True, timeout=60,
                                 check=True).stdout.decode().strip()
        staging = out + ".new"
        shutil.rmtree(staging, ignore_errors=True)
        os.makedirs(staging)
        pending = [[]]
        while pending:
            words = pending.pop(0)
            name = "-".join(["qv", *words])
            text, subcommands = render(name, version, run_help(qv, words, env))
            with open(os.path.join(staging, name + ".1"), "w", encoding="utf-8") as page:
                page.write(text)
            pending.extend([*words, sub] for sub in subcommands)
        # `git qv` is the same program.
        os.symlink("qv.1", os.path.join(staging, "git-qv.1"))
        shutil.rmtree(out, ignore_errors=True)
        os.rename(staging, out)
        print(f"man-pages: {len(os.listdir(out))} pages in {out}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
