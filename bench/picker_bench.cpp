// The picker's whole pipeline without a terminal against the listing it shows, on a
// repository of 50 worktrees and 1,000 branches (every fifth worktree dirty).
//
//   build/release/bench/picker_bench
// BM_Pipeline: `QUORVEL_PREVIEW_BENCH=1 qv switch --branches` (collection, the row feed and
// the previews computed ahead, ending when no preview job is left) against
// `qv list --branches --full`, the listing the picker always collects (target ratio <= 1.3).
// Counters: the git processes of one run of each side: the picker's first run on the new
// fixture (`git_picker_cold`, its caches empty) and a later one (`git_picker`), as timed.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"

namespace {

using qv::bench::alternate;
using qv::bench::spawn_and_wait;

constexpr int kWorktrees = 50;

qvbench::BenchRepo& fixture() {
  static qvbench::BenchRepo repo(
      "picker-bench",
      "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
      "for i in $(seq 1 20); do echo $i > f$i; git add f$i; git commit -qm c$i; done && "
      "for i in $(seq 1 1000); do echo \"create refs/heads/b$i HEAD~$((i % 15))\"; done | git update-ref --stdin && "
      "for i in $(seq 1 " + std::to_string(kWorktrees) + "); do git worktree add -q ../wt$i b$i; done && "
      "for i in $(seq 1 5 " + std::to_string(kWorktrees) + "); do echo x > ../wt$i/dirty; done");
  static bool configured = [] {
    setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
    return true;
  }();
  (void)configured;
  return repo;
}

const std::vector<std::string>& picker_run() {
  static const std::vector<std::string> argv{QV_BENCH_QV_PATH, "switch", "--branches"};
  return argv;
}
const std::vector<std::string>& list_run() {
  static const std::vector<std::string> argv{QV_BENCH_QV_PATH, "list", "--branches", "--full"};
  return argv;
}

// The headless run: the variable set for this child only.
int run_picker(const char* cwd) {
  setenv("QUORVEL_PREVIEW_BENCH", "1", 1);
  int status = spawn_and_wait(picker_run(), cwd);
  unsetenv("QUORVEL_PREVIEW_BENCH");
  return status;
}

void BM_Pipeline(benchmark::State& state) {
  auto& f = fixture();
  const std::string dir = f.repo.string();
  f.counting(true);
  f.take_count();
  if (run_picker(dir.c_str()) != 0) state.SkipWithError("the headless picker failed");
  state.counters["git_picker_cold"] = static_cast<double>(f.take_count());
  if (spawn_and_wait(list_run(), dir.c_str()) != 0) state.SkipWithError("qv list failed");
  state.counters["git_list"] = static_cast<double>(f.take_count());
  run_picker(dir.c_str());
  state.counters["git_picker"] = static_cast<double>(f.take_count());
  f.counting(false);
  alternate(state, {.run = [&] { run_picker(dir.c_str()); }}, {.run = [&] { spawn_and_wait(list_run(), dir.c_str()); }});
}

}  // namespace

BENCHMARK(BM_Pipeline)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
