// What the program's own start-up costs, next to the git commands it starts.
//
//   build/release/bench/startup_bench
// BM_Version: `qv --version` against `git --version` (target ratio <= 1.3).
// BM_StartupPath: `qv -C repo hook show`, which goes through start-up to the dispatch of a
// command (its git version check and prewarm start three git children) and, in a repository
// without hooks, starts no git child of its own; against those three git commands run in
// parallel from a shell (target ratio <= 1.3).

#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/alternate.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

// A private HOME with no configuration and a repository with one commit, made once.
struct Fixture {
  fs::path root;
  fs::path repo;

  Fixture() {
    char tmpl[] = "/tmp/qv-startup-bench-XXXXXX";
    root = mkdtemp(tmpl);
    repo = root / "repo";
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    auto git = [&](std::vector<std::string> args) {
      args.insert(args.begin(), "git");
      if (spawn_and_wait(args, root.c_str()) != 0) {
        std::fprintf(stderr, "startup_bench: setting up %s failed\n", root.c_str());
        std::abort();
      }
    };
    git({"init", "-q", "-b", "main", repo.string()});
    git({"-C", repo.string(), "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "--allow-empty", "-m", "i"});
  }
  ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

void BM_Version(benchmark::State& state) {
  fixture();
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "--version"};
  const std::vector<std::string> git = {"git", "--version"};
  if (exit_code(spawn_and_wait(qv)) != 0) state.SkipWithError("qv --version failed");
  alternate(state, {.run = [&] { spawn_and_wait(qv); }}, {.run = [&] { spawn_and_wait(git); }});
  state.SetLabel("qv/git");
}
BENCHMARK(BM_Version)->Iterations(400)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_StartupPath(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "-C", f.repo.string(), "hook", "show"};
  // The children the run starts before dispatch, as they appear in `-vv`'s subprocess log.
  const std::vector<std::string> shell = {
      "sh", "-c",
      "git --version >/dev/null & git config --list -z >/dev/null & "
      "git rev-parse --git-common-dir --is-inside-work-tree --show-toplevel --git-dir --symbolic-full-name HEAD "
      ">/dev/null & wait"};
  if (exit_code(spawn_and_wait(qv)) != 0) state.SkipWithError("qv -C repo hook show failed");
  const char* cwd = f.repo.c_str();
  alternate(state, {.run = [&] { spawn_and_wait(qv); }}, {.run = [&] { spawn_and_wait(shell, cwd); }});
  state.SetLabel("qv/sh+3 git");
}
BENCHMARK(BM_StartupPath)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
