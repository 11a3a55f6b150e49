// `qv list` with no `.git/qv/cache` in a large generated repository: 30,000 commits on main,
// branches that left it 28,000 and 20,000 commits ago with thousands of their own, one without
// shared history, and remote-tracking branches as far apart.
//
//   build/release/bench/list_large_bench
// BM_LargeCold/0: `qv list` to the end, stdout on a pipe, against the floor: `git worktree
// list --porcelain -z` and `git for-each-ref` with `%(ahead-behind:main)`, then `git status
// --porcelain=v2` of every worktree, all at once (target ratio <= 1.3). Of the five worktrees
// four are dirty: a change of content on a path main changed too, a new file in the index, a
// change of content on a path neither side changed, and a change in the unrelated branch.
// BM_LargeCold/1: the same after `git commit-graph write --reachable`.
// BM_LargeRemotesCold/N: `qv list --remotes` against the same floor with the remote-tracking
// branches counted too (/1: with a commit-graph).
// Counters: the git processes of one cold run of qv, and the floor's.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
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

constexpr int kWorktrees = 5;

// The history, written by one `git fast-import`: each commit changes one of a thousand files.
const char* kGenerate = R"PY(
import sys
out = sys.stdout.buffer
mark = [0]
def commit(ref, parent, n, prefix, tag, t0):
    first = None
    for i in range(n):
        mark[0] += 1
        path = "%s/d%d/f%d" % (prefix, i % 50, i % 1000)
        data = ("%s %d\n" % (tag, i)).encode()
        out.write(b"commit %s\nmark :%d\ncommitter b <b@b> %d +0000\ndata 2\nc\n" % (ref.encode(), mark[0], t0 + i))
        if i == 0 and parent:
            out.write(b"from %s\n" % parent.encode())
        out.write(b"M 100644 inline %s\ndata %d\n%s\n" % (path.encode(), len(data), data))
        if i == 0: first = mark[0]
    return mark[0]
commit("refs/heads/main", None, 30000, "main", "m", 1600000000)
commit("refs/heads/far", ":2000", 6000, "far", "a", 1600100000)
commit("refs/heads/near", ":10000", 3000, "near", "b", 1600200000)
commit("refs/heads/unrelated", None, 3000, "other", "u", 1600300000)
commit("refs/remotes/origin/feature", ":5000", 4000, "feature", "r", 1600400000)
commit("refs/remotes/origin/old", ":1000", 2000, "old", "o", 1600500000)
)PY";

std::string setup_script() {
  return std::string("git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
                     "git remote add origin /nonexistent.git && "
                     "python3 -c '") +
         kGenerate +
         "' | git fast-import --quiet && git reset -q --hard main && "
         "git branch quiet main~300 && "
         "git worktree add -q ../wt1 far && git worktree add -q ../wt2 near && "
         "git worktree add -q ../wt3 quiet && git worktree add -q ../wt4 unrelated && "
         "echo x >> ../wt1/main/d1/f1 && "
         "echo new > ../wt2/added && git -C ../wt2 add added && "
         "echo y >> ../wt3/main/d7/f7 && "
         "echo z >> ../wt4/other/d3/f3";
}

struct LargeRepo {
  qvbench::BenchRepo repo;
  explicit LargeRepo(bool graph)
      : repo("list-large-bench",
             setup_script() + (graph ? " && git commit-graph write --reachable" : "")) {
    setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
  }
};

LargeRepo& fixture(bool graph) {
  static std::map<bool, std::unique_ptr<LargeRepo>> repos;
  auto& r = repos[graph];
  if (!r) r = std::make_unique<LargeRepo>(graph);
  return *r;
}

const char* qv_path() { return QV_BENCH_QV_PATH; }

void floor_commands(const LargeRepo& f, bool remotes) {
  const fs::path& repo = f.repo.repo;
  spawn_and_wait({"git", "worktree", "list", "--porcelain", "-z"}, repo.c_str());
  std::vector<std::string> refs{"git", "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads"};
  if (remotes) refs.push_back("refs/remotes");
  spawn_and_wait(refs, repo.c_str());
  std::vector<std::vector<std::string>> statuses{{"git", "-C", repo.string(), "status", "--porcelain=v2"}};
  for (int i = 1; i < kWorktrees; ++i)
    statuses.push_back({"git", "-C", (f.repo.root / ("wt" + std::to_string(i))).string(), "status", "--porcelain=v2"});
  qv::bench::spawn_all_and_wait(statuses);
}

void run_cold(benchmark::State& state, std::vector<std::string> argv, bool remotes) {
  auto& f = fixture(state.range(0) != 0);
  const fs::path repo = f.repo.repo;
  const fs::path cache = repo / ".git" / "qv" / "cache";
  f.repo.counting(true);
  f.repo.take_count();
  fs::remove_all(cache);
  spawn_and_wait(argv, repo.c_str());
  state.counters["git_cold"] = static_cast<double>(f.repo.take_count());
  floor_commands(f, remotes);
  state.counters["git_floor"] = static_cast<double>(f.repo.take_count());
  f.repo.counting(false);
  alternate(state, {.run = [&] { spawn_and_wait(argv, repo.c_str()); }, .prepare = [&] { fs::remove_all(cache); }},
            {.run = [&] { floor_commands(f, remotes); }});
}

void BM_LargeCold(benchmark::State& state) { run_cold(state, {qv_path(), "list"}, false); }
void BM_LargeRemotesCold(benchmark::State& state) { run_cold(state, {qv_path(), "list", "--remotes"}, true); }

}  // namespace

BENCHMARK(BM_LargeCold)->Arg(0)->Arg(1)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeRemotesCold)->Arg(0)->Arg(1)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
