#!/usr/bin/env bash
# `qv list --watch` over N worktrees (default 50), JSON mode on a pipe-less file:
#   idle: the CPU share of one core the watch uses while nothing changes, and the git
#         processes it starts meanwhile (the floor is 0);
#   latency: a commit in one worktree until its document line is written (A), alternated
#         with one `qv list --format=json` run (B, what a whole refresh costs); the median of
#         each, the median ratio A/B, and the git processes of that refresh (only the
#         committed row's are run) beside those of the one-shot list, with the commands of
#         the last refresh by subcommand.
# Usage: bench/list_watch_bench.sh [QV] [WORKTREES] [ROUNDS] [IDLE_SECONDS]
set -euo pipefail

QV=${1:-build/release/qv}
N=${2:-50}
ROUNDS=${3:-7}
IDLE=${4:-10}
source "$(dirname "$0")/support/watch_bench.sh"
watch_bench_begin qv-watch-bench

repo="$work/repo"
"$REAL_GIT" init -q -b main "$repo"
echo base > "$repo/README.md"
"$REAL_GIT" -C "$repo" add README.md
"$REAL_GIT" -C "$repo" commit -q -m base
for i in $(seq 1 "$N"); do
  "$REAL_GIT" -C "$repo" worktree add -q -b "wt$i" "$work/repo.wt$i"
done

out="$work/watch.jsonl"
cd "$repo"
start_watch "$out"

# Idle.
measure_idle

# Latency, alternating with the one-shot list.
: > "$work/a" ; : > "$work/b" ; : > "$work/ga" ; : > "$work/gb"
expected=$(lines_of "$out")
for r in $(seq 1 "$ROUNDS"); do
  one_shot() {
    rm -f "$log"
    local s e
    s=$(now_ns)
    PATH="$work/bin:$PATH" "$QV" list --format=json > /dev/null 2>&1
    e=$(now_ns)
    echo $(((e - s) / 1000)) >> "$work/b"
    git_count >> "$work/gb"
  }
  watched() {
    local wt=$((r % N + 1)) s e
    rm -f "$log"
    expected=$((expected + 1))
    s=$(now_ns)
    "$REAL_GIT" -C "$work/repo.wt$wt" commit -q --allow-empty -m "round $r"
    wait_lines "$out" "$expected"
    e=$(now_ns)
    echo $(((e - s) / 1000)) >> "$work/a"
    sleep 0.5  # the refresh's own rewrites settle before git is counted
    git_count >> "$work/ga"
    cp "$log" "$work/last-refresh.log" 2>/dev/null || : > "$work/last-refresh.log"
  }
  if [ $((r % 2)) -eq 1 ]; then watched; one_shot; else one_shot; watched; fi
done

a=$(median < "$work/a")
b=$(median < "$work/b")
ratio=$(paste "$work/a" "$work/b" | awk '{print $1 / $2}' | median)
echo "worktrees=$N rounds=$ROUNDS load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "idle: cpu=${idle_share}% of one core over ${IDLE}s, git processes=$idle_git (floor 0)"
echo "latency: commit-to-line median=${a}us, one-shot qv list median=${b}us, ratio=${ratio}"
echo "git processes: per refresh median=$(median < "$work/ga"), one-shot qv list median=$(median < "$work/gb")"
echo "last refresh by subcommand: $(awk '{print $1}' "$work/last-refresh.log" | sort | uniq -c | awk '{printf "%s=%s ", $2, $1}')"
