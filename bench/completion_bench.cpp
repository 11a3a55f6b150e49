// One Tab press next to the git commands it needs, on a repository with 50 worktrees, 1,000
// local and 1,000 remote-tracking branches.
//
//   build/release/bench/completion_bench
// BM_TabSwitch: `COMPLETE=bash qv -- qv switch ''` against the shell running the worktree
// listing, both branch listings, the config snapshot and the repository probe in parallel.
// BM_TabRemotePrefix: `COMPLETE=zsh qv -- qv switch origin/` against the same commands.
// Target ratio <= 1.3. The git processes each side starts are counted once, outside the timed
// rounds (counters qv_git and git_git); they do not grow with the branches.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"

using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

const char* kSetup =
    "git init -q -b main repo && cd repo && git -c user.name=b -c user.email=b@b commit -q --allow-empty -m i && "
    "git remote add origin https://example.com/r.git && "
    "for i in $(seq 1 1000); do echo \"create refs/heads/b$i HEAD\"; echo \"create refs/remotes/origin/r$i HEAD\"; "
    "done | git update-ref --stdin && "
    "for i in $(seq 1 50); do git worktree add -q ../wt$i b$i; done";

qvbench::BenchRepo& fixture() {
  static qvbench::BenchRepo repo("completion-bench", kSetup);
  setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
  return repo;
}

const std::vector<std::string> kGitSide = {
    "sh", "-c",
    "git worktree list --porcelain -z >/dev/null & "
    "git for-each-ref --format='%(refname:lstrip=2) %(objectname) %(committerdate:unix)' refs/heads/ >/dev/null & "
    "git for-each-ref --format='%(refname:lstrip=2) %(objectname) %(committerdate:unix)' refs/remotes/ >/dev/null & "
    "git config --list -z >/dev/null & git rev-parse --git-common-dir --show-toplevel >/dev/null & wait"};

void tab(benchmark::State& state, const char* shell, const std::string& word, const char* label) {
  auto& repo = fixture();
  setenv("COMPLETE", shell, 1);
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "--", "qv", "switch", word};
  state.counters["qv_git"] = static_cast<double>(repo.git_processes(qv));
  state.counters["git_git"] = static_cast<double>(repo.git_processes(kGitSide));
  const char* cwd = repo.repo.c_str();
  alternate(state, {.run = [&] { spawn_and_wait(qv, cwd); }}, {.run = [&] { spawn_and_wait(kGitSide, cwd); }});
  unsetenv("COMPLETE");
  state.SetLabel(label);
}

void BM_TabSwitch(benchmark::State& state) { tab(state, "bash", "", "COMPLETE=bash qv switch '' / git in parallel"); }
BENCHMARK(BM_TabSwitch)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_TabRemotePrefix(benchmark::State& state) {
  tab(state, "zsh", "origin/", "COMPLETE=zsh qv switch origin/ / git in parallel");
}
BENCHMARK(BM_TabRemotePrefix)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
