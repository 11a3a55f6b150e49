// `qv step copy-ignored` of a worktree's ignored files (20,000 small files in nested
// directories and four large ones) against `cp -a --reflink=auto` of the same selection.
//
//   build/release/bench/copy_ignored_bench
// Each round empties the destination worktree first, untimed; the target is a ratio of at
// most 1.2.

#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/alternate.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

constexpr int kDirectories = 200;
constexpr int kFilesPerDirectory = 100;  // 20,000 small files
constexpr int kLargeFiles = 4;
constexpr size_t kLargeSize = 16 * 1024 * 1024;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Fixture {
  fs::path root, repo, destination;
  std::vector<std::string> selection;  // what git ignores in the source, as cp's arguments

  Fixture() {
    char tmpl[] = "/tmp/qv-copy-bench-XXXXXX";
    root = mkdtemp(tmpl);
    repo = root / "repo";
    destination = root / "repo.feature";
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    setenv("QUORVEL_TEST_SPINNERS", "0", 1);
    run({"git", "init", "-q", "-b", "main", repo.string()});
    write(repo / ".gitignore", "node_modules/\n*.bin\n");
    run({"git", "-C", repo.string(), "add", ".gitignore"});
    run({"git", "-C", repo.string(), "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "-m", "i"});
    run({"git", "-C", repo.string(), "worktree", "add", "-q", "-b", "feature", destination.string()});

    std::string small(200, 's');
    for (int d = 0; d < kDirectories; ++d) {
      fs::path dir = repo / "node_modules" / ("pkg" + std::to_string(d / 20)) / ("mod" + std::to_string(d));
      fs::create_directories(dir);
      for (int f = 0; f < kFilesPerDirectory; ++f) write(dir / ("f" + std::to_string(f) + ".js"), small);
    }
    std::string large(kLargeSize, 'L');
    selection.push_back((repo / "node_modules").string());
    for (int i = 0; i < kLargeFiles; ++i) {
      fs::path file = repo / ("large" + std::to_string(i) + ".bin");
      write(file, large);
      selection.push_back(file.string());
    }
  }
  ~Fixture() { fs::remove_all(root); }

  void run(const std::vector<std::string>& argv) const {
    int status = spawn_and_wait(argv, root.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "copy_ignored_bench: %s failed\n", argv.front().c_str());
      std::abort();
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
    if (files != size_t{kDirectories} * kFilesPerDirectory ||
        fs::file_size(destination / ("large" + std::to_string(kLargeFiles - 1) + ".bin")) != kLargeSize) {
      std::fprintf(stderr, "copy_ignored_bench: %s copied %zu small files\n", side, files);
      std::abort();
    }
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_CopyIgnored(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "-C", f.destination.string(), "step", "copy-ignored"};
  std::vector<std::string> cp = {"cp", "-a", "--reflink=auto"};
  cp.insert(cp.end(), f.selection.begin(), f.selection.end());
  cp.push_back(f.destination.string() + "/");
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
  state.SetLabel("qv step copy-ignored / cp -a --reflink=auto");
}
BENCHMARK(BM_CopyIgnored)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
