// The first output of `qv list` on a terminal, as the user sees it, against the git commands
// it cannot start without, on repositories of 10, 50, 100 and 200 worktrees and 1,000 branches.
//
//   build/release/bench/first_output_bench
// BM_FirstByte/N: from the start of `qv list` (stdout and stderr on a pseudo-terminal, no
// measurement variable) to the first byte it writes, against `git worktree list --porcelain
// -z` followed by `git for-each-ref` with `%(ahead-behind:main)` over the branches, both
// started directly, to their end (target ratio <= 1.2). qv's run is read to its end before
// the next round, untimed.
// BM_FirstRow/N: the same to the end of the table's first row (its header and first row
// written: on a terminal the live table writes both in its first write), against the same
// floor (target: the floor + 5 ms at 200 worktrees).
// Counters: git processes qv started before its first byte, and in its whole run; the time
// of its whole run (qv_total_us, median).

#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"
#include "support/terminal.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::run_on_terminal;
using qv::bench::TerminalRun;
using qv::bench::spawn_and_wait;

namespace {

// Twenty commits, 1,000 branches spread over the last fifteen, N worktrees of them, every
// third one dirty.
std::string setup_script(int worktrees) {
  const std::string n = std::to_string(worktrees);
  return "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
         "for i in $(seq 1 20); do echo $i > f$i; git add f$i; git commit -qm c$i; done && "
         "for i in $(seq 1 1000); do echo \"create refs/heads/b$i HEAD~$((i % 15))\"; done | git update-ref --stdin && "
         "for i in $(seq 1 " + n + "); do git worktree add -q ../wt$i b$i; done && "
         "for i in $(seq 1 3 " + n + "); do echo x > ../wt$i/dirty; done";
}

qvbench::BenchRepo& fixture(int worktrees) {
  static qvbench::BenchRepos repos;
  auto& repo = repos.get("first-output-" + std::to_string(worktrees), setup_script(worktrees));
  setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
  return repo;
}

// qv's first output on a terminal against the floor: the first byte, or the first row.
void first_output(benchmark::State& state, double TerminalRun::*when) {
  auto& repo = fixture(static_cast<int>(state.range(0)));
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "list"};
  const char* cwd = repo.repo.c_str();
  auto floor = [&] {
    spawn_and_wait({"git", "worktree", "list", "--porcelain", "-z"}, cwd);
    spawn_and_wait({"git", "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads"}, cwd);
  };

  repo.counting(true);
  repo.take_count();
  run_on_terminal(qv, repo.repo);  // fills the caches a warm run finds
  repo.take_count();
  size_t before_first = 0;
  auto counted = run_on_terminal(qv, repo.repo, {}, [&] { before_first = repo.peek_count(); });
  if (!WIFEXITED(counted.status) || WEXITSTATUS(counted.status) != 0 || counted.*when == 0) {
    state.SkipWithError("qv list failed or wrote nothing");
    return;
  }
  state.counters["git_before_first_byte"] = static_cast<double>(before_first);
  state.counters["git_whole_run"] = static_cast<double>(repo.take_count());
  repo.counting(false);

  std::vector<double> totals;
  alternate(state,
            {.run = {},
             .measure =
                 [&] {
                   auto run = run_on_terminal(qv, repo.repo);
                   totals.push_back(run.total_us);
                   return run.*when;
                 }},
            {.run = floor});
  state.counters["qv_total_us"] = qv::bench::median(totals);
  state.SetLabel(when == &TerminalRun::first_byte_us ? "qv list first byte / worktree list + for-each-ref ahead-behind"
                                                     : "qv list first row / worktree list + for-each-ref ahead-behind");
}

void BM_FirstByte(benchmark::State& state) { first_output(state, &TerminalRun::first_byte_us); }
void BM_FirstRow(benchmark::State& state) { first_output(state, &TerminalRun::first_row_us); }
BENCHMARK(BM_FirstByte)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRow)->Arg(50)->Arg(200)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
