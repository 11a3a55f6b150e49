// Opening a repository with 50 worktrees and 1,000 branches and reading its worktree list,
// branch snapshot and config snapshot, next to the same git commands run by hand.
//
// Every git child goes through a counting wrapper placed first on PATH (for both variants,
// so the comparison stays fair); the counter "git_per_iter" is the number of git processes
// one iteration starts.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_repo.hpp"
#include "git/repository/mod.hpp"
#include "shell_exec/cmd.hpp"

namespace fs = std::filesystem;

namespace {

qvbench::BenchRepo& fixture() {
  static qvbench::BenchRepo f(
      "repo-bench",
      "git init -q -b main repo; cd repo; "
      "git -c user.name=b -c user.email=b@b commit -q --allow-empty -m init; "
      "for i in $(seq 1 1000); do echo \"create refs/heads/branch-$i HEAD\"; done | git update-ref --stdin; "
      "for i in $(seq 1 50); do git worktree add -q ../wt-$i branch-$i; done");
  return f;
}

void BM_RepositoryFacts(benchmark::State& state) {
  auto& f = fixture();
  f.take_count();
  for (auto _ : state) {
    auto repo = qv::git::Repository::at(f.repo);
    auto wts = repo->list_worktrees();
    auto snap = repo->all_branches();
    auto cfg = repo->config_value("core.bare");
    if (!wts || (*wts)->size() != 51 || !snap || snap->local().size() != 1001 || !cfg) state.SkipWithError("wrong answer");
  }
  state.counters["git_per_iter"] = static_cast<double>(f.take_count()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RepositoryFacts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareGitCommands(benchmark::State& state) {
  auto& f = fixture();
  f.take_count();
  using qv::shell_exec::Cmd;
  const std::vector<std::vector<std::string>> cmds = {
      {"worktree", "list", "--porcelain", "-z"},
      {"for-each-ref",
       "--format=%(refname:lstrip=2)%00%(objectname)%00%(committerdate:unix)%00%(upstream:short)%00%(upstream:track)%00%("
       "push:remotename)%00%(upstream:remotename)",
       "refs/heads/"},
      {"for-each-ref", "--format=%(refname:lstrip=2)%00%(objectname)%00%(committerdate:unix)", "refs/remotes/"},
      {"config", "--list", "-z"},
  };
  for (auto _ : state) {
    for (const auto& args : cmds) {
      auto out = Cmd("git").args(args).current_dir(f.repo).run();
      if (!out || !out->status.success()) state.SkipWithError("git failed");
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["git_per_iter"] = static_cast<double>(f.take_count()) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareGitCommands)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
