# Shared by setup.sh and test.sh; sourced, not run.
QV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
QV_DEPS_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/qv-deps"
QV_MIN_GIT="2.43.0"
QV_TREE_SITTER_BASH_VERSION="0.21.0"
QV_TREE_SITTER_BASH_DIR="$QV_ROOT/.deps/tree-sitter-bash-$QV_TREE_SITTER_BASH_VERSION"
# nushell for the wrapper tests: the binary its npm package ships, kept in the cache directory.
QV_NUSHELL_VERSION="0.115.1"
QV_NUSHELL_DIR="$QV_DEPS_DIR/nushell-$QV_NUSHELL_VERSION"
# TypeScript's compiler, for the agent plug-in tests only (they strip the types and run the
# plug-in texts under node); kept in the cache directory.
QV_TYPESCRIPT_VERSION="5.9.3"
QV_TYPESCRIPT_DIR="$QV_DEPS_DIR/typescript-$QV_TYPESCRIPT_VERSION"

version_at_least() { # version_at_least HAVE WANT
  [ "$(printf '%s\n%s\n' "$2" "$1" | sort -V | head -n1)" = "$2" ]
}

git_version_of() { "$1" version 2>/dev/null | sed -n 's/^git version \([0-9][0-9.]*\).*/\1/p' | sed 's/\.$//'; }

# Prints the directory holding a git >= QV_MIN_GIT: the provisioned one when present,
# else the one already on PATH when it is new enough. Prints nothing when there is none.
# The newest git (below) is never the provisioned one.
qv_git_bin_dir() {
  local d
  for d in "$QV_DEPS_DIR"/git-[0-9]*/bin; do
    [ -x "$d/git" ] || continue
    if version_at_least "$(git_version_of "$d/git")" "$QV_MIN_GIT"; then echo "$d"; return; fi
  done
  if command -v git >/dev/null 2>&1 && version_at_least "$(git_version_of git)" "$QV_MIN_GIT"; then
    dirname "$(command -v git)"
  fi
}

# The newest git Debian offers (its development suite), which setup.sh builds beside the
# provisioned one and test.sh runs the worktree tables under a second time; where setup could
# not build it, QV_NEWEST_GIT_MISSING holds why.
QV_NEWEST_GIT_SUITE="sid"
QV_NEWEST_GIT_MISSING="$QV_DEPS_DIR/git-newest.missing"

# Prints the directory holding the newest git setup.sh built (the highest version when there
# are several); nothing when there is none.
qv_newest_git_bin_dir() {
  local d best="" best_version="" v
  for d in "$QV_DEPS_DIR"/git-newest-*/bin; do
    [ -x "$d/git" ] || continue
    v="$(git_version_of "$d/git")"
    [ -n "$v" ] || continue
    if [ -z "$best" ] || version_at_least "$v" "$best_version"; then best="$d"; best_version="$v"; fi
  done
  [ -z "$best" ] || echo "$best"
}

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

# The mirror this machine already uses for Debian, read from its apt sources.
debian_mirror() {
  local f uri
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    uri=$(awk '/^URIs:/ {print $2; exit}' "$f")
    case "$uri" in *debian-security*|'') ;; *debian*) echo "$uri"; return ;; esac
  done
  awk '$1=="deb" && $2 !~ /security/ && $2 ~ /debian/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null
}

# Compiled objects are shared by every checkout of the tree on this machine: the compiler cache
# hashes the paths below the checkout relative to the build directory, not as absolute paths.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$QV_ROOT}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"

# QV_JOBS caps the parallel jobs on a shared machine; the default is every core.
qv_jobs() { echo "${QV_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }
