// `qv list --full` (CI status through `gh`) against `qv list`, on 50 worktrees whose
// branches are pushed, with a fake `gh` that answers at once.
//
//   build/release/bench/list_ci_bench
// BM_WarmFull: every CI status comes from the cache (target ratio <= 1.1, zero forge
// processes). BM_ColdFull: the CI cache is emptied before each run.
// Counters: forge (gh) processes and git processes of one cold and one warm `--full` run,
// and git processes of one `qv list`.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

constexpr int kWorktrees = 50;

std::string setup_script() {
  const std::string n = std::to_string(kWorktrees);
  return "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
         "for i in $(seq 1 20); do echo $i > f$i; git add f$i; git commit -qm c$i; done && "
         "git remote add origin https://github.com/team/app.git && "
         "for i in $(seq 1 " + n + "); do git branch b$i HEAD~$((i % 15)); git worktree add -q ../wt$i b$i; "
         "git update-ref refs/remotes/origin/b$i b$i; git config branch.b$i.remote origin; "
         "git config branch.b$i.merge refs/heads/b$i; done";
}

struct CiRepo {
  qvbench::BenchRepo repo{"list-ci-bench", setup_script()};
  fs::path forge_log = repo.root / "forge-calls.log";
  CiRepo() {
    setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
    qvbench::install_fake_gh(repo, forge_log);
    // One clock for the whole run: the cache stays fresh however long the rounds take.
    setenv("QUORVEL_TEST_EPOCH", std::to_string(std::time(nullptr)).c_str(), 1);
  }
  size_t take_forge_count() {
    std::ifstream in(forge_log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    fs::remove(forge_log);
    return n;
  }
  void clear_ci_cache() { fs::remove_all(repo.repo / ".git" / "qv" / "cache" / "ci-status"); }
};

CiRepo& fixture() {
  static std::unique_ptr<CiRepo> r = std::make_unique<CiRepo>();
  return *r;
}

const char* qv_path() { return QV_BENCH_QV_PATH; }

void run_list(const fs::path& repo, bool full) {
  if (full)
    spawn_and_wait({qv_path(), "list", "--full"}, repo.c_str());
  else
    spawn_and_wait({qv_path(), "list"}, repo.c_str());
}

void count_runs(benchmark::State& state, CiRepo& f) {
  const fs::path repo = f.repo.repo;
  f.repo.counting(true);
  f.clear_ci_cache();
  f.repo.take_count();
  f.take_forge_count();
  run_list(repo, true);
  state.counters["forge_cold"] = static_cast<double>(f.take_forge_count());
  state.counters["git_cold"] = static_cast<double>(f.repo.take_count());
  run_list(repo, true);
  state.counters["forge_warm"] = static_cast<double>(f.take_forge_count());
  state.counters["git_warm"] = static_cast<double>(f.repo.take_count());
  run_list(repo, false);
  state.counters["git_list"] = static_cast<double>(f.repo.take_count());
  f.repo.counting(false);
}

void BM_WarmFull(benchmark::State& state) {
  auto& f = fixture();
  const fs::path repo = f.repo.repo;
  count_runs(state, f);
  run_list(repo, true);  // fills the cache
  f.take_forge_count();
  alternate(state, {.run = [&] { run_list(repo, true); }}, {.run = [&] { run_list(repo, false); }});
  state.counters["forge_during_rounds"] = static_cast<double>(f.take_forge_count());
}

void BM_ColdFull(benchmark::State& state) {
  auto& f = fixture();
  const fs::path repo = f.repo.repo;
  alternate(state, {.run = [&] { run_list(repo, true); }, .prepare = [&] { f.clear_ci_cache(); }},
            {.run = [&] { run_list(repo, false); }});
}

}  // namespace

BENCHMARK(BM_WarmFull)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdFull)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
