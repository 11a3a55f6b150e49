#!/usr/bin/env bash
# The Debian package of scripts/package.sh: lintian finds no error in it; unpacked into a
# scratch root, its qv shows its version and creates, lists and removes a worktree in a
# temporary repository; every manual page renders with the symbols, headings and examples of
# its help; the completion files are in the places the shells read and complete on the first
# Tab; the control fields say what the package needs.
# Usage: package_test.sh QV_<VERSION>_<ARCH>.DEB
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/common.sh"
deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
tmp="$(mktemp -d)"
# tmux's sockets in a short directory: a socket's path must fit 108 bytes, the temp root's may not.
sockets="$tmp"
[ "${#tmp}" -le 60 ] || sockets="$(mktemp -d /tmp/qv-tmux.XXXXXX)"
trap 'for s in "$sockets"/tmux-*.sock; do tmux -S "$s" kill-server 2>/dev/null || true; done; rm -rf "$tmp" "$sockets"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
field() { dpkg-deb -f "$deb" "$1"; }

# Lintian: no error (warnings and notes are printed, not fatal).
lintian --tag-display-limit 0 "$deb" >"$tmp/lintian" 2>&1 || true
cat "$tmp/lintian"
grep -q '^E: ' "$tmp/lintian" && fail "lintian reports errors"

[ "$(field Section)" = vcs ] || fail "section is '$(field Section)'"
[ "$(field Recommends)" = "git (>= 1:2.43)" ] || fail "recommends is '$(field Recommends)'"
case "$(field Depends)" in *libc6*) ;; *) fail "depends names no C library: '$(field Depends)'" ;; esac
case "$(basename "$deb")" in "qv_$(field Version)_$(field Architecture).deb") ;; *) fail "the file name is not qv_<version>_<arch>.deb" ;; esac

dpkg-deb -x "$deb" "$tmp/root"
usr="$tmp/root/usr"
[ -x "$usr/bin/qv" ] && [ "$(readlink "$usr/bin/git-qv")" = qv ] || fail "qv and the git-qv link are not in usr/bin"
for f in share/bash-completion/completions/qv share/zsh/vendor-completions/_qv share/fish/vendor_completions.d/qv.fish \
         share/doc/qv/README.md share/doc/qv/copyright share/man/man1/qv.1.gz share/man/man1/qv-switch.1.gz \
         share/man/man1/qv-list.1.gz share/man/man1/qv-step-commit.1.gz; do
  [ -s "$usr/$f" ] || fail "usr/$f is missing or empty"
done
grep -q 'complete .*qv' "$usr/share/bash-completion/completions/qv" || fail "the bash file registers no completion"
head -n1 "$usr/share/zsh/vendor-completions/_qv" | grep -q '^#compdef qv' || fail "the zsh file does not begin with #compdef qv"

# The unpacked program: its version, and a worktree created, listed and removed.
export HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" XDG_STATE_HOME="$tmp/home/.state" GIT_CONFIG_NOSYSTEM=1
export PATH="$(qv_git_bin_dir):/usr/bin:/bin" NO_COLOR=1
unset QUORVEL_CONFIG_PATH QUORVEL_VERBOSE
mkdir -p "$HOME"
qv="$usr/bin/qv"
version="$("$qv" --version)"
case "$version" in "qv v"[0-9]*) ;; *) fail "qv --version says '$version'" ;; esac
git init -q -b main "$tmp/repo"
git -C "$tmp/repo" -c user.name=t -c user.email=t@example.com commit -q --allow-empty -m init
(cd "$tmp/repo" && "$qv" switch --create feature) >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "switch --create failed"; }
[ -d "$tmp/repo.feature" ] || { cat "$tmp/out"; fail "switch --create made no worktree at ../repo.feature"; }
listed="$(cd "$tmp/repo" && "$qv" list 2>&1)" || { echo "$listed"; fail "list failed"; }
case "$listed" in *feature*"Showing 2 worktrees"*) ;; *) echo "$listed"; fail "list does not show the new worktree" ;; esac
(cd "$tmp/repo" && "$qv" remove --foreground feature) >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "remove failed"; }
[ ! -e "$tmp/repo.feature" ] || fail "remove left the worktree"

# Every manual page renders in a UTF-8 locale without a complaint from man or groff, and
# carries its command's help (`--help-md`): each symbol of the help (never a "?" in its place),
# each heading and section of options on a line of its own, each numbered step starting a line,
# each line of an example on a line of its own.
pages="$(python3 - "$usr/share/man/man1" "$qv" <<'PY'
import os, re, subprocess, sys

man1, qv = sys.argv[1:]
env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", MANWIDTH="80")
faults, count = [], 0


def plain(text):
    """A markdown text as the page shows it: links their text, no code or bold marks."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return text.replace("`", "").replace("**", "")


def squeezed(text):
    return " ".join(text.split())


for name in sorted(os.listdir(man1)):
    path = os.path.join(man1, name)
    if not name.endswith(".1.gz") or os.path.islink(path):
        continue
    count += 1
    shown = subprocess.run(["man", "-l", path], env=env, capture_output=True)
    if shown.returncode or shown.stderr or not shown.stdout.strip():
        faults.append(f"{name}: man -l failed or complained: {shown.stderr.decode(errors='replace')}")
        continue
    page = shown.stdout.decode()
    lines = {squeezed(line) for line in page.splitlines()}
    words = name[: -len(".1.gz")].split("-")[1:]
    helped = subprocess.run([qv, *words, "--help-md"], env=env, capture_output=True, timeout=60)
    help_lines = [l for l in helped.stdout.decode().splitlines() if not l.lstrip().startswith("<!--")]
    missing = sorted({c for l in help_lines for c in l if ord(c) > 127} - set(page))
    if missing:
        faults.append(f"{name}: symbols of the help missing: {' '.join(missing)}")
    if "???" in page:
        faults.append(f"{name}: '???' where the help has a symbol")
    expected, fenced, options_part = [], False, True  # the parser's sections end with the global options
    for line in help_lines:
        if line.startswith("```"):
            fenced = not fenced
        elif fenced:
            if line.strip():
                expected.append(("example line", squeezed(line)))
        elif m := re.match(r"^(##?) (.*)$", line):
            expected.append(("heading", plain(m.group(2)).upper()))
        elif m := re.match(r"^### (.*)$", line):
            expected.append(("heading", plain(m.group(1))))
        elif options_part and (m := re.match(r"^([A-Z][A-Za-z ]*):$", line)):
            expected.append(("section", m.group(1).upper()))
            options_part = m.group(1) != "Global Options"
    for kind, text in expected:
        if text not in lines:
            faults.append(f"{name}: {kind} not on a line of its own: {text}")
    for m in re.finditer(r"^(\d+)\. (\S+)", "\n".join(help_lines), re.M):
        start = f"{m.group(1)}. {plain(m.group(2))}"
        if not any(line.startswith(start) for line in lines):
            faults.append(f"{name}: numbered step does not start a line: {start}")
if faults:
    sys.exit("\n".join(faults))
print(count)
PY
)" || fail "the manual pages do not carry the help"
MANWIDTH=80 man -l "$usr/share/man/man1/qv-step-commit.1.gz" | grep -q '^SYNOPSIS' || fail "qv-step-commit.1 has no synopsis"

# The completion files, where the package puts them, complete on the first Tab of a session
# in each shell, started without a start-up file of its own: zsh with the directory on fpath
# and compinit, bash with bash-completion (which finds the file through XDG_DATA_DIRS), fish
# with its vendor directory under XDG_DATA_DIRS.
# A tmux server of its own for each shell (one just told to end may still hold its socket).
tmux_in() { tmux -S "$sockets/tmux-$sessions.sock" "$@"; }
tmux_screen() { tmux_in capture-pane -p -t tab; }
# Waits (bounded) until the screen holds a line that grep's arguments match.
tmux_shows() {
  local deadline=$((SECONDS + 60))
  until tmux_screen | grep -q "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
sessions=0
first_tab() {  # SHELL-COMMAND SET-UP-LINE READY-LINE (which prints READY2)
  sessions=$((sessions + 1))
  tmux_in -f /dev/null new-session -d -s tab -x 150 -y 30 env PATH="$usr/bin:$PATH" XDG_DATA_DIRS="$usr/share" $1
  tmux_shows '[^[:space:]]' || fail "$1 showed no prompt"
  tmux_in send-keys -t tab -l "$2; $3"
  tmux_in send-keys -t tab Enter
  tmux_shows -F READY2 || { tmux_screen; fail "$1 did not load its completions"; }
  tmux_in send-keys -t tab -l "qv rem"
  tmux_in send-keys -t tab Tab
  tmux_shows -F "qv remove" || { tmux_screen; fail "$1 did not complete qv rem on the first Tab"; }
  tmux_in kill-server
}
cd "$tmp/repo"
first_tab "zsh -f" "fpath=($usr/share/zsh/vendor-completions \$fpath); autoload -U compinit && compinit -u -D" 'print READY$((1+1))'
[ -f /usr/share/bash-completion/bash_completion ] || fail "bash-completion is not installed (scripts/packages.txt)"
first_tab "bash --norc --noprofile" "source /usr/share/bash-completion/bash_completion" 'echo READY$((1+1))'
first_tab "fish" "true" 'echo READY(math 1+1)'
cd "$root"

echo "package test passed: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB, $pages manual pages, Depends: $(field Depends)"
