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
QV=$(cd "$(dirname "$QV")" && pwd)/$(basename "$QV")
REAL_GIT=$(command -v git)

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-all-repos-watch-bench.XXXXXX")
watch_pid=
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.state"
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.com QUORVEL_NO_RECORD=1
mkdir -p "$HOME" "$XDG_STATE_HOME/quorvel"

# The counting wrapper: every git the watch starts is one line of the log.
mkdir -p "$work/bin"
log="$work/git-calls.log"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> %q\nexec %q "$@"\n' "$log" "$REAL_GIT" > "$work/bin/git"
chmod +x "$work/bin/git"

for r in $(seq 1 "$R"); do
  repo="$work/r$r"
  "$REAL_GIT" init -q -b main "$repo"
  echo base > "$repo/README.md"
  "$REAL_GIT" -C "$repo" add README.md
  "$REAL_GIT" -C "$repo" commit -q -m base
  for i in $(seq 1 "$W"); do "$REAL_GIT" -C "$repo" worktree add -q -b "wt$i" "$work/r$r.wt$i"; done
  echo "$repo/.git" >> "$XDG_STATE_HOME/quorvel/repositories"
done

now_ns() { date +%s%N; }
lines_of() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
wait_lines() {  # file count
  until [ "$(lines_of "$1")" -ge "$2" ]; do sleep 0.002; done
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
git_count() { [ -f "$log" ] && wc -l < "$log" || echo 0; }

out="$work/watch.jsonl"
cd "$work/r1"
PATH="$work/bin:$PATH" "$QV" list --watch --all-repos --format=json > "$out" 2> "$work/watch.err" &
watch_pid=$!
wait_lines "$out" 1
sleep 1  # the first refresh's own rewrites settle

# Idle.
rm -f "$log"
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$watch_pid/stat"; }
c0=$(cpu)
t0=$(now_ns)
sleep "$IDLE"
c1=$(cpu)
t1=$(now_ns)
idle_git=$(git_count)
idle_share=$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) -v k="$ticks" 'BEGIN {printf "%.2f", 100 * c / k / (t / 1e9)}')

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
