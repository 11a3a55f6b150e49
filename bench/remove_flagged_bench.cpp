// `qv remove` of a worktree with flagged index entries next to `qv remove` of one with none,
// on an index of 10,000 or 50,000 files.
//
//   build/release/bench/remove_flagged_bench
// BM_RemoveFlagged/N/K: a background removal (`--no-delete-branch`) of a clean worktree of N
// files, K of them assume-unchanged, against the same removal of a worktree of the same files
// with none flagged (target ratio <= 1.2). Both indexes go through the same `update-index`
// runs (the other side's flags set and cleared again): setting a flag drops the cached trees
// of the entry's directories, which every status then compares against HEAD's trees, flagged
// or not. Each round adds both worktrees again and waits
// until the trash sweep of the round before has finished, untimed. The git processes of each
// side, the detached sweep's included, are counted once outside the timed rounds (counters
// qv_git and floor_git).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

// `files` files, a hundred to a directory, committed on main.
std::string setup_script(int files) {
  return "git init -q -b main repo && cd repo && git config quorvel.default-branch main && "
         "for d in $(seq 0 $((" + std::to_string(files) + " / 100 - 1))); do mkdir d$d; "
         "for i in $(seq 0 99); do echo $d.$i > d$d/f$i; done; done && git add -A && "
         "git -c user.name=b -c user.email=b@b commit -q -m files";
}

qvbench::BenchRepo& fixture(int files) {
  static std::map<int, std::unique_ptr<qvbench::BenchRepo>> made;
  auto& slot = made[files];
  if (!slot) slot = std::make_unique<qvbench::BenchRepo>(("remove-flagged-" + std::to_string(files)).c_str(),
                                                         setup_script(files));
  setenv("XDG_CONFIG_HOME", (slot->root / "config").c_str(), 1);
  setenv("HOME", slot->root.c_str(), 1);
  return *slot;
}

// Until the trash holds nothing but its lock: the sweep of the last removal is done.
void wait_for_sweep(const qvbench::BenchRepo& repo) {
  const fs::path trash = repo.repo / ".git" / "qv" / "trash";
  for (int i = 0; i < 12000; ++i) {
    bool empty = true;
    std::error_code ec;
    for (fs::directory_iterator it(trash, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().filename() != "lock") empty = false;
    if (empty) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The worktree `path` of branch `branch` made again, the paths listed in `flagged` marked
// assume-unchanged, or marked and cleared again when `keep` is false.
void add_worktree(const qvbench::BenchRepo& repo, const fs::path& path, const std::string& branch,
                  const fs::path& flagged, bool keep) {
  wait_for_sweep(repo);
  spawn_and_wait({"git", "worktree", "remove", "--force", path.string()}, repo.repo.c_str());
  spawn_and_wait({"git", "worktree", "prune"}, repo.repo.c_str());
  spawn_and_wait({"git", "worktree", "add", "-q", "-B", branch, path.string()}, repo.repo.c_str());
  // The files as a worktree in use has them: older than the index, which git then trusts
  // without reading them (just written, in the same second, every entry is racily clean).
  const std::string age_index = "touch -m -d @$(($(date +%s) + 2)) '" +
                                (repo.repo / ".git" / "worktrees" / path.filename() / "index").string() + "'";
  if (std::system(age_index.c_str()) != 0) std::abort();
  const std::string list = " --stdin < '" + flagged.string() + "'";
  const std::string marks = "git update-index --assume-unchanged" + list +
                            (keep ? "" : " && git update-index --no-assume-unchanged" + list);
  if (std::system(("cd '" + path.string() + "' && " + marks + " && " + age_index).c_str()) != 0) std::abort();
}

size_t count_with_sweep(qvbench::BenchRepo& repo, const std::vector<std::string>& argv) {
  repo.counting(true);
  repo.take_count();
  if (spawn_and_wait(argv, repo.repo.c_str()) != 0) std::abort();
  wait_for_sweep(repo);
  size_t n = repo.take_count();
  repo.counting(false);
  return n;
}

void BM_RemoveFlagged(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const int flagged = static_cast<int>(state.range(1));
  auto& repo = fixture(files);
  // Spread over the tree: every (files / flagged)-th file.
  fs::path list = repo.root / ("flagged-" + std::to_string(flagged));
  {
    std::ofstream out(list);
    for (int n = 0; n < flagged; ++n) {
      int i = n * (files / flagged);
      out << "d" << i / 100 << "/f" << i % 100 << "\n";
    }
  }
  fs::path with = repo.root / "with-flags";
  fs::path without = repo.root / "without";
  const std::vector<std::string> qv_with = {QV_BENCH_QV_PATH, "remove", "--yes", "--no-delete-branch", with.string()};
  const std::vector<std::string> qv_without = {QV_BENCH_QV_PATH, "remove", "--yes", "--no-delete-branch",
                                               without.string()};
  const char* cwd = repo.repo.c_str();
  repo.counting(false);
  // Counted from the second run through the counting git on: the first stores what later runs
  // read (that program's version).
  add_worktree(repo, without, "without", list, false);
  repo.counting(true);
  spawn_and_wait(qv_without, cwd);
  repo.counting(false);
  add_worktree(repo, with, "with", list, true);
  state.counters["qv_git"] = static_cast<double>(count_with_sweep(repo, qv_with));
  add_worktree(repo, without, "without", list, false);
  state.counters["floor_git"] = static_cast<double>(count_with_sweep(repo, qv_without));
  alternate(state,
            {.run = [&] { spawn_and_wait(qv_with, cwd); },
             .prepare = [&] { add_worktree(repo, with, "with", list, true); }},
            {.run = [&] { spawn_and_wait(qv_without, cwd); },
             .prepare = [&] { add_worktree(repo, without, "without", list, false); }});
  wait_for_sweep(repo);  // before the fixture is deleted
  state.SetLabel("qv remove, " + std::to_string(flagged) + " of " + std::to_string(files) +
                 " flagged / qv remove, none flagged");
}
BENCHMARK(BM_RemoveFlagged)
    ->Args({10000, 1})
    ->Args({10000, 100})
    ->Args({10000, 1000})
    ->Args({50000, 1})
    ->Args({50000, 100})
    ->Args({50000, 1000})
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
