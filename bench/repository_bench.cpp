// Opening a repository with 50 worktrees and 1,000 branches and reading its worktree list,
// branch snapshot and config snapshot, next to the same git commands run by hand; both
// sides alternate (bench/support/alternate.hpp).
//
//   BM_OpenFresh      `Repository::at` of a directory never seen (A) vs its one git command (B)
//   BM_OpenKnown      `Repository::at` of a directory already resolved (no git)
//   BM_RepositoryFacts worktree list, branches and a config value of a fresh handle (A)
//                     vs the four git commands they stand for (B)
//
// The git processes each side starts are counted once, outside the timed rounds, through a
// counting wrapper placed first on PATH: counters git_a and git_b.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "git/repository/branches.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "shell_exec/cmd.hpp"
#include "support/alternate.hpp"
#include "support/bench_repo.hpp"
#include "utils/test_reset.hpp"

namespace fs = std::filesystem;
using qv::bench::Side;

namespace {

struct Fixture {
  qvbench::BenchRepo base{"repo-bench",
                          "git init -q -b main repo; cd repo; "
                          "git -c user.name=b -c user.email=b@b commit -q --allow-empty -m init; "
                          "for i in $(seq 1 1000); do echo \"create refs/heads/branch-$i HEAD\"; done | "
                          "git update-ref --stdin; "
                          "for i in $(seq 1 50); do git worktree add -q ../wt-$i branch-$i; done"};
  const fs::path& repo = base.repo;

  Fixture() { base.counting(false); }

  // The git processes one run of `side` starts (its preparation included, which is why the
  // sides below prepare nothing that runs git).
  size_t count_git(const Side& side) {
    base.take_count();
    base.counting(true);
    qv::utils::reset_for_tests();  // forgets the looked-up program paths too
    if (side.prepare) side.prepare();
    side.run();
    base.counting(false);
    qv::utils::reset_for_tests();
    return base.take_count();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void run_git(const fs::path& dir, const std::vector<std::string>& args) {
  auto out = qv::shell_exec::Cmd("git").args(args).current_dir(dir).run();
  if (!out || !out->status.success()) std::abort();
  benchmark::DoNotOptimize(out);
}

void report_counts(benchmark::State& state, const Side& a, const Side& b) {
  auto& f = fixture();
  state.counters["git_a"] = static_cast<double>(f.count_git(a));
  state.counters["git_b"] = static_cast<double>(f.count_git(b));
}

// Fresh: the process-wide tables are emptied before each open (the way tests reset them),
// so every A resolves the common directory with git.
void BM_OpenFresh(benchmark::State& state) {
  auto& f = fixture();
  Side a{.run = [&] { benchmark::DoNotOptimize(qv::git::Repository::at(f.repo)); },
         .prepare = [] { qv::utils::reset_for_tests(); }};
  Side b{.run = [&] { run_git(f.repo, {"rev-parse", "--git-common-dir"}); }};
  qv::bench::alternate(state, a, b);
  report_counts(state, a, b);
  state.SetLabel("at/rev-parse");
}
BENCHMARK(BM_OpenFresh)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Known: the directory was resolved before; an open starts no git.
void BM_OpenKnown(benchmark::State& state) {
  auto& f = fixture();
  qv::utils::reset_for_tests();
  if (!qv::git::Repository::at(f.repo)) state.SkipWithError("open failed");
  for (auto _ : state) benchmark::DoNotOptimize(qv::git::Repository::at(f.repo));
}
BENCHMARK(BM_OpenKnown)->Unit(benchmark::kMicrosecond);

void BM_RepositoryFacts(benchmark::State& state) {
  auto& f = fixture();
  std::optional<qv::git::Repository> repo;
  // Each round reads through a new handle of a freshly emptied process, opened untimed.
  Side a{.run =
             [&] {
               auto wts = qv::git::list_worktrees(*repo);
               auto snap = qv::git::all_branches(*repo);
               auto cfg = repo->config_value("core.bare");
               if (!wts || (*wts)->size() != 51 || !snap || snap->local().size() != 1001 || !cfg) std::abort();
             },
         .prepare =
             [&] {
               qv::utils::reset_for_tests();
               auto r = qv::git::Repository::at(f.repo);
               if (!r) std::abort();
               repo = std::move(*r);
             }};
  const std::vector<std::vector<std::string>> cmds = {
      {"worktree", "list", "--porcelain", "-z"},
      {"for-each-ref",
       "--format=%(refname:lstrip=2)%00%(objectname)%00%(committerdate:unix)%00%(upstream:short)%00%(upstream:track)%00%("
       "push:remotename)%00%(upstream:remotename)",
       "refs/heads/"},
      {"for-each-ref", "--format=%(refname:lstrip=2)%00%(objectname)%00%(committerdate:unix)", "refs/remotes/"},
      {"config", "--list", "-z"},
  };
  Side b{.run = [&] {
    for (const auto& args : cmds) run_git(f.repo, args);
  }};
  qv::bench::alternate(state, a, b);
  // The preparation's own open runs one git; the count of A is of the reading alone.
  state.counters["git_a"] = static_cast<double>(f.count_git(a)) - static_cast<double>(f.count_git({.run = [&] {
                                                                      qv::utils::reset_for_tests();
                                                                      if (!qv::git::Repository::at(f.repo)) std::abort();
                                                                    }}));
  state.counters["git_b"] = static_cast<double>(f.count_git(b));
  state.SetLabel("facts/4 git");
}
BENCHMARK(BM_RepositoryFacts)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
