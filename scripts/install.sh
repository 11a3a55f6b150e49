#!/usr/bin/env bash
# Links the built qv and git-qv into PREFIX/bin (PREFIX defaults to ~/.local), where a login
# shell finds them. When the git found on PATH is older than qv needs, the git that setup.sh
# provisioned is linked there too; when it is new enough, nothing of git is linked (and links
# an earlier run made are taken away). The system's git is never changed. Safe to rerun.
#
# QV_BUILD_DIR names the build whose program is linked (default build/release).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

prefix="${PREFIX:-$HOME/.local}"
bin="$prefix/bin"
build="${QV_BUILD_DIR:-$QV_ROOT/build/release}"
[ -x "$build/qv" ] || { echo "install: no qv in $build; build it first (./setup.sh)" >&2; exit 1; }
build="$(cd "$build" && pwd)"
mkdir -p "$bin"

# Replaces a link of ours; never a file or a link that someone else put there.
link() { # link TARGET NAME
  local name="$bin/$2"
  if [ -e "$name" ] || [ -L "$name" ]; then
    if [ ! -L "$name" ]; then
      echo "install: $name exists and is not a link; left as it is" >&2
      return 1
    fi
  fi
  ln -sfn "$1" "$name"
}

link "$build/qv" qv
link "$build/qv" git-qv
echo "install: qv and git-qv linked into $bin"

# The first git on PATH that is not one of our own links.
system_git() {
  local dir
  local IFS=:
  for dir in $PATH; do
    [ -n "$dir" ] || continue
    [ "$(cd "$dir" 2>/dev/null && pwd -P)" = "$(cd "$bin" && pwd -P)" ] && continue
    if [ -x "$dir/git" ] && [ ! -d "$dir/git" ]; then echo "$dir/git"; return; fi
  done
}

# Links in PREFIX/bin that point into the provisioned git.
our_git_links() {
  local name
  for name in "$bin"/*; do
    [ -L "$name" ] || continue
    case "$(readlink "$name")" in "$QV_DEPS_DIR"/git-*) echo "$name" ;; esac
  done
}

found="$(system_git)"
found_version=""
[ -n "$found" ] && found_version="$(git_version_of "$found")"
if [ -n "$found_version" ] && version_at_least "$found_version" "$QV_MIN_GIT"; then
  stale="$(our_git_links)"
  if [ -n "$stale" ]; then
    # shellcheck disable=SC2086
    rm -f $stale
    echo "install: the git on PATH ($found_version) is new enough; removed the git links of an earlier run"
  fi
else
  provisioned=""
  for dir in "$QV_DEPS_DIR"/git-[0-9]*/bin; do
    [ -x "$dir/git" ] && version_at_least "$(git_version_of "$dir/git")" "$QV_MIN_GIT" && provisioned="$dir"
  done
  [ -n "$provisioned" ] || { echo "install: no git >= $QV_MIN_GIT provisioned; run ./setup.sh" >&2; exit 1; }
  linked=()
  for program in "$provisioned"/*; do
    [ -x "$program" ] || continue
    link "$program" "$(basename "$program")" && linked+=("$bin/$(basename "$program")")
  done
  echo "install: the git on PATH is ${found_version:-missing}, older than $QV_MIN_GIT; linked git $(git_version_of "$provisioned/git") into $bin (undo: rm ${linked[*]})"
fi

case ":$PATH:" in
  *":$bin:"*) ;;
  *) echo "install: $bin is not on PATH; add it with: echo 'export PATH=\"$bin:\$PATH\"' >> ~/.profile" ;;
esac
