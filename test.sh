#!/usr/bin/env bash
# Builds qv with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/scripts/common.sh"
cd "$QV_ROOT"
python3 scripts/check-layers.py
git_dir="$(qv_git_bin_dir)"
[ -n "$git_dir" ] || { echo "test: no git >= $QV_MIN_GIT; run ./setup.sh first" >&2; exit 1; }
export PATH="$git_dir:$PATH"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=ON -DQV_WERROR=ON >/dev/null
cmake --build build/test -j"$(qv_jobs)"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build/test --output-on-failure -j"$(( $(qv_jobs) * 2 ))" "$@"
