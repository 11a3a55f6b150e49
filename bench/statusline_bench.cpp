// `qv list statusline` in a linked worktree, with a warm CI cache, against its git floor: the
// row's own git work, `git status --porcelain=v2` and one `git for-each-ref` with
// `%(ahead-behind:main)` for the worktree's branch, started together and both waited for.
//
//   build/release/bench/statusline_bench
// BM_Statusline/W/B: W worktrees (all pushed to a GitHub origin, a fake `gh` answers at once)
// and B branches. The CI cache is filled in the untimed warm-up rounds and stays fresh (one
// clock for the whole run). Target: ratio <= 2, and the same git processes (counter qv_git,
// one untimed run) at 2 worktrees and 10 branches as at 50 and 1,000.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

std::string setup_script(int worktrees, int branches) {
  return "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
         "for i in $(seq 1 8); do echo $i > f$i; git add f$i; git commit -qm c$i; done && "
         "git remote add origin https://github.com/team/app.git && "
         "for i in $(seq 1 " + std::to_string(branches) + "); do echo \"create refs/heads/b$i HEAD~$((i % 6))\"; done | "
         "git update-ref --stdin && "
         "for i in $(seq 1 " + std::to_string(worktrees - 1) + "); do git worktree add -q ../wt$i b$i; "
         "git update-ref refs/remotes/origin/b$i b$i; git config branch.b$i.remote origin; "
         "git config branch.b$i.merge refs/heads/b$i; done && "
         "cd ../wt1 && echo changed > f1 && echo new > untracked.txt";
}

void BM_Statusline(benchmark::State& state) {
  static qvbench::BenchRepos repos;
  int worktrees = static_cast<int>(state.range(0)), branches = static_cast<int>(state.range(1));
  auto& repo = repos.get("statusline-" + std::to_string(worktrees) + "-" + std::to_string(branches),
                         setup_script(worktrees, branches));
  qvbench::install_fake_gh(repo, repo.root / "forge-calls.log");
  setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
  setenv("QUORVEL_TEST_EPOCH", std::to_string(std::time(nullptr)).c_str(), 1);
  setenv("COLUMNS", "120", 1);
  const fs::path wt = repo.root / "wt1";
  const char* cwd = wt.c_str();
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "list", "statusline"};
  const std::vector<std::vector<std::string>> floor = {
      {"git", "status", "--porcelain=v2"},
      {"git", "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads/b1"}};

  spawn_and_wait(qv, cwd);  // fills the CI cache
  repo.take_count();
  spawn_and_wait(qv, cwd);
  state.counters["qv_git"] = static_cast<double>(repo.take_count());
  qv::bench::spawn_all_and_wait(floor, cwd);
  state.counters["floor_git"] = static_cast<double>(repo.take_count());
  repo.counting(false);
  alternate(state, {.run = [&] { spawn_and_wait(qv, cwd); }},
            {.run = [&] { qv::bench::spawn_all_and_wait(floor, cwd); }});
  state.SetLabel("qv list statusline / git status + for-each-ref");
}

}  // namespace

BENCHMARK(BM_Statusline)->Args({2, 10})->Args({50, 1000})->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
