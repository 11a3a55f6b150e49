#include "support/alternate.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>

extern char** environ;

namespace qv::bench {

double median(std::vector<double>& values) {
  if (values.empty()) return 0;
  auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  if (values.size() % 2 == 1) return *mid;
  double upper = *mid;
  double lower = *std::max_element(values.begin(), mid);
  return (lower + upper) / 2;
}

namespace {

using Clock = std::chrono::steady_clock;

double time_us(const Side& side, int repeat) {
  if (side.prepare) side.prepare();
  auto t0 = Clock::now();
  for (int i = 0; i < repeat; ++i) side.run();
  auto t1 = Clock::now();
  return std::chrono::duration<double, std::micro>(t1 - t0).count() / repeat;
}

}  // namespace

AlternateResult alternate(benchmark::State& state, const Side& a, const Side& b, AlternateOptions options) {
  int repeat = std::max(options.repeat, 1);
  for (int i = 0; i < options.warmup_rounds; ++i) {
    time_us(a, repeat);
    time_us(b, repeat);
  }
  std::vector<double> as, bs, ratios, added;
  for (auto _ : state) {
    double ta = time_us(a, repeat);
    double tb = time_us(b, repeat);
    state.SetIterationTime(ta / 1e6);
    as.push_back(ta);
    bs.push_back(tb);
    ratios.push_back(tb > 0 ? ta / tb : 0);
    added.push_back(ta - tb);
  }
  AlternateResult r{median(ratios), median(added), median(as), median(bs)};
  state.counters["ratio"] = r.ratio;
  state.counters["added_us"] = r.added_us;
  state.counters["a_us"] = r.a_us;
  state.counters["b_us"] = r.b_us;
  return r;
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, const char* cwd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&fa, cwd);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    std::fprintf(stderr, "bench: cannot start %s\n", args[0]);
    std::abort();
  }
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

int spawn_and_wait(const std::vector<std::string>& argv, const char* cwd) { return wait_for(spawn(argv, cwd)); }

int spawn_all_and_wait(const std::vector<std::vector<std::string>>& argvs, const char* cwd) {
  std::vector<pid_t> pids;
  for (const auto& argv : argvs) pids.push_back(spawn(argv, cwd));
  int worst = 0;
  for (pid_t pid : pids)
    if (int status = wait_for(pid); status != 0) worst = status;
  return worst;
}

}  // namespace qv::bench
