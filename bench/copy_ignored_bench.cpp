// `qv step copy-ignored` of a worktree's ignored files against `cp -a --reflink=auto` of the
// same selection: 20,000 files in 200 nested directories of node_modules and four large
// files beside them.
//
//   TMPDIR=build/release build/release/bench/copy_ignored_bench
// BM_CopyIgnored/0: the files are 1 to 97 KiB and the large ones 16 MiB, about 1 GB in all
//   (target ratio <= 1.1).
// BM_CopyIgnored/1: the same tree of 200-byte files (about 68 MB): what each file costs.
// Each round empties the destination worktree first, untimed, and checks that the previous
// run copied everything. The fixtures live under $TMPDIR (point it at a build directory:
// the large one needs 2 GB while it runs) and are removed at the end. Counter qv_git: the
// git processes one run of qv starts.

#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

constexpr int kDirectories = 200;
constexpr int kFilesPerDirectory = 100;  // 20,000 files
constexpr int kLargeFiles = 4;
constexpr size_t kLargeSize = 16 * 1024 * 1024;

const char* kSetup =
    "git init -q -b main repo && cd repo && printf 'node_modules/\\n*.bin\\n' > .gitignore && git add .gitignore && "
    "git -c user.name=b -c user.email=b@b commit -q -m i && git worktree add -q -b feature ../repo.feature";

void write(const fs::path& path, const std::string& bytes, size_t size) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
}

struct Fixture {
  qvbench::BenchRepo repo;
  fs::path destination;
  std::vector<std::string> selection;  // what git ignores in the source, as cp's arguments
  size_t small_files = 0;

  // `size_of(i)` is the size of the i-th small file.
  template <class SizeOf>
  Fixture(const char* name, SizeOf size_of) : repo(name, kSetup), destination(repo.root / "repo.feature") {
    setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
    setenv("QUORVEL_TEST_SPINNERS", "0", 1);
    std::string bytes(kLargeSize, 'L');
    for (size_t i = 0; i < bytes.size(); i += 61) bytes[i] = static_cast<char>('a' + i % 26);
    for (int d = 0; d < kDirectories; ++d) {
      fs::path dir = repo.repo / "node_modules" / ("pkg" + std::to_string(d / 20)) / ("mod" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDirectory; ++f, ++small_files)
        write(dir / ("f" + std::to_string(f) + ".js"), bytes, size_of(small_files));
    }
    selection.push_back((repo.repo / "node_modules").string());
    for (int i = 0; i < kLargeFiles; ++i) {
      fs::path file = repo.repo / ("large" + std::to_string(i) + ".bin");
      write(file, bytes, kLargeSize);
      selection.push_back(file.string());
    }
  }

  // The destination as the worktree was created: only what git tracks.
  void empty_destination() const {
    fs::remove_all(destination / "node_modules");
    for (int i = 0; i < kLargeFiles; ++i) fs::remove(destination / ("large" + std::to_string(i) + ".bin"));
  }

  // Both sides must have written the whole selection.
  void check_copied(const char* side) const {
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(destination / "node_modules"))
      if (e.is_regular_file()) ++files;
    if (files != small_files ||
        fs::file_size(destination / ("large" + std::to_string(kLargeFiles - 1) + ".bin")) != kLargeSize) {
      std::fprintf(stderr, "copy_ignored_bench: %s copied %zu of %zu small files\n", side, files, small_files);
      std::abort();
    }
  }
};

Fixture& fixture(int kind) {
  static std::map<int, std::unique_ptr<Fixture>> fixtures;
  if (!fixtures.count(kind)) {
    fixtures.clear();  // one on disk at a time
    if (kind == 0)
      fixtures[kind] = std::make_unique<Fixture>("copy-1g", [](size_t i) { return (i % 97 + 1) * 1024; });
    else
      fixtures[kind] = std::make_unique<Fixture>("copy-small", [](size_t) { return size_t{200}; });
  }
  return *fixtures[kind];
}

void BM_CopyIgnored(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "-C", f.destination.string(), "step", "copy-ignored"};
  std::vector<std::string> cp = {"cp", "-a", "--reflink=auto"};
  cp.insert(cp.end(), f.selection.begin(), f.selection.end());
  cp.push_back(f.destination.string() + "/");
  f.empty_destination();
  state.counters["qv_git"] = static_cast<double>(f.repo.git_processes(qv));
  f.check_copied("qv");
  // Before each run: the previous run must have copied everything; then start empty.
  const char* last = nullptr;
  auto prepare_for = [&](const char* side) {
    return [&f, &last, side] {
      if (last) f.check_copied(last);
      f.empty_destination();
      last = side;
    };
  };
  alternate(state, {.run = [&] { spawn_and_wait(qv); }, .prepare = prepare_for("qv")},
            {.run = [&] { spawn_and_wait(cp); }, .prepare = prepare_for("cp")}, {.warmup_rounds = 1});
  if (last) f.check_copied(last);
  f.empty_destination();
  state.SetLabel("qv step copy-ignored / cp -a --reflink=auto");
}
BENCHMARK(BM_CopyIgnored)->Arg(0)->Arg(1)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
