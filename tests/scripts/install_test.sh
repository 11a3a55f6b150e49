#!/usr/bin/env bash
# The install step of setup.sh into a temporary PREFIX: with an old git on PATH it links the
# provisioned git beside qv, and `qv list` works from a shell whose PATH starts there; with a
# new-enough git on PATH nothing of git is linked.
# Usage: install_test.sh <directory holding the built qv>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/common.sh"
build="$1"
# The last git setup.sh provisioned; a machine whose own git is new enough has none, and the
# linking this test is about cannot happen there.
provisioned=""
for d in "$QV_DEPS_DIR"/git-[0-9]*/bin; do
  if [ -x "$d/git" ]; then provisioned="$d"; fi
done
if [ -z "$provisioned" ]; then echo "install test: no git provisioned in $QV_DEPS_DIR; skipped"; exit 77; fi

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A git that says it is VERSION and otherwise runs the provisioned one.
stub_git() { # stub_git DIR VERSION
  mkdir -p "$1"
  cat >"$1/git" <<STUB
#!/bin/sh
case "\$1" in version|--version) echo "git version $2"; exit 0 ;; esac
exec "$provisioned/git" "\$@"
STUB
  chmod +x "$1/git"
}

base_path="/usr/bin:/bin"
# The caller's record of repositories, which the runs of qv here must not touch.
callers_record="${XDG_STATE_HOME:-$HOME/.local/state}/quorvel/repositories"
# The provisioned git stays where it is while HOME and every other home move.
export XDG_CACHE_HOME="$(dirname "$QV_DEPS_DIR")" HOME="$tmp/home" XDG_CONFIG_HOME="$tmp/home/.config" \
  XDG_STATE_HOME="$tmp/home/.local/state" XDG_DATA_HOME="$tmp/home/.local/share" GIT_CONFIG_NOSYSTEM=1
mkdir -p "$HOME"
git_id=(-c user.name=t -c user.email=t@example.com)

# An old git on PATH: the provisioned git is linked beside qv.
stub_git "$tmp/old" 2.39.0
PATH="$tmp/old:$base_path" PREFIX="$tmp/prefix" QV_BUILD_DIR="$build" "$root/scripts/install.sh" \
  >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "install with an old git failed"; }
[ -L "$tmp/prefix/bin/qv" ] && [ -L "$tmp/prefix/bin/git-qv" ] || fail "qv is not linked"
[ "$(readlink "$tmp/prefix/bin/git")" = "$provisioned/git" ] || fail "the provisioned git is not linked"
grep -q "older than $QV_MIN_GIT" "$tmp/out" || fail "the install does not say it linked git"
grep -q "undo: rm " "$tmp/out" || fail "the install does not say how to undo the git links"
grep -q "is not on PATH" "$tmp/out" || fail "the install does not say how to put its directory on PATH"
"$tmp/prefix/bin/git" init -q "$tmp/repo"
"$tmp/prefix/bin/git" -C "$tmp/repo" "${git_id[@]}" commit -q --allow-empty -m init
out="$(cd "$tmp/repo" && PATH="$tmp/prefix/bin:$tmp/old:$base_path" bash -c 'qv list' 2>&1)" \
  || { echo "$out"; fail "qv list failed with the linked git"; }
case "$out" in *"Showing 1 worktree"*) ;; *) echo "$out"; fail "qv list did not list the worktree" ;; esac

# A new-enough git on PATH: nothing of git is linked, and the earlier links go.
stub_git "$tmp/new" 2.50.0
PATH="$tmp/new:$base_path" PREFIX="$tmp/prefix" QV_BUILD_DIR="$build" "$root/scripts/install.sh" \
  >"$tmp/out" 2>&1 || { cat "$tmp/out"; fail "install with a new git failed"; }
[ ! -e "$tmp/prefix/bin/git" ] && [ ! -L "$tmp/prefix/bin/git" ] || fail "git is linked although the system git is new enough"
[ -L "$tmp/prefix/bin/qv" ] || fail "qv is not linked"
out="$(cd "$tmp/repo" && PATH="$tmp/prefix/bin:$tmp/new:$base_path" bash -c 'qv list' 2>&1)" \
  || { echo "$out"; fail "qv list failed with the system git"; }

# A file of the user's own at the place of a link is never replaced.
rm "$tmp/prefix/bin/qv"; echo mine >"$tmp/prefix/bin/qv"
PATH="$tmp/new:$base_path" PREFIX="$tmp/prefix" QV_BUILD_DIR="$build" "$root/scripts/install.sh" >"$tmp/out" 2>&1 || true
[ "$(cat "$tmp/prefix/bin/qv")" = mine ] || fail "the user's own file was replaced"
! grep -qF "$tmp" "$callers_record" 2>/dev/null || fail "the caller's record of repositories names the test's repository"
echo "install test passed"
