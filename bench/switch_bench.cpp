// `qv switch` next to the git commands it stands for, on a repository with 50 worktrees and
// 1,000 branches.
//
//   build/release/bench/switch_bench
// BM_SwitchCreate/0: `qv switch --create x` as the user runs it without shell integration
// (no hooks configured; the install hint is shown and its counter written each time), /1
// with --no-hooks, /2 through the shell integration (a directive file, no hint), against
// `git worktree add -b x <path>` alone (target ratio <= 1.1); each round removes both
// worktrees again, untimed.
// BM_SwitchExisting/0: `qv switch <existing>` as the user runs it without shell integration
// (the install hint is shown and its counter written each time), /1 the same with
// --no-hooks, /2 through the shell integration (a directive file to write the directory
// into, no hint), against the git commands it needs (`git rev-parse`, then
// `git worktree list`; target ratio <= 1.3, or added_us <= 15000).
// BM_SwitchCreateCommands/0: the git commands `qv switch --create x` waits for, started as it
// starts them (the start-up batch, then `git worktree add`; git's version is recorded from an
// earlier run and the install hint's counter is written without git), with none of the
// program's own work, against the same `git worktree add -b`.
// The git processes each side starts are counted once, outside the timed rounds (for
// `switch --create` on its second run, as in the rounds), and reported as the counters qv_git
// and git_git.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"
#include "support/worktrees_fixture.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_side_by_side_and_wait;
using qv::bench::spawn_and_wait;

namespace {

qvbench::BenchRepo& fixture() { return qvbench::fifty_worktrees("switch-bench"); }

void remove_worktree(const qvbench::BenchRepo& repo, const fs::path& path, const std::string& branch) {
  spawn_and_wait({"git", "worktree", "remove", "--force", path.string()}, repo.repo.c_str());
  spawn_and_wait({"git", "branch", "-D", branch}, repo.repo.c_str());
}

void BM_SwitchCreate(benchmark::State& state) {
  auto& repo = fixture();
  fs::path qv_path = repo.root / "repo.x";
  fs::path git_path = repo.root / "plain-x";
  std::vector<std::string> qv = {QV_BENCH_QV_PATH, "switch", "--create", "x"};
  if (state.range(0) == 1) qv.push_back("--no-hooks");
  const fs::path directive = repo.root / "directive-cd";
  if (state.range(0) == 2) setenv("QUORVEL_DIRECTIVE_CD_FILE", directive.c_str(), 1);
  const std::vector<std::string> git = {"git", "worktree", "add", "-q", "-b", "y", git_path.string()};
  // Counted on the second run: the first stores what a repository's first switch stores (the
  // default branch, the switch history, the first-time hints).
  repo.git_processes(qv);
  remove_worktree(repo, qv_path, "x");
  state.counters["qv_git"] = static_cast<double>(repo.git_processes(qv));
  remove_worktree(repo, qv_path, "x");
  state.counters["git_git"] = static_cast<double>(repo.git_processes(git));
  remove_worktree(repo, git_path, "y");
  const char* cwd = repo.repo.c_str();
  alternate(state,
            {.run = [&] { spawn_and_wait(qv, cwd); }, .prepare = [&] { remove_worktree(repo, qv_path, "x"); }},
            {.run = [&] { spawn_and_wait(git, cwd); }, .prepare = [&] { remove_worktree(repo, git_path, "y"); }});
  remove_worktree(repo, qv_path, "x");
  remove_worktree(repo, git_path, "y");
  unsetenv("QUORVEL_DIRECTIVE_CD_FILE");
  const char* labels[] = {"qv switch --create / git worktree add", "qv switch --create --no-hooks / git worktree add",
                          "qv switch --create through the shell integration / git worktree add"};
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_SwitchCreate)->Arg(0)->Arg(1)->Arg(2)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SwitchCreateCommands(benchmark::State& state) {
  auto& repo = fixture();
  fs::path qv_path = repo.root / "repo.x";
  fs::path git_path = repo.root / "plain-x";
  const char* cwd = repo.repo.c_str();
  // The base needs no check: the worktree list shows the stored default branch checked out.
  // The location's rev-parse also tells whether the new name is a local branch, and names
  // the remote-tracking branches.
  const std::vector<std::vector<std::string>> startup = {
      {"git", "worktree", "list", "--porcelain", "-z"},
      {"git", "rev-parse", "--revs-only", "--git-common-dir", "--is-inside-work-tree", "--show-toplevel", "--git-dir",
       "--symbolic-full-name", "HEAD", "--symbolic", "--remotes", "--symbolic-full-name", "refs/heads/x",
       "refs/heads/x"},
      {"git", "config", "--list", "-z"}};
  auto commands = [&] {
    spawn_side_by_side_and_wait(startup, cwd);
    spawn_and_wait({"git", "-c", "branch.autoSetupMerge=simple", "worktree", "add", "-b", "x", "--", qv_path.string(),
                    "main"},
                   cwd);
  };
  const std::vector<std::string> git = {"git", "worktree", "add", "-q", "-b", "y", git_path.string()};
  alternate(state, {.run = commands, .prepare = [&] { remove_worktree(repo, qv_path, "x"); }},
            {.run = [&] { spawn_and_wait(git, cwd); }, .prepare = [&] { remove_worktree(repo, git_path, "y"); }});
  remove_worktree(repo, qv_path, "x");
  remove_worktree(repo, git_path, "y");
  state.SetLabel("the git commands of qv switch --create / git worktree add");
}
BENCHMARK(BM_SwitchCreateCommands)->Arg(0)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SwitchExisting(benchmark::State& state) {
  auto& repo = fixture();
  std::vector<std::string> qv = {QV_BENCH_QV_PATH, "switch", "b25"};
  if (state.range(0) == 1) qv.push_back("--no-hooks");
  const fs::path directive = repo.root / "directive-cd";
  if (state.range(0) == 2) setenv("QUORVEL_DIRECTIVE_CD_FILE", directive.c_str(), 1);
  const char* cwd = repo.repo.c_str();
  // What a switch to a worktree that exists must ask git: where it runs, and the worktrees.
  auto git = [&] {
    spawn_and_wait({"git", "rev-parse", "--git-common-dir", "--show-toplevel"}, cwd);
    spawn_and_wait({"git", "worktree", "list", "--porcelain", "-z"}, cwd);
  };
  state.counters["qv_git"] = static_cast<double>(repo.git_processes(qv));
  alternate(state, {.run = [&] { spawn_and_wait(qv, cwd); }}, {.run = git});
  unsetenv("QUORVEL_DIRECTIVE_CD_FILE");
  const char* labels[] = {"qv switch <existing> / rev-parse + worktree list",
                          "qv switch <existing> --no-hooks / rev-parse + worktree list",
                          "qv switch <existing> through the shell integration / rev-parse + worktree list"};
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_SwitchExisting)->Arg(0)->Arg(1)->Arg(2)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
