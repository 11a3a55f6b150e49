#!/usr/bin/env bash
# Times .ci/run as CI runs it on the smallest machine it may get: a fresh clone of a commit in a
# scratch directory with a copy of ../shared beside it without write bits, a new empty HOME (no
# provisioned git, an empty compiler cache), CI=true, no standard input, pinned to two CPUs.
# Prints each phase's time as setup.sh and test.sh report it, and the whole run's; the log and
# the clone stay in the scratch directory (removed with --clean).
#
# Usage: scripts/ci-time.sh [--cpus LIST] [--clean] [REV]   (REV defaults to HEAD)
# The packages of scripts/packages.txt are installed once per machine, so on a machine that
# has them their install is not in the figure: a new machine adds it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

cpus=0,1
clean=0
rev=HEAD
while [ $# -gt 0 ]; do
  case "$1" in
    --cpus) cpus="$2"; shift 2 ;;
    --clean) clean=1; shift ;;
    -*) echo "usage: scripts/ci-time.sh [--cpus LIST] [--clean] [REV]" >&2; exit 2 ;;
    *) rev="$1"; shift ;;
  esac
done

work="$(mktemp -d "${TMPDIR:-/tmp}/qv-ci-time.XXXXXX")"
mkdir -p "$work/home"
git clone -q --no-local "$QV_ROOT" "$work/repo"
git -C "$work/repo" checkout -q --detach "$(git -C "$QV_ROOT" rev-parse "$rev")"
if [ -d "$QV_ROOT/../shared" ]; then
  cp -r "$QV_ROOT/../shared" "$work/shared"
  chmod -R a-w "$work/shared"
fi

log="$work/ci.log"
echo "ci-time: $(git -C "$work/repo" log -1 --format='%h %s') on CPUs $cpus, log in $log"
started=$SECONDS
status=0
# The machine's environment, with a home of its own and nothing of this checkout's build set-up.
(
  cd "$work/repo"
  unset CCACHE_DIR CCACHE_BASEDIR CCACHE_NOHASHDIR CCACHE_SLOPPINESS XDG_CACHE_HOME XDG_CONFIG_HOME \
        XDG_STATE_HOME QV_JOBS QV_TEST_SEED
  exec env HOME="$work/home" CI=true taskset -c "$cpus" bash .ci/run </dev/null >"$log" 2>&1
) || status=$?
elapsed=$(( SECONDS - started ))

grep -E '^(setup|test): .* in [0-9]+ s$' "$log" || true
echo "ci-time: .ci/run exited $status after $elapsed s ($(( elapsed / 60 )) min $(( elapsed % 60 )) s)"
[ "$status" -eq 0 ] || tail -n 40 "$log"
if [ "$clean" -eq 1 ]; then chmod -R u+w "$work"; rm -rf "$work"; fi
exit "$status"
