#pragma once
// Comparing two sides of a benchmark fairly on a busy machine: the sides run alternately
// (A B, B A, A B …: the side that goes first changes every round), one round per benchmark
// iteration, so drifting load hits both alike; the
// result is the median over rounds of A/B and of A−B (the time A adds per operation).
//
//   void BM_X(benchmark::State& state) {
//     qv::bench::alternate(state, {.run = [] { side_a(); }}, {.run = [] { side_b(); }});
//   }
//   BENCHMARK(BM_X)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);
//
// The reported time per iteration is side A's; the counters say the rest:
//   ratio     median of A/B per round      added_us  median of A−B per round, µs
//   a_us      median of A, µs              b_us      median of B, µs

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace qv::bench {

struct Side {
  std::function<void()> run;  // timed
  // When set, runs the side instead of `run` and returns the microseconds it measured itself
  // (the time to a process's first output, say).
  std::function<double()> measure = {};
  // Untimed, before each run (resetting a cache, say). Checks of the answer and counting of
  // child processes belong here or outside the loop, never in `run`.
  std::function<void()> prepare = {};
};

struct AlternateOptions {
  int warmup_rounds = 3;  // untimed rounds first: page cache, lazy loading, first-use paths
  int repeat = 1;         // runs of a side per timing (for sides of a few microseconds)
};

struct AlternateResult {
  double ratio = 0, added_us = 0, a_us = 0, b_us = 0;
};

// The median of `values` (which it reorders); 0 when empty.
double median(std::vector<double>& values);

// Runs one A/B round per iteration of `state` and sets the counters above; the manual
// iteration time is A's (use `->UseManualTime()`). Each time covers `repeat` runs and is
// reported per run.
AlternateResult alternate(benchmark::State& state, const Side& a, const Side& b, AlternateOptions options = {});

// Waits for a child started with `argv` (argv[0] looked up on PATH), its stdin, stdout and
// stderr on /dev/null, in `cwd` when given; returns its exit status as waitpid gives it.
int spawn_and_wait(const std::vector<std::string>& argv, const char* cwd = nullptr);
// Starts every command at once in the same way and waits for all of them; 0 when every one
// exited with 0, else the last non-zero status.
int spawn_all_and_wait(const std::vector<std::vector<std::string>>& argvs, const char* cwd = nullptr);
// The same with each command started from a thread of its own, as the program starts a batch
// (a start waits until its child runs).
int spawn_side_by_side_and_wait(const std::vector<std::vector<std::string>>& argvs, const char* cwd = nullptr);
// The same with at most `parallel` of them running at a time (no shell in between). The
// caller has no other children running.
int spawn_pool_and_wait(const std::vector<std::vector<std::string>>& argvs, size_t parallel, const char* cwd = nullptr);

}  // namespace qv::bench
