// What `Cmd::run` adds to starting a child, and whether a concurrent batch uses the cores.
// Both sides of each benchmark alternate (bench/support/alternate.hpp).
//
//   build/release/bench/cmd_bench --benchmark_filter=Capture
// BM_CaptureTrue: `ratio` is Cmd/bare (target <= 1.15), `added_us` what Cmd adds per child.
// BM_Batch200RevParse: `ratio` is batch/serial wall time, `added_us` negative = time saved.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"
#include "support/alternate.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qv::shell_exec::Cmd;

// posix_spawn + waitpid of `true`, capturing both streams the plainest way.
void bare_capture(const char* path) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  char arg0[] = "true";
  char* argv[] = {arg0, nullptr};
  pid_t pid;
  if (posix_spawn(&pid, path, &fa, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  close(err[1]);
  char buf[4096];
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    poll(fds, 2, -1);
    for (auto& f : fds)
      if (f.fd >= 0 && f.revents && read(f.fd, buf, sizeof buf) <= 0) {
        close(f.fd);
        f.fd = -1;
        --open;
      }
  }
  int status;
  waitpid(pid, &status, 0);
}

// One `true` through `Cmd::run` (A) against the plainest capture (B), alternating.
void BM_CaptureTrue(benchmark::State& state) {
  auto path = qv::shell_exec::find_executable("true");
  if (!path) {
    state.SkipWithError("no true on PATH");
    return;
  }
  auto cmd_run = [] {
    auto out = Cmd("true").run();
    if (!out || !out->status.success()) std::abort();
  };
  qv::bench::alternate(state, {.run = cmd_run}, {.run = [&] { bare_capture(path->c_str()); }});
  state.SetLabel("Cmd/bare");
}

// A temporary repository with one commit, made once.
const fs::path& bench_repo() {
  static const fs::path repo = [] {
    char templ[] = "/tmp/qv-bench-XXXXXX";
    fs::path dir = mkdtemp(templ);
    auto git = [&](std::initializer_list<std::string_view> args) {
      auto r = Cmd("git").args(args).current_dir(dir).env("GIT_CONFIG_GLOBAL", "/dev/null").run();
      if (!r || !r->status.success()) std::abort();
    };
    git({"init", "-q", "-b", "main"});
    git({"-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "--allow-empty", "-m", "init"});
    std::atexit([] { fs::remove_all(bench_repo()); });
    return dir;
  }();
  return repo;
}

// 200 `git rev-parse HEAD` as one concurrent batch (A) against the same runs one by one (B):
// the ratio is the batch's share of the serial time (1/speedup).
void BM_Batch200RevParse(benchmark::State& state) {
  const fs::path& repo = bench_repo();
  std::vector<Cmd> cmds;
  for (int i = 0; i < 200; ++i) cmds.push_back(Cmd("git").args({"rev-parse", "HEAD"}).current_dir(repo));
  auto batch = [&] {
    for (auto& r : qv::shell_exec::run_concurrently(cmds))
      if (!r || !r->status.success()) std::abort();
  };
  auto serial = [&] {
    for (const auto& c : cmds)
      if (!c.run()) std::abort();
  };
  qv::bench::alternate(state, {.run = batch}, {.run = serial}, {.warmup_rounds = 1});
  state.SetLabel("batch/serial");
}

}  // namespace

BENCHMARK(BM_CaptureTrue)->Iterations(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Batch200RevParse)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
