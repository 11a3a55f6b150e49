// `qv step prune` of 50 integrated worktrees against removing the same 50 with
// `git worktree remove` one after the other (and deleting their branches with one
// `git branch -D`, which prune does too).
//
//   build/release/bench/prune_bench
// Each round prepares a fresh set of 50 worktrees for each side, untimed.

#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/alternate.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

constexpr int kWorktrees = 50;

struct Fixture {
  fs::path root;
  fs::path repo;

  Fixture() {
    char tmpl[] = "/tmp/qv-prune-bench-XXXXXX";
    root = mkdtemp(tmpl);
    repo = root / "repo";
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    run({"git", "init", "-q", "-b", "main", repo.string()});
    run({"git", "-C", repo.string(), "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "--allow-empty",
         "-m", "i"});
  }
  ~Fixture() { fs::remove_all(root); }

  void run(const std::vector<std::string>& argv) const {
    int status = spawn_and_wait(argv, root.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "prune_bench: %s failed\n", argv.front().c_str());
      std::abort();
    }
  }
  std::string branch(int i) const { return "b" + std::to_string(i); }
  fs::path worktree(int i) const { return root / ("wt" + std::to_string(i)); }

  void add_worktrees() const {
    for (int i = 0; i < kWorktrees; ++i)
      run({"git", "-C", repo.string(), "worktree", "add", "-q", "-b", branch(i), worktree(i).string()});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Prune50(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::string> prune = {QV_BENCH_QV_PATH, "-C", f.repo.string(), "step", "prune", "--min-age=0s"};
  std::vector<std::string> branch_delete = {"git", "-C", f.repo.string(), "branch", "-q", "-D"};
  for (int i = 0; i < kWorktrees; ++i) branch_delete.push_back(f.branch(i));
  auto prepare = [&] {
    f.add_worktrees();
    // Let the detached trash drain of the previous round finish off the clock.
    spawn_and_wait({QV_BENCH_QV_PATH, "-C", f.repo.string(), "_drain-trash"});
  };
  alternate(
      state, {.run = [&] { spawn_and_wait(prune); }, .prepare = prepare},
      {.run =
           [&] {
             for (int i = 0; i < kWorktrees; ++i)
               spawn_and_wait({"git", "-C", f.repo.string(), "worktree", "remove", f.worktree(i).string()});
             spawn_and_wait(branch_delete);
           },
       .prepare = prepare},
      {.warmup_rounds = 1});
  state.SetLabel("qv step prune / 50x git worktree remove");
}
BENCHMARK(BM_Prune50)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
