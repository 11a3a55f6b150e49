#!/usr/bin/env bash
# The description `qv --version` shows, over temporary repositories: no tag reachable names the
# package version, the commit count and the commit; a tag keeps git's own form; a change not
# yet committed adds "-dirty"; a folder that is not the top of its checkout has none.
# Usage: describe_sources_test.sh <cmake>
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cmake="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export GIT_CONFIG_NOSYSTEM=1 HOME="$tmp" GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@example.com \
  GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@example.com
describe() { "$cmake" -DDIR="$1" -DVERSION=1.2.3 -P "$root/cmake/describe_sources.cmake" 2>&1; }
expect() { # expect WHAT GOT WANTED
  [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"
}

repo="$tmp/repo"
git init -q "$repo"
for n in 1 2 3; do git -C "$repo" commit -q --allow-empty -m "c$n"; done
id="$(git -C "$repo" rev-parse --short HEAD)"
expect "no tag" "$(describe "$repo")" "v1.2.3-3-g$id"
echo change >"$repo/file" && git -C "$repo" add file
expect "no tag, a change" "$(describe "$repo")" "v1.2.3-3-g$id-dirty"
git -C "$repo" commit -q -m c4
git -C "$repo" tag -a -m release v1.2.4 HEAD~1
id="$(git -C "$repo" rev-parse --short HEAD)"
expect "a tag behind" "$(describe "$repo")" "v1.2.4-1-g$id"
git -C "$repo" tag -a -m release v1.2.5
expect "on a tag" "$(describe "$repo")" "v1.2.5"
mkdir "$repo/sub"
expect "below the top" "$(describe "$repo/sub")" ""
expect "no checkout" "$(describe "$tmp")" ""
echo "describe test passed"
