#!/usr/bin/env bash
# Builds qv with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test: each
# case on its own through ctest and, beside it, each test binary whole in a shuffled order and
# the worktree-layout, removal, staging and recovery suites whole under the newest git; then
# each fuzz target (libFuzzer) for a short bounded time on its seeds; then the Debian package of
# the release build and its check. The sources are compiled once for all that is only tested,
# by clang (libFuzzer is clang's), in one tree: build/test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
cd "$QV_ROOT"
# How long each phase took, for keeping the whole run fast.
phase_started=$SECONDS
phase_done() { echo "test: $1 in $(( SECONDS - phase_started )) s"; phase_started=$SECONDS; }
python3 scripts/check-layers.py
git_dir="$(qv_git_bin_dir)"
[ -n "$git_dir" ] || { echo "test: no git >= $QV_MIN_GIT; run ./setup.sh first" >&2; exit 1; }
export PATH="$git_dir:$PATH"
# The worktree-layout, removal, staging and recovery tables run a second time, whole, under the
# newest git Debian offers (setup.sh builds it), which writes what today's users' gits write.
newest_dir="$(qv_newest_git_bin_dir)"
newest_skipped=""
if [ -z "$newest_dir" ]; then
  newest_skipped="$(cat "$QV_NEWEST_GIT_MISSING" 2>/dev/null || echo "none in $QV_DEPS_DIR; ./setup.sh builds it")"
elif [ "$(git_version_of "$newest_dir/git")" = "$(git_version_of "$git_dir/git")" ]; then
  newest_skipped="it is git $(git_version_of "$git_dir/git"), which runs every test already"
  newest_dir=""
fi
# The wrapper tests run nushell only when setup.sh provided it (they say so when skipped).
[ -x "$QV_NUSHELL_DIR/bin/nu" ] && export QV_TEST_NU="$QV_NUSHELL_DIR/bin/nu"
# A tree configured by another compiler is configured anew.
if [ -f build/test/CMakeCache.txt ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++$' build/test/CMakeCache.txt; then
  rm -rf build/test/CMakeCache.txt build/test/CMakeFiles
fi
CC=clang CXX=clang++ cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON \
  -DQV_BUILD_FUZZ=ON >/dev/null
cmake --build build/test -j"$(qv_jobs)"
phase_done "sanitizer build"
# Undefined behaviour traps (SIGILL); AddressSanitizer reports the trap with its stack.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:handle_sigill=1"
export LSAN_OPTIONS="suppressions=$QV_ROOT/scripts/leak-suppressions.txt:print_suppressions=0"
# The tests' repositories and homes go in memory where the machine has a tmpfs: they make and
# remove hundreds of thousands of files, and on a virtual disk each close and unlink can cost a
# millisecond (eight times the whole run of some suites). QV_TEST_TMPDIR names another place.
scratch_parent="${QV_TEST_TMPDIR:-}"
if [ -z "$scratch_parent" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  scratch_parent=/dev/shm
fi
if [ -n "$scratch_parent" ]; then
  TMPDIR="$(mktemp -d "$scratch_parent/qv-test.XXXXXX")"
  export TMPDIR
  trap 'rm -rf "$TMPDIR"' EXIT
fi

# The gtest filter of the suites the given sources define (a TEST_P suite under any
# instantiation's prefix) and of the cases named for relative worktree links.
suites_filter() {
  local sources=() f
  for f in "$@"; do [ -f "$f" ] && sources+=("$f"); done
  { [ ${#sources[@]} -eq 0 ] || grep -ohE '^(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\([[:space:]]*[A-Za-z0-9_]+' "${sources[@]}" \
      | sed -E 's/^[A-Z_]+\([[:space:]]*//' | sort -u | sed 's|.*|&.*:*/&.*|'
    echo '*RelativeLink*:*RelativeWorktree*'
  } | paste -sd: -
}
e2e_sources=(tests/e2e/{removal,removal_losses,remove,interrupted_removal,nested_worktree_staging}_test.cpp
             tests/e2e/{merge_recovery_edits,merge_lock_holders,prune,prune_removability,relocate,step_promote}_test.cpp
             tests/e2e/*relative*_test.cpp tests/e2e/*layout*_test.cpp)
integration_sources=(tests/integration/git/removal_trash_test.cpp tests/integration/git/repository/worktree_listing_test.cpp
                     tests/integration/commands/{picker_removal,plain_branch_removal}_test.cpp
                     tests/integration/*/*relative*_test.cpp tests/integration/*/*layout*_test.cpp)

# No case may rely on running in a process of its own: each binary whole, shuffled. The whole
# runs go side by side with ctest: the end-to-end binary whole is one long chain of cases, so
# begun first it overlaps the rest instead of following it. Each runs in a session of its own
# (no terminal: nothing reads the caller's), bounded in time (QV_TEST_WHOLE_TIMEOUT seconds, an
# hour by default), so that a hang fails and its whole process group can be stopped.
seed="${QV_TEST_SEED:-$(( RANDOM % 99999 + 1 ))}"
whole_limit="${QV_TEST_WHOLE_TIMEOUT:-3600}"
pids=()
whole_run() { # whole_run LOG BINARY ARGUMENTS...
  local log="$1"; shift
  setsid timeout -k 30 "$whole_limit" "$@" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 \
    </dev/null >"$log" 2>&1 &
  pids+=("$!:$log")
}
# Ends each run's whole process group (the run's own session) and waits until none of it is
# left, so that nothing writes into the scratch while it is removed.
stop_whole_runs() {
  local entry group tries
  for entry in "${pids[@]}"; do kill -TERM -- "-${entry%%:*}" 2>/dev/null || true; done
  for entry in "${pids[@]}"; do
    group="${entry%%:*}"
    wait "$group" 2>/dev/null || true   # timeout ends its program within its kill-after
    tries=0
    while kill -0 -- "-$group" 2>/dev/null; do
      tries=$(( tries + 1 ))
      [ "$tries" -ne 50 ] || kill -KILL -- "-$group" 2>/dev/null || true
      [ "$tries" -lt 100 ] || { echo "test: processes of group $group outlive SIGKILL" >&2; break; }
      sleep 0.1
    done
  done
}
trap 'stop_whole_runs; [ -z "$scratch_parent" ] || rm -rf "$TMPDIR"' EXIT
if [ -n "$newest_dir" ]; then
  newest_version="$(git_version_of "$newest_dir/git")"
  for kind in e2e integration; do
    binary="build/test/tests/qv_${kind}_tests"
    sources_var="${kind}_sources[@]"
    echo "test: $(basename "$binary") run whole under git $newest_version, its worktree tables only"
    whole_run "$binary.newest-git.log" env PATH="$newest_dir:$PATH" "$binary" \
      --gtest_filter="$(suites_filter "${!sources_var}")"
  done
else
  echo "test: the worktree tables do not run under the newest git: $newest_skipped"
fi
for binary in build/test/tests/qv_e2e_tests build/test/tests/qv_integration_tests build/test/tests/qv_unit_tests; do
  echo "test: $(basename "$binary") run whole, shuffled (QV_TEST_SEED=$seed to repeat)"
  whole_run "$binary.whole.log" "$binary"
done
# One ctest slot fewer than usual: the end-to-end chain holds one all along.
ctest_jobs=$(( $(qv_jobs) * 2 - 1 ))
ctest --test-dir build/test --output-on-failure -j"$ctest_jobs" "$@"
phase_done "ctest"
whole_failed=0
for entry in "${pids[@]}"; do
  log="${entry#*:}"
  rc=0
  wait "${entry%%:*}" || rc=$?
  run="$(basename "$log" .log)"
  if [ "$rc" -eq 0 ]; then
    tail -n 2 "$log" | sed "s/^/$run: /"
  else
    cat "$log" >&2
    [ "$rc" -ne 124 ] && [ "$rc" -ne 137 ] || echo "test: $run still ran after $whole_limit s; stopped" >&2
    echo "test: $run failed (QV_TEST_SEED=$seed)" >&2
    whole_failed=1
  fi
done
pids=()
if [ -n "$scratch_parent" ]; then trap 'rm -rf "$TMPDIR"' EXIT; else trap - EXIT; fi
[ "$whole_failed" -eq 0 ] || exit 1
phase_done "the rest of the whole runs"

# Each target for a bounded time, side by side.
fuzz_one() {
  local fuzzer="$1" name corpus log
  name="$(basename "$fuzzer" _fuzz)"
  corpus="build/test/fuzz/corpus/$name"   # what this machine's runs found, kept between runs
  mkdir -p "$corpus" build/test/fuzz/artifacts
  local seeds=()
  [ -d "tests/data/$name" ] && seeds+=("tests/data/$name")
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  log="build/test/fuzz/$name.log"
  if ! "$fuzzer" -max_total_time=15 -max_len=4096 -timeout=20 -artifact_prefix=build/test/fuzz/artifacts/ \
       "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "test: fuzz target $name failed; the input is in build/test/fuzz/artifacts/" >&2
    return 1
  fi
  echo "test: fuzz $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log")"
}
pids=()
for fuzzer in build/test/fuzz/*_fuzz; do
  fuzz_one "$fuzzer" &
  pids+=("$!")
done
fuzz_failed=0
for pid in "${pids[@]}"; do wait "$pid" || fuzz_failed=1; done
[ "$fuzz_failed" -eq 0 ] || exit 1
phase_done "fuzz runs"

# The Debian package from the release build setup.sh made (on CI it goes on beside the tests:
# wait for it here), and its check.
if [ -f build/release.lock ]; then
  flock -w 3600 build/release.lock true
  if [ "$(cat build/release.status 2>/dev/null)" != 0 ]; then
    tail -n 60 build/release.log >&2 || true
    echo "test: the release build setup.sh began did not succeed (build/release.log)" >&2
    exit 1
  fi
  grep '^setup: build_release in' build/release.log || true
  phase_done "the rest of the release build"
fi
deb="$(scripts/package.sh)"
tests/scripts/package_test.sh "$deb"
phase_done "package and its test"
