/*
 * Times two alternatives in interleaved rounds and starts the child processes they measure. Each
 * round of alternate gets one time per side from time_us and keeps the pair's ratio and
 * difference; medians of these become the counters. The public spawn functions build on spawn and
 * wait_for: they return raw waitpid statuses, not exit codes, and a child that cannot be started
 * aborts the program.
 */
#include "support/alternate.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <thread>

extern char** environ;

namespace qv::bench {

// Reorders the caller's vector. After nth_element nothing before mid is larger than it, so for an
// even count the lower middle is the maximum of that front part: {4, 1, 3, 2} gives upper 3, lower
// 2 and 2.5.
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
  // Runs once per measurement, before the clock starts, so with repeat above 1 the later runs find
  // what the earlier ones left.
  if (side.prepare) side.prepare();
  if (side.measure) {
    double total = 0;
    for (int i = 0; i < repeat; ++i) total += side.measure();
    return total / repeat;
  }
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
  bool a_first = true;
  for (auto _ : state) {
    // Which side goes first changes every round: neither always runs on the caches the
    // other just warmed.
    double ta = 0, tb = 0;
    if (a_first) {
      ta = time_us(a, repeat);
      tb = time_us(b, repeat);
    } else {
      tb = time_us(b, repeat);
      ta = time_us(a, repeat);
    }
    a_first = !a_first;
    // Manual time is in seconds and covers A alone: 1500 us is passed as 0.0015.
    state.SetIterationTime(ta / 1e6);
    as.push_back(ta);
    bs.push_back(tb);
    ratios.push_back(tb > 0 ? ta / tb : 0);
    added.push_back(ta - tb);
  }
  // The ratio is the median of the per-round ratios, not a ratio of medians: A 10, 20, 30 against
  // B 10, 10, 30 gives 1, not 20 / 10.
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
  // Changes the directory in the child only, so threads can spawn at once with different
  // directories.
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

int spawn_side_by_side_and_wait(const std::vector<std::vector<std::string>>& argvs, const char* cwd) {
  // Sized up front: each thread writes its own element, so no lock is needed, and the joins come
  // before the pids are read.
  std::vector<pid_t> pids(argvs.size());
  std::vector<std::thread> threads;
  for (size_t i = 1; i < argvs.size(); ++i) threads.emplace_back([&, i] { pids[i] = spawn(argvs[i], cwd); });
  if (!argvs.empty()) pids[0] = spawn(argvs[0], cwd);
  for (auto& t : threads) t.join();
  int worst = 0;
  for (pid_t pid : pids)
    if (int status = wait_for(pid); status != 0) worst = status;
  return worst;
}

int spawn_pool_and_wait(const std::vector<std::vector<std::string>>& argvs, size_t parallel, const char* cwd) {
  std::vector<pid_t> running;
  int worst = 0;
  auto reap_one = [&] {
    int status = 0;
    pid_t done = -1;
    // Takes whichever child of the process ends first, so no other thread may be waiting for its
    // own child meanwhile.
    while ((done = waitpid(-1, &status, 0)) < 0 && errno == EINTR) {
    }
    if (status != 0) worst = status;
    running.erase(std::remove(running.begin(), running.end(), done), running.end());
  };
  for (const auto& argv : argvs) {
    // A limit of 0 counts as 1; otherwise this would wait before any child was started.
    if (running.size() >= std::max<size_t>(parallel, 1)) reap_one();
    running.push_back(spawn(argv, cwd));
  }
  while (!running.empty()) reap_one();
  return worst;
}

}  // namespace qv::bench
