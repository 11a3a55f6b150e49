// What many branches cost a run that shows none of them: `qv list` (worktree rows only) in a
// repository of 5 worktrees and 10,000 packed branches, against the same `qv list` where the
// repository has 10 branches (target ratio: what git's own listing adds, BM_GitListing).
//
//   build/release/bench/branches_bench
// BM_ListManyBranches: the two `qv list` runs, stdout and stderr on a pipe. Counters: the git
// processes of each side (qv_git, few_git), counted once outside the timed rounds.
// BM_GitListing: `git for-each-ref` of the local branches' names and tips in the two
// repositories, the listing `qv list` reads: what the branches cost git itself.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

std::string repo_script(const std::string& name, int branches) {
  return "git init -q -b main " + name + " && (cd " + name +
         " && git -c user.name=b -c user.email=b@b commit -q --allow-empty -m i && "
         "for i in $(seq 1 " +
         std::to_string(branches) +
         "); do echo \"create refs/heads/b$i HEAD\"; done | git update-ref --stdin && "
         "git pack-refs --all && for i in $(seq 1 5); do git worktree add -q ../" +
         name + "-wt$i b$i; done)";
}

qvbench::BenchRepo& fixture() {
  static qvbench::BenchRepo repo("branches-bench", repo_script("repo", 10000) + " && " + repo_script("few", 10));
  setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
  return repo;
}

void BM_ListManyBranches(benchmark::State& state) {
  auto& repo = fixture();
  const std::string many = repo.repo.string(), few = (repo.root / "few").string();
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "list"};
  state.counters["qv_git"] = static_cast<double>(repo.git_processes(qv));
  repo.counting(true);
  repo.take_count();
  spawn_and_wait(qv, few.c_str());
  state.counters["few_git"] = static_cast<double>(repo.take_count());
  repo.counting(false);
  alternate(state, {.run = [&] { spawn_and_wait(qv, many.c_str()); }},
            {.run = [&] { spawn_and_wait(qv, few.c_str()); }});
  state.SetLabel("qv list, 10,000 branches / 10 branches");
}
BENCHMARK(BM_ListManyBranches)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_GitListing(benchmark::State& state) {
  auto& repo = fixture();
  repo.counting(false);
  const std::string many = repo.repo.string(), few = (repo.root / "few").string();
  const std::vector<std::string> git = {"git", "for-each-ref", "--format=%(refname)%00%(objectname)%000", "refs/heads/"};
  alternate(state, {.run = [&] { spawn_and_wait(git, many.c_str()); }},
            {.run = [&] { spawn_and_wait(git, few.c_str()); }});
  state.SetLabel("git for-each-ref refs/heads/, 10,000 branches / 10 branches");
}
BENCHMARK(BM_GitListing)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
