#!/usr/bin/env bash
# `qv list --watch --all-repos --format=json` over R recorded repositories (default 10) of
# W worktrees each (default 10), writing to a file:
#   idle: the CPU share of one core the watch uses while nothing changes, and the git
#         processes it starts meanwhile (the floor is 0);
#   latency: a commit in one repository until its document line is written (A), alternated
#         with one `qv list --format=json` in that repository (B, what refreshing its one
#         section must at least cost); the median of each, the median ratio A/B, and the git
#         processes of a refresh beside those of the one-shot list (equal when only the
#         changed section is collected again).
# Usage: bench/list_all_repos_watch_bench.sh [QV] [REPOSITORIES] [WORKTREES] [ROUNDS] [IDLE_SECONDS]
set -euo pipefail

QV=${1:-build/release/qv}
R=${2:-10}
W=${3:-10}
ROUNDS=${4:-7}
IDLE=${5:-10}
source "$(dirname "$0")/support/watch_bench.sh"
watch_bench_begin qv-all-repos-watch-bench
export QUORVEL_NO_RECORD=1
mkdir -p "$XDG_STATE_HOME/quorvel"

for r in $(seq 1 "$R"); do
  repo="$work/r$r"
  "$REAL_GIT" init -q -b main "$repo"
  echo base > "$repo/README.md"
  "$REAL_GIT" -C "$repo" add README.md
  "$REAL_GIT" -C "$repo" commit -q -m base
  for i in $(seq 1 "$W"); do "$REAL_GIT" -C "$repo" worktree add -q -b "wt$i" "$work/r$r.wt$i"; done
  echo "$repo/.git" >> "$XDG_STATE_HOME/quorvel/repositories"
done

out="$work/watch.jsonl"
cd "$work/r1"
start_watch "$out" --all-repos

# Idle.
measure_idle

# Latency, alternating with the one-shot list of the repository that changed.
: > "$work/a" ; : > "$work/b" ; : > "$work/ga" ; : > "$work/gb"
expected=$(lines_of "$out")
for round in $(seq 1 "$ROUNDS"); do
  repo="$work/r$((round % R + 1))"
  one_shot() {
    rm -f "$log"
    local s e
    s=$(now_ns)
    (cd "$repo" && PATH="$work/bin:$PATH" "$QV" list --format=json > /dev/null 2>&1)
    e=$(now_ns)
    echo $(((e - s) / 1000)) >> "$work/b"
    git_count >> "$work/gb"
  }
  watched() {
    local s e
    rm -f "$log"
    expected=$((expected + 1))
    echo "$round" >> "$repo/round.txt"
    "$REAL_GIT" -C "$repo" add round.txt
    s=$(now_ns)
    "$REAL_GIT" -C "$repo" commit -q -m "round $round"
    wait_lines "$out" "$expected"
    e=$(now_ns)
    echo $(((e - s) / 1000)) >> "$work/a"
    sleep 0.5  # the refresh's own rewrites settle before git is counted
    git_count >> "$work/ga"
  }
  if [ $((round % 2)) -eq 1 ]; then watched; one_shot; else one_shot; watched; fi
done

a=$(median < "$work/a")
b=$(median < "$work/b")
ratio=$(paste "$work/a" "$work/b" | awk '{print $1 / $2}' | median)
echo "repositories=$R worktrees=$W rounds=$ROUNDS load: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "idle: cpu=${idle_share}% of one core over ${IDLE}s, git processes=$idle_git (floor 0)"
echo "latency: commit-to-line median=${a}us, one-shot qv list of that repository median=${b}us, ratio=${ratio}"
echo "git processes: per refresh median=$(median < "$work/ga"), one-shot qv list median=$(median < "$work/gb")"
