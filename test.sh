#!/usr/bin/env bash
# Builds qv with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test: each
# case on its own through ctest and, beside it, each test binary whole in a shuffled order; then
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

# No case may rely on running in a process of its own: each binary whole, shuffled. The whole
# runs go side by side with ctest: the end-to-end binary whole is one long chain of cases, so
# begun first it overlaps the rest instead of following it.
seed="${QV_TEST_SEED:-$(( RANDOM % 99999 + 1 ))}"
pids=()
for binary in build/test/tests/qv_e2e_tests build/test/tests/qv_integration_tests build/test/tests/qv_unit_tests; do
  echo "test: $(basename "$binary") run whole, shuffled (QV_TEST_SEED=$seed to repeat)"
  "$binary" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 >"$binary.whole.log" 2>&1 &
  pids+=("$!:$binary")
done
stop_whole_runs() { for entry in "${pids[@]}"; do kill "${entry%%:*}" 2>/dev/null || true; done; }
trap 'stop_whole_runs; [ -z "$scratch_parent" ] || rm -rf "$TMPDIR"' EXIT
# One ctest slot fewer than usual: the end-to-end chain holds one all along.
ctest_jobs=$(( $(qv_jobs) * 2 - 1 ))
ctest --test-dir build/test --output-on-failure -j"$ctest_jobs" "$@"
phase_done "ctest"
whole_failed=0
for entry in "${pids[@]}"; do
  binary="${entry#*:}"
  if wait "${entry%%:*}"; then
    tail -n 2 "$binary.whole.log"
  else
    cat "$binary.whole.log" >&2
    echo "test: $(basename "$binary") failed when run whole (QV_TEST_SEED=$seed)" >&2
    whole_failed=1
  fi
done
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
