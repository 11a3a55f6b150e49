# The set-up and measures both watch benchmarks share; sourced after QV and IDLE are set.
# `watch_bench_begin NAME` makes the work directory (removed at exit, with the watch), a
# private home and the counting git: every git the watch starts is one line of "$log".

watch_bench_begin() {
  QV=$(cd "$(dirname "$QV")" && pwd)/$(basename "$QV")
  REAL_GIT=$(command -v git)
  work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
  watch_pid=
  trap watch_bench_cleanup EXIT
  export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/.state"
  export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=bench GIT_AUTHOR_EMAIL=bench@example.com
  export GIT_COMMITTER_NAME=bench GIT_COMMITTER_EMAIL=bench@example.com
  mkdir -p "$HOME" "$work/bin"
  log="$work/git-calls.log"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >> %q\nexec %q "$@"\n' "$log" "$REAL_GIT" > "$work/bin/git"
  chmod +x "$work/bin/git"
}

watch_bench_cleanup() {
  [ -n "$watch_pid" ] && kill "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null
  rm -rf "$work"
}

now_ns() { date +%s%N; }
lines_of() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
wait_lines() {  # file count
  until [ "$(lines_of "$1")" -ge "$2" ]; do sleep 0.002; done
}
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
git_count() { [ -f "$log" ] && wc -l < "$log" || echo 0; }

# `start_watch OUT ARGS...`: `qv list --watch --format=json ARGS...` in the current directory,
# writing to OUT, once its first line is there and its own rewrites have settled.
start_watch() {
  local out="$1"
  shift
  PATH="$work/bin:$PATH" "$QV" list --watch --format=json "$@" > "$out" 2> "$work/watch.err" &
  watch_pid=$!
  wait_lines "$out" 1
  sleep 1  # the first refresh's own rewrites settle
}

# The watch's CPU share of one core over IDLE seconds (idle_share) and the git processes it
# started meanwhile (idle_git).
measure_idle() {
  rm -f "$log"
  local ticks c0 c1 t0 t1
  ticks=$(getconf CLK_TCK)
  c0=$(awk '{print $14 + $15}' "/proc/$watch_pid/stat")
  t0=$(now_ns)
  sleep "$IDLE"
  c1=$(awk '{print $14 + $15}' "/proc/$watch_pid/stat")
  t1=$(now_ns)
  idle_git=$(git_count)
  idle_share=$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) -v k="$ticks" 'BEGIN {printf "%.2f", 100 * c / k / (t / 1e9)}')
}
