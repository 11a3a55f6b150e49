// `qv remove` next to `git worktree remove`, on a repository with 50 worktrees and 1,000
// branches.
//
//   build/release/bench/remove_bench
// BM_Remove: `qv remove` of a clean worktree whose branch is integrated (the default: in
// background, the branch deleted) against `git worktree remove` of another one (target ratio
// <= 1.5); each round adds both worktrees again, untimed. The git processes each side
// starts, the detached children's included, are counted once outside the timed rounds
// (counters qv_git and git_git).
// BM_RemoveForeground: `qv remove --foreground` of such a worktree (removed, then its branch
// deleted, before the program ends) against `git worktree remove` of another one and
// `git branch -d` of its branch (target ratio <= 1.2); counters as above.
// BM_RemoveCommands: the git commands a background removal waits for, started as it starts them
// (the start-up batch, and beside it the target's index listing and status; the status once
// the worktree has left its path), with none of the program's own work, against the same
// `git worktree remove`: what the git commands alone cost.
// BM_RemoveForegroundCommands: the same for a foreground removal, against the floor of
// BM_RemoveForeground.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"
#include "support/worktrees_fixture.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_side_by_side_and_wait;
using qv::bench::spawn_and_wait;

namespace {

// The start-up batch every removal runs, and the target's checks beside it.
const std::vector<std::vector<std::string>> kStartupBatch = {
    {"git", "worktree", "list", "--porcelain", "-z"},
    {"git", "rev-parse", "--git-common-dir", "--is-inside-work-tree", "--show-toplevel", "--git-dir",
     "--symbolic-full-name", "HEAD"},
    {"git", "config", "--list", "-z"},
    {"git", "--version"}};
const std::vector<std::string> kTargetStatus = {"git", "status", "--porcelain", "--untracked-files=normal",
                                                "--ignore-submodules=none"};
const std::vector<std::vector<std::string>> kTargetChecks = {{"git", "ls-files", "-v", "-s", "-z"}, kTargetStatus};


qvbench::BenchRepo& fixture() { return qvbench::fifty_worktrees("remove-bench"); }

void add_worktree(const qvbench::BenchRepo& repo, const fs::path& path, const std::string& branch) {
  spawn_and_wait({"git", "worktree", "remove", "--force", path.string()}, repo.repo.c_str());
  spawn_and_wait({"git", "worktree", "prune"}, repo.repo.c_str());
  spawn_and_wait({"git", "worktree", "add", "-q", "-B", branch, path.string()}, repo.repo.c_str());
}

// The detached children of a background removal end within moments; their git processes
// count too.
size_t count_with_children(qvbench::BenchRepo& repo, const std::vector<std::string>& argv) {
  repo.counting(true);
  repo.take_count();
  spawn_and_wait(argv, repo.repo.c_str());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  size_t n = repo.take_count();
  repo.counting(false);
  return n;
}

void BM_Remove(benchmark::State& state) {
  auto& repo = fixture();
  fs::path qv_path = repo.root / "repo.x";
  fs::path git_path = repo.root / "plain-y";
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "remove", "--yes", "x"};
  const std::vector<std::string> git = {"git", "worktree", "remove", git_path.string()};
  const char* cwd = repo.repo.c_str();
  repo.counting(false);
  add_worktree(repo, qv_path, "x");
  state.counters["qv_git"] = static_cast<double>(count_with_children(repo, qv));
  add_worktree(repo, git_path, "y");
  state.counters["git_git"] = static_cast<double>(count_with_children(repo, git));
  alternate(state, {.run = [&] { spawn_and_wait(qv, cwd); }, .prepare = [&] { add_worktree(repo, qv_path, "x"); }},
            {.run = [&] { spawn_and_wait(git, cwd); }, .prepare = [&] { add_worktree(repo, git_path, "y"); }});
  state.SetLabel("qv remove / git worktree remove");
}
BENCHMARK(BM_Remove)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RemoveForeground(benchmark::State& state) {
  auto& repo = fixture();
  fs::path qv_path = repo.root / "repo.x";
  fs::path git_path = repo.root / "plain-y";
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "remove", "--foreground", "--yes", "x"};
  const char* cwd = repo.repo.c_str();
  auto git = [&] {
    spawn_and_wait({"git", "worktree", "remove", git_path.string()}, cwd);
    spawn_and_wait({"git", "branch", "-d", "y"}, cwd);
  };
  repo.counting(false);
  // Counted on the second run: the first stores the default branch.
  add_worktree(repo, qv_path, "x");
  spawn_and_wait(qv, cwd);
  add_worktree(repo, qv_path, "x");
  state.counters["qv_git"] = static_cast<double>(count_with_children(repo, qv));
  add_worktree(repo, git_path, "y");
  repo.counting(true);
  repo.take_count();
  git();
  state.counters["git_git"] = static_cast<double>(repo.take_count());
  repo.counting(false);
  alternate(state, {.run = [&] { spawn_and_wait(qv, cwd); }, .prepare = [&] { add_worktree(repo, qv_path, "x"); }},
            {.run = git, .prepare = [&] { add_worktree(repo, git_path, "y"); }});
  state.SetLabel("qv remove --foreground / git worktree remove + git branch -d");
}
BENCHMARK(BM_RemoveForeground)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RemoveCommands(benchmark::State& state) {
  auto& repo = fixture();
  fs::path kept = repo.root / "repo.x";
  fs::path git_path = repo.root / "plain-y";
  const char* cwd = repo.repo.c_str();
  repo.counting(false);
  add_worktree(repo, kept, "x");
  const auto& startup = kStartupBatch;
  const auto& status = kTargetStatus;
  const auto& checks = kTargetChecks;
  const std::vector<std::string> git = {"git", "worktree", "remove", git_path.string()};
  // The target's checks run beside the start-up batch (qv starts them once its rev-parse
  // has answered: this floor is a little lower than what qv can reach).
  auto commands = [&] {
    std::thread beside([&] { spawn_side_by_side_and_wait(checks, kept.c_str()); });
    spawn_side_by_side_and_wait(startup, cwd);
    beside.join();
    spawn_and_wait(status, kept.c_str());
  };
  add_worktree(repo, git_path, "y");
  alternate(state, {.run = commands},
            {.run = [&] { spawn_and_wait(git, cwd); }, .prepare = [&] { add_worktree(repo, git_path, "y"); }});
  state.SetLabel("the git commands of qv remove / git worktree remove");
}
BENCHMARK(BM_RemoveCommands)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

// The git commands a foreground removal waits for, started as it starts them: the start-up
// batch with the target's index listing and status beside it, then the status at the staging
// place (the deletion reads the HEAD files beside it, no git), then the compare-and-delete of
// the branch; against `git worktree remove` and `git branch -d`. The worktree stays where it is.
void BM_RemoveForegroundCommands(benchmark::State& state) {
  auto& repo = fixture();
  fs::path kept = repo.root / "repo.x";
  fs::path git_path = repo.root / "plain-y";
  const char* cwd = repo.repo.c_str();
  repo.counting(false);
  add_worktree(repo, kept, "x");
  const auto& startup = kStartupBatch;
  const auto& status = kTargetStatus;
  const auto& checks = kTargetChecks;
  auto commands = [&] {
    std::thread beside([&] { spawn_side_by_side_and_wait(checks, kept.c_str()); });
    spawn_side_by_side_and_wait(startup, cwd);
    beside.join();
    spawn_and_wait(status, kept.c_str());
    // A ref that does not exist: the deletion's process without deleting anything.
    spawn_and_wait({"git", "update-ref", "-d", "refs/heads/none", "0000000000000000000000000000000000000001"}, cwd);
  };
  auto git = [&] {
    spawn_and_wait({"git", "worktree", "remove", git_path.string()}, cwd);
    spawn_and_wait({"git", "branch", "-d", "y"}, cwd);
  };
  add_worktree(repo, git_path, "y");
  alternate(state, {.run = commands}, {.run = git, .prepare = [&] { add_worktree(repo, git_path, "y"); }});
  state.SetLabel("the git commands of qv remove --foreground / git worktree remove + git branch -d");
}
BENCHMARK(BM_RemoveForegroundCommands)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
