#!/usr/bin/env bash
# Builds qv with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test: each
# case on its own through ctest, then each test binary whole in a shuffled order, then each
# fuzz target (clang, libFuzzer) for a short bounded time on its seeds.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
cd "$QV_ROOT"
python3 scripts/check-layers.py
git_dir="$(qv_git_bin_dir)"
[ -n "$git_dir" ] || { echo "test: no git >= $QV_MIN_GIT; run ./setup.sh first" >&2; exit 1; }
export PATH="$git_dir:$PATH"
# The wrapper tests run nushell only when setup.sh provided it (they say so when skipped).
[ -x "$QV_NUSHELL_DIR/bin/nu" ] && export QV_TEST_NU="$QV_NUSHELL_DIR/bin/nu"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON >/dev/null
cmake --build build/test -j"$(qv_jobs)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build/test --output-on-failure -j"$(( $(qv_jobs) * 2 ))" "$@"

# No case may rely on running in a process of its own.
seed="${QV_TEST_SEED:-$(( RANDOM % 99999 + 1 ))}"
for binary in build/test/tests/qv_*_tests; do
  echo "test: $(basename "$binary") run whole, shuffled (QV_TEST_SEED=$seed to repeat)"
  "$binary" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1
done

# The fuzz targets, in a tree of their own: libFuzzer needs clang.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQV_BUILD_FUZZ=ON \
  -DQV_BUILD_TESTS=OFF >/dev/null
cmake --build build/fuzz --target qv_fuzz_targets -j"$(qv_jobs)"
for fuzzer in build/fuzz/fuzz/*_fuzz; do
  name="$(basename "$fuzzer" _fuzz)"
  corpus="build/fuzz/corpus/$name"   # what this machine's runs found, kept between runs
  mkdir -p "$corpus" build/fuzz/artifacts
  seeds=()
  [ -d "tests/data/$name" ] && seeds+=("tests/data/$name")
  [ -d "fuzz/corpus/$name" ] && seeds+=("fuzz/corpus/$name")
  log="build/fuzz/$name.log"
  if ! "$fuzzer" -max_total_time=15 -max_len=4096 -timeout=20 -artifact_prefix=build/fuzz/artifacts/ \
       "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "test: fuzz target $name failed; the input is in build/fuzz/artifacts/" >&2
    exit 1
  fi
  echo "test: fuzz $name: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log")"
done
