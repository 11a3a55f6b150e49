#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine: the packages, a git new enough for qv, the newest git
# Debian offers (for a second run of the worktree tests), the bash grammar's sources and a
# release build of qv, then links qv (and, when the git on PATH is too
# old, the provisioned git) into ~/.local/bin, or PREFIX/bin. A second run does only what is
# missing.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
cd "$QV_ROOT"

install_packages() {
  local missing=() p
  while read -r p; do
    case "$p" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done < scripts/packages.txt
  if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  # npm fetches the bash grammar; a machine with its own Node.js keeps it.
  if ! command -v npm >/dev/null 2>&1; then
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends nodejs npm
  fi
}

# A deb-src entry for one suite of this machine's Debian mirror (no binary package of it is
# ever installed), and apt's lists read anew once it is there.
debian_source_entry() { # debian_source_entry SUITE
  local mirror; mirror="$(debian_mirror)"
  [ -n "$mirror" ] || { echo "cannot tell this machine's Debian mirror"; return 1; }
  local list="/etc/apt/sources.list.d/qv-$1-src.sources"
  if [ ! -f "$list" ]; then
    as_root tee "$list" >/dev/null <<SRC
Types: deb-src
URIs: $mirror
Suites: $1
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  fi
  as_root apt-get update -qq >&2 || { echo "apt-get update failed"; return 1; }
}

# Builds git from Debian's source package of SUITE into $QV_DEPS_DIR/<PREFIX><version>;
# prints the directory's bin. On failure prints why and returns 1 (the build log's tail on
# standard error).
build_debian_git() { # build_debian_git SUITE PREFIX
  debian_source_entry "$1" || return 1
  local work; work="$(mktemp -d)"
  if ! (cd "$work" && apt-get source -qq --only-source "git/$1" >/dev/null 2>"$work/source.log"); then
    echo "apt-get source git/$1 failed: $(tail -n 1 "$work/source.log")"
    rm -rf "$work"
    return 1
  fi
  local src; src="$(find "$work" -maxdepth 1 -type d -name 'git-[0-9]*' | head -n1)"
  [ -n "$src" ] || { rm -rf "$work"; echo "git source package of $1 not found"; return 1; }
  local version; version="$(basename "$src" | sed 's/^git-//')"
  local dest="$QV_DEPS_DIR/$2$version"
  # No debug information: less to compile, and nobody debugs this git. Its Rust part is optional
  # (for now) and left out: a cargo on PATH may have no toolchain chosen for this user.
  echo "setup: building git $version ($1) into $dest" >&2
  if ! make -C "$src" -j"$(qv_jobs)" prefix="$dest" CFLAGS="-O2" NO_TCLTK=1 NO_GETTEXT=1 NO_PERL=1 NO_PYTHON=1 \
       INSTALL_SYMLINKS=1 NO_RUST=1 all install >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log" >&2
    rm -rf "$work" "$dest"
    echo "git $version ($1) did not build"
    return 1
  fi
  rm -rf "$work"
  echo "$dest/bin"
}

# git >= 2.43 from Debian's source package of a newer release, built once per machine into
# the cache directory. The system's git is left as it is.
provide_git() {
  local have; have="$(qv_git_bin_dir)"
  if [ -n "$have" ]; then echo "setup: git $(git_version_of "$have/git") at $have"; return; fi
  local built
  built="$(build_debian_git trixie git-)" || { echo "setup: $built" >&2; exit 1; }
  echo "setup: git $(git_version_of "$built/git") at $built"
}

# The newest git Debian offers (its development suite), built the same way once per machine
# into the cache directory as git-newest-<version>: test.sh runs the worktree tables under it
# too. Where it cannot be had, setup says why, leaves the reason for test.sh (which skips
# those runs with it) and goes on.
provide_newest_git() {
  local have; have="$(qv_newest_git_bin_dir)"
  if [ -n "$have" ]; then
    rm -f "$QV_NEWEST_GIT_MISSING"
    echo "setup: newest git $(git_version_of "$have/git") at $have"
    return
  fi
  local built
  if built="$(build_debian_git "$QV_NEWEST_GIT_SUITE" git-newest-)"; then
    rm -f "$QV_NEWEST_GIT_MISSING"
    echo "setup: newest git $(git_version_of "$built/git") at $built"
  else
    mkdir -p "$QV_DEPS_DIR"
    echo "$built" >"$QV_NEWEST_GIT_MISSING"
    echo "setup: the newest git cannot be had ($built); test.sh skips its runs under it" >&2
  fi
}

# The bash grammar's generated C sources, from the npm registry, into .deps/ (not committed).
provide_bash_grammar() {
  local dir="$QV_TREE_SITTER_BASH_DIR"
  [ -f "$dir/src/parser.c" ] && return
  local work; work="$(mktemp -d)"
  (cd "$work" && npm pack --silent "tree-sitter-bash@$QV_TREE_SITTER_BASH_VERSION" >/dev/null)
  tar -xzf "$work"/tree-sitter-bash-*.tgz -C "$work"
  grep -q '#define LANGUAGE_VERSION 14' "$work/package/src/parser.c" \
    || { echo "setup: tree-sitter-bash $QV_TREE_SITTER_BASH_VERSION is not grammar ABI 14" >&2; exit 1; }
  mkdir -p "$dir"
  cp -r "$work/package/src" "$dir/src"
  [ -d "$work/package/queries" ] && cp -r "$work/package/queries" "$dir/queries"
  rm -rf "$work"
}

# nushell's own binary from its npm package, for the wrapper tests; nothing else uses it.
provide_nushell() {
  [ -x "$QV_NUSHELL_DIR/bin/nu" ] && return
  local work; work="$(mktemp -d)"
  (cd "$work" && npm pack --silent "@nushell/linux-x64@$QV_NUSHELL_VERSION" >/dev/null)
  mkdir -p "$QV_NUSHELL_DIR"
  tar -xzf "$work"/nushell-linux-x64-*.tgz -C "$QV_NUSHELL_DIR" --strip-components=1
  rm -rf "$work"
}

# TypeScript's compiler from its npm package, for the agent plug-in tests; nothing else uses it.
provide_typescript() {
  [ -f "$QV_TYPESCRIPT_DIR/lib/typescript.js" ] && return
  local work; work="$(mktemp -d)"
  (cd "$work" && npm pack --silent "typescript@$QV_TYPESCRIPT_VERSION" >/dev/null)
  mkdir -p "$QV_TYPESCRIPT_DIR"
  tar -xzf "$work"/typescript-*.tgz -C "$QV_TYPESCRIPT_DIR" --strip-components=1
  rm -rf "$work"
}

# The program and what `cmake --install` installs beside it (manual pages, completion files):
# the benchmarks are configured beside them and built on demand
# (`cmake --build build/release --target qv_benchmarks`).
build_release() {
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_BENCH=ON -DQV_BUILD_TESTS=OFF >/dev/null
  cmake --build build/release -j"$(qv_jobs)" --target qv qv_install_extras
}

# How long each step took, for keeping set-up (and CI) fast.
timed() { local started=$SECONDS; "$@"; echo "setup: $1 in $(( SECONDS - started )) s"; }
# On CI the tests come first: the optimised build goes on in the background at the lowest
# priority, on the CPU that git's build and the tests leave idle, and test.sh waits for it
# (build/release.lock) before it packages the program. Its output is in build/release.log.
# The links are made once git is there (build/release.git-ready), for install.sh links it too.
release_in_background() {
  mkdir -p build
  rm -f build/release.status build/release.git-ready
  exec 9>build/release.lock
  flock 9
  local setup_pid=$$
  (
    renice -n 19 -p "$BASHPID" >/dev/null
    status=0
    timed build_release </dev/null >build/release.log 2>&1 || status=$?
    while [ "$status" -eq 0 ] && [ ! -e build/release.git-ready ]; do
      kill -0 "$setup_pid" 2>/dev/null || { echo "setup: ended before git was there" >>build/release.log; status=1; }
      sleep 1
    done
    [ "$status" -ne 0 ] || "$QV_ROOT/scripts/install.sh" </dev/null >>build/release.log 2>&1 || status=$?
    echo "$status" >build/release.status
  ) &
  exec 9>&-
  echo "setup: the release build goes on in the background (build/release.log)"
}

timed install_packages
timed provide_bash_grammar
[ "${CI:-}" = true ] && release_in_background
timed provide_git
[ "${CI:-}" = true ] && touch build/release.git-ready
timed provide_newest_git
timed provide_nushell
timed provide_typescript
if [ "${CI:-}" != true ]; then
  timed build_release
  "$QV_ROOT/scripts/install.sh"
fi
