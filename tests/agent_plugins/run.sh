#!/usr/bin/env bash
# Runs the agent plug-in texts under node: their types stripped by TypeScript's compiler (from
# setup.sh), a fake agent host emitting the events and a logging stand-in for qv.
# Exits 77 (skipped) when node or the compiler is missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/scripts/common.sh"
node="$(command -v node || command -v nodejs || true)"
if [ -z "$node" ]; then echo "agent plug-in tests skipped: node is not on PATH"; exit 77; fi
compiler="$QV_TYPESCRIPT_DIR/lib/typescript.js"
if [ ! -f "$compiler" ]; then
  echo "agent plug-in tests skipped: no TypeScript compiler at $compiler (run ./setup.sh)"
  exit 77
fi
git_dir="$(qv_git_bin_dir)"
[ -n "$git_dir" ] && export PATH="$git_dir:$PATH"
export GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1
export QV_TEST_TYPESCRIPT="$compiler" QV_TEST_PLUGIN_ASSETS="$root/src/commands/config/plugins/assets"
exec "$node" --test-reporter=spec "$root/tests/agent_plugins/main.mjs"
