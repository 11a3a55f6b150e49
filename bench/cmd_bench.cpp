// What `Cmd::run` adds to starting a child, and whether a concurrent batch uses the cores.
//
//   build/release/bench/cmd_bench --benchmark_filter=Capture
// BM_CaptureTrue_Cmd / BM_CaptureTrue_Bare is the overhead ratio (target <= 1.15).
// BM_Batch200RevParse reports wall time against the summed time of the same runs serially.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using qv::shell_exec::Cmd;

constexpr int kRuns = 1000;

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

void BM_CaptureTrue_Bare(benchmark::State& state) {
  auto path = qv::shell_exec::find_executable("true");
  if (!path) {
    state.SkipWithError("no true on PATH");
    return;
  }
  for (auto _ : state)
    for (int i = 0; i < kRuns; ++i) bare_capture(path->c_str());
  state.SetItemsProcessed(state.iterations() * kRuns);
}

void BM_CaptureTrue_Cmd(benchmark::State& state) {
  for (auto _ : state)
    for (int i = 0; i < kRuns; ++i) {
      auto out = Cmd("true").run();
      if (!out || !out->status.success()) std::abort();
    }
  state.SetItemsProcessed(state.iterations() * kRuns);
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

void BM_Batch200RevParse(benchmark::State& state) {
  const fs::path& repo = bench_repo();
  std::vector<Cmd> cmds;
  for (int i = 0; i < 200; ++i) cmds.push_back(Cmd("git").args({"rev-parse", "HEAD"}).current_dir(repo));
  using ms = std::chrono::duration<double, std::milli>;
  // Serial and batch runs alternate, so drifting machine load hits both alike.
  double serial_ms = 0, batch_ms = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& c : cmds)
      if (!c.run()) std::abort();
    auto t1 = std::chrono::steady_clock::now();
    auto results = qv::shell_exec::run_concurrently(cmds);
    auto t2 = std::chrono::steady_clock::now();
    for (auto& r : results)
      if (!r || !r->status.success()) std::abort();
    serial_ms += ms(t1 - t0).count();
    batch_ms += ms(t2 - t1).count();
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["serial_ms"] = serial_ms / n;
  state.counters["batch_ms"] = batch_ms / n;
  state.counters["speedup"] = batch_ms > 0 ? serial_ms / batch_ms : 0;
}

}  // namespace

BENCHMARK(BM_CaptureTrue_Bare)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CaptureTrue_Cmd)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Batch200RevParse)->Unit(benchmark::kMillisecond)->Iterations(5);
