#!/usr/bin/env bash
# The Debian package of scripts/package.sh: lintian finds no error in it; unpacked into a
# scratch root, its qv shows its version and creates, lists and removes a worktree in a
# temporary repository; every manual page renders; the completion files are in the places the
# shells read; the control fields say what the package needs.
# Usage: package_test.sh QV_<VERSION>_<ARCH>.DEB
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/common.sh"
deb="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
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

# Every manual page renders without a complaint from man or groff.
pages=0
for page in "$usr"/share/man/man1/*.1.gz; do
  MANWIDTH=80 man -l "$page" >"$tmp/page" 2>"$tmp/page.err" || { cat "$tmp/page.err"; fail "man -l $(basename "$page") failed"; }
  [ -s "$tmp/page" ] && [ ! -s "$tmp/page.err" ] || { cat "$tmp/page.err"; fail "$(basename "$page") rendered with complaints or empty"; }
  pages=$((pages + 1))
done
grep -q 'SYNOPSIS\|Usage' <(MANWIDTH=80 man -l "$usr/share/man/man1/qv-step-commit.1.gz") || fail "qv-step-commit.1 has no usage"
echo "package test passed: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB, $pages manual pages, Depends: $(field Depends)"
