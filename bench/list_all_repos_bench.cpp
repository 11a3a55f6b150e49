// `qv list --all-repos` over 10 repositories of 10 worktrees (and 100 branches) each, named
// in a private record of repositories.
//
//   build/release/bench/list_all_repos_bench
// BM_AllRepos/0: `qv list --all-repos` to the end (piped) against the sum of the floors of
// the ten repositories, one after the other (target ratio <= 1.3).
// BM_AllRepos/1: the same against the ten floors' git commands run side by side (at most 32
// at a time, the limit on concurrent commands): the stricter yardstick.
// A repository's floor is that of bench/list_bench.cpp: `git worktree list --porcelain` and
// `git for-each-ref` with `%(ahead-behind:main)`, then `git status --porcelain=v2` of every
// worktree, 8 at a time. Every third worktree is dirty.
// BM_AllReposFirstOutput: the time to the first byte on a terminal of `qv list --all-repos`
// against `qv list` in the first repository (target ratio about 1: the first section shows
// as fast as the one repository's table).
// Counters: git processes of one `qv list --all-repos` and of one floor of all ten.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"
#include "support/terminal.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

constexpr int kRepositories = 10, kWorktrees = 10;

std::string setup_script() {
  const std::string n = std::to_string(kWorktrees);
  return "mkdir repo && for r in $(seq 0 " + std::to_string(kRepositories - 1) +
         "); do (git init -q -b main r$r && cd r$r && git config user.name b && git config user.email b@b && "
         "for i in $(seq 1 20); do echo $i > f$i; git add f$i; git commit -qm c$i; done && "
         "for i in $(seq 1 100); do echo \"create refs/heads/b$i HEAD~$((i % 15))\"; done | git update-ref --stdin && "
         "for i in $(seq 1 " + n + "); do git worktree add -q ../r$r-wt$i b$i; done && "
         "for i in $(seq 3 3 " + n + "); do echo x > ../r$r-wt$i/dirty; done); done";
}

struct Fixture {
  qvbench::BenchRepo repo{"list-all-repos", setup_script()};
  std::vector<fs::path> repositories;
  Fixture() {
    for (int r = 0; r < kRepositories; ++r) repositories.push_back(fs::canonical(repo.root / ("r" + std::to_string(r))));
    fs::path state = repo.root / "state";
    fs::create_directories(state / "quorvel");
    std::ofstream record(state / "quorvel" / "repositories");
    for (const auto& r : repositories) record << (r / ".git").string() << "\n";
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
    setenv("QUORVEL_NO_RECORD", "1", 1);
  }
  const fs::path& first() const { return repositories.front(); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const char* qv_path() { return QV_BENCH_QV_PATH; }

std::vector<std::vector<std::string>> listings(const fs::path& r) {
  return {{"git", "-C", r.string(), "worktree", "list", "--porcelain", "-z"},
          {"git", "-C", r.string(), "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads"}};
}

std::vector<std::vector<std::string>> statuses(const fs::path& r) {
  std::vector<std::vector<std::string>> out{{"git", "-C", r.string(), "status", "--porcelain=v2"}};
  for (int i = 1; i <= kWorktrees; ++i)
    out.push_back({"git", "-C", (r.parent_path() / (r.filename().string() + "-wt" + std::to_string(i))).string(),
                   "status", "--porcelain=v2"});
  return out;
}

void floors_one_after_another(const Fixture& f) {
  for (const auto& r : f.repositories) {
    for (const auto& argv : listings(r)) spawn_and_wait(argv);
    qv::bench::spawn_pool_and_wait(statuses(r), 8);
  }
}

void floors_side_by_side(const Fixture& f) {
  std::vector<std::vector<std::string>> first, second;
  for (const auto& r : f.repositories) {
    for (auto& argv : listings(r)) first.push_back(std::move(argv));
    for (auto& argv : statuses(r)) second.push_back(std::move(argv));
  }
  qv::bench::spawn_pool_and_wait(first, 32);
  qv::bench::spawn_pool_and_wait(second, 32);
}

void BM_AllRepos(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::string> qv{qv_path(), "list", "--all-repos"};
  state.counters["git_all_repos"] = static_cast<double>(f.repo.git_processes(qv));
  f.repo.counting(true);
  f.repo.take_count();
  floors_side_by_side(f);
  state.counters["git_floor"] = static_cast<double>(f.repo.take_count());
  f.repo.counting(false);
  const bool side_by_side = state.range(0) == 1;
  alternate(state, {.run = [&] { spawn_and_wait(qv, f.first().c_str()); }},
            {.run = [&] { side_by_side ? floors_side_by_side(f) : floors_one_after_another(f); }});
  state.SetLabel(side_by_side ? "qv list --all-repos / the floors side by side"
                              : "qv list --all-repos / the sum of the floors");
}

void BM_AllReposFirstOutput(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::pair<std::string, std::string>> env{{"QUORVEL_FIRST_OUTPUT", "1"}};
  const qv::bench::TerminalSize size{200, 200};
  auto first_byte = [&](const std::vector<std::string>& argv) {
    return qv::bench::run_on_terminal(argv, f.first(), env, {}, size).first_byte_us;
  };
  alternate(state, {.run = {}, .measure = [&] { return first_byte({qv_path(), "list", "--all-repos"}); }},
            {.run = {}, .measure = [&] { return first_byte({qv_path(), "list"}); }});
  state.SetLabel("first byte: qv list --all-repos / qv list in one repository");
}

}  // namespace

BENCHMARK(BM_AllRepos)->Arg(0)->Arg(1)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllReposFirstOutput)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
