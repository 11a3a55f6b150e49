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
QV=$(cd "$(dirname "$QV")" && pwd)/$(basename "$QV")
REAL_GIT=$(command -v git)

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-watch-bench.XXXXXX")
watch_pid=
cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.state"
export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.com
export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.com
mkdir -p "$HOME"

# The counting wrapper: every git the watch starts is one line of the log.
mkdir -p "$work/bin"
log="$work/git-calls.log"
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> %q\nexec %q "$@"\n' "$log" "$REAL_GIT" > "$work/bin/git"
chmod +x "$work/bin/git"

repo="$work/repo"
"$REAL_GIT" init -q -b main "$repo"
echo base > "$repo/README.md"
"$REAL_GIT" -C "$repo" add README.md
"$REAL_GIT" -C "$repo" commit -q -m base
for i in $(seq 1 "$N"); do
  "$REAL_GIT" -C "$repo" worktree add -q -b "wt$i" "$work/repo.wt$i"
done

now_ns() { date +%s%N; }
lines_of() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
wait_lines() {  # file count
  until [ "$(lines_of "$1")" -ge "$2" ]; do sleep 0.002; done
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
git_count() { [ -f "$log" ] && wc -l < "$log" || echo 0; }

out="$work/watch.jsonl"
cd "$repo"
PATH="$work/bin:$PATH" "$QV" list --watch --format=json > "$out" 2> "$work/watch.err" &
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
