// Loading a large user configuration: `qv list` with N `[projects]` entries (or N aliases)
// against the same `qv list` with an empty configuration file, in a repository of one
// worktree. The ratio is what the entries cost; it must grow linearly in N (10,000 entries
// well under half a second).
//
//   build/release/bench/config_bench
// BM_ProjectEntries/N: N entries, each with a worktree path and a `[list]` section; every
//   third has a hook under its old name, which the load-time migration renames.
// BM_Aliases/N: N top-level aliases.
// BM_StepEval/N: `qv --config F step eval x` with F holding the N entries of BM_ProjectEntries
//   against the same with F empty; `qv_git` and `floor_git` count the git processes of each.
//   Goals: ratio ≤ 1.5 at 2,000 entries, ≤ 3 at 10,000. bench/toml_bench's
//   BM_ProjectEntriesParse gives the parse's own share of it.
// BM_ConfigShow/N: `qv config show` (piped) with the N entries of BM_ProjectEntries against
//   the same with an empty configuration file. Goal: ratio ≤ 3 at 10,000.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"
#include "support/project_entries.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::project_entries;
using qv::bench::spawn_and_wait;

namespace {

const char* kSetup =
    "git init -q -b main repo && cd repo && git -c user.name=b -c user.email=b@b commit -q --allow-empty -m i";

qvbench::BenchRepo& fixture() {
  static qvbench::BenchRepo repo("config-bench", kSetup);
  return repo;
}

// A configuration directory holding `text` as its config.toml, made once per name.
fs::path config_home(const std::string& name, const std::string& text) {
  fs::path dir = fixture().root / ("config-" + name);
  if (!fs::exists(dir / "quorvel" / "config.toml")) {
    fs::create_directories(dir / "quorvel");
    std::ofstream(dir / "quorvel" / "config.toml") << text;
  }
  return dir;
}

std::string aliases(int n) {
  std::string out = "[aliases]\n";
  for (int i = 0; i < n; ++i) out += "a" + std::to_string(i) + " = \"echo " + std::to_string(i) + "\"\n";
  return out;
}

void compare(benchmark::State& state, const fs::path& loaded) {
  auto& repo = fixture();
  const fs::path empty = config_home("empty", "");
  const char* cwd = repo.repo.c_str();
  const std::vector<std::string> list = {QV_BENCH_QV_PATH, "list"};
  auto with = [&](const fs::path& dir) {
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    spawn_and_wait(list, cwd);
  };
  repo.counting(false);
  alternate(state, {.run = [&] { with(loaded); }}, {.run = [&] { with(empty); }}, {.warmup_rounds = 1});
}

void BM_StepEval(benchmark::State& state) {
  auto& repo = fixture();
  int n = static_cast<int>(state.range(0));
  const fs::path loaded = config_home("projects" + std::to_string(n), project_entries(n)) / "quorvel" / "config.toml";
  const fs::path empty = config_home("empty", "") / "quorvel" / "config.toml";
  auto eval = [&](const fs::path& file) {
    return std::vector<std::string>{QV_BENCH_QV_PATH, "--config", file.string(), "step", "eval", "x"};
  };
  const auto with = eval(loaded), without = eval(empty);
  // Counted after a run of each, so that neither pays for what a first run in the
  // repository leaves behind.
  spawn_and_wait(with, repo.repo.c_str());
  spawn_and_wait(without, repo.repo.c_str());
  state.counters["qv_git"] = static_cast<double>(repo.git_processes(with));
  state.counters["floor_git"] = static_cast<double>(repo.git_processes(without));
  const char* cwd = repo.repo.c_str();
  alternate(state, {.run = [&] { spawn_and_wait(with, cwd); }}, {.run = [&] { spawn_and_wait(without, cwd); }},
            {.warmup_rounds = 1});
}

void BM_ConfigShow(benchmark::State& state) {
  auto& repo = fixture();
  int n = static_cast<int>(state.range(0));
  const fs::path loaded = config_home("projects" + std::to_string(n), project_entries(n));
  const fs::path empty = config_home("empty", "");
  const char* cwd = repo.repo.c_str();
  auto show = [&](const fs::path& dir) {
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    spawn_and_wait({QV_BENCH_QV_PATH, "config", "show"}, cwd);
  };
  repo.counting(false);
  alternate(state, {.run = [&] { show(loaded); }}, {.run = [&] { show(empty); }}, {.warmup_rounds = 1});
  state.SetLabel("qv config show with N [projects] entries / with an empty file");
}

void BM_ProjectEntries(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  compare(state, config_home("projects" + std::to_string(n), project_entries(n)));
}

void BM_Aliases(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  compare(state, config_home("aliases" + std::to_string(n), aliases(n)));
}

}  // namespace

BENCHMARK(BM_ProjectEntries)->Arg(300)->Arg(2000)->Arg(10000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StepEval)->Arg(2000)->Arg(10000)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConfigShow)->Arg(2000)->Arg(10000)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Aliases)->Arg(5000)->Arg(50000)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
