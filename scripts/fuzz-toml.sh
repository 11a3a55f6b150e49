#!/usr/bin/env bash
# Builds the TOML layer's libFuzzer target with clang (ASan + UBSan) and runs it.
# Usage: scripts/fuzz-toml.sh [seconds, default 60] [extra libFuzzer flags...]
# Not run by CI. Crashes are written to build/fuzz/artifacts/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/fuzz"
seconds="${1:-60}"
shift || true
mkdir -p "$out/corpus" "$out/artifacts"
cp -n "$root"/tests/data/toml/valid/*.toml "$root"/tests/data/toml/invalid/*.toml "$root"/fuzz/corpus/*.toml "$out/corpus/" 2>/dev/null || true
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$root/src" "$root"/src/toml/*.cpp "$root/src/utils/text.cpp" "$root/fuzz/toml_fuzz.cpp" -lfmt -o "$out/toml_fuzz"
"$out/toml_fuzz" -max_total_time="$seconds" -max_len=4096 -artifact_prefix="$out/artifacts/" "$@" "$out/corpus"
