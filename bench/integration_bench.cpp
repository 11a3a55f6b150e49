// Integration reasons of 1,000 branches against the default branch: a first run with an
// empty git-result cache against a second run that finds every pair answer in the cache
// files, alternating: the reported time is the cached run's, `ratio` the median of
// cached/first, `a_us`/`b_us` the median cached and first times, and `first_git` /
// `cached_git` the git processes each side starts.
//
// The branches: 250 at the default branch, 250 at older commits of it (ancestors), 250
// whose file the default branch squash-merged (the merge adds nothing) and 250 with work
// of their own (the whole ladder runs, merge simulation included).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "support/alternate.hpp"
#include "support/bench_repo.hpp"
#include "git/repository/repository.hpp"
#include "sync/work_pool.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kPerKind = 250;

// One fast-import stream: main (a base commit, 10 commits, one squash commit holding the
// files of the s-branches), then the branches.
std::string generator() {
  std::string n = std::to_string(kPerKind);
  return "c='committer B <b@b> 1700000000 +0000'\n"
         "blob() { printf 'M 100644 inline %s\\ndata %d\\n%s\\n' \"$1\" $(( ${#2} + 1 )) \"$2\"; }\n"
         "printf 'commit refs/heads/main\\nmark :1\\n%s\\ndata 4\\nbase\\n' \"$c\"; blob base.txt base\n"
         "for j in $(seq 2 11); do printf 'commit refs/heads/main\\nmark :%d\\n%s\\ndata 2\\nm\\n' $j \"$c\"; "
         "blob m$j.txt m$j; done\n"
         "printf 'commit refs/heads/main\\nmark :12\\n%s\\ndata 7\\nsquash\\n' \"$c\"\n"
         "for i in $(seq 1 " + n + "); do blob s$i.txt squashed-$i; done\n"
         "for i in $(seq 1 " + n + "); do\n"
         "  printf 'commit refs/heads/s%d\\n%s\\ndata 2\\ns\\nfrom :11\\n' $i \"$c\"; blob s$i.txt squashed-$i\n"
         "  printf 'commit refs/heads/u%d\\n%s\\ndata 2\\nu\\nfrom :11\\n' $i \"$c\"; blob u$i.txt unique-$i\n"
         "  printf 'reset refs/heads/a%d\\nfrom :%d\\n\\n' $i $(( 2 + i % 10 ))\n"
         "  printf 'reset refs/heads/t%d\\nfrom :12\\n\\n' $i\n"
         "done\n";
}

qvbench::BenchRepo& fixture() {
  static qvbench::BenchRepo f("integration-bench",
                              "cat > gen.sh <<'GEN'\n" + generator() +
                                  "GEN\ngit init -q -b main repo; cd repo; bash ../gen.sh | git fast-import --quiet; "
                                  "git reset -q --hard main; git config quorvel.default-branch main");
  return f;
}

// One run as a listing does it: a fresh handle, the ref snapshot, the commit summaries of
// every row (which bring their tree ids), then every branch's reason on the pool.
// Returns the number of integrated branches.
size_t run_once(const fs::path& repo_dir) {
  auto repo = qv::git::Repository::at(repo_dir);
  if (!repo) return 0;
  auto snap = qv::git::all_branches(*repo);
  if (!snap) return 0;
  std::vector<std::string> ids;
  for (const auto& b : snap->local()) ids.push_back(b.commit_sha);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  (void)qv::git::commit_summaries(*repo, ids);
  const auto& branches = snap->local();
  std::vector<char> integrated(branches.size(), 0);
  qv::sync::parallel_for(branches.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i != end; ++i) {
      auto r = qv::git::integration_reason(*repo, *snap, branches[i].name, "main");
      integrated[i] = r && r->reason.has_value();
    }
  });
  return static_cast<size_t>(std::count(integrated.begin(), integrated.end(), 1));
}

void BM_IntegrationReasons1000(benchmark::State& state) {
  auto& f = fixture();
  fs::path cache = f.repo / ".git" / "qv" / "cache";
  // Every branch but the 250 with work of their own is integrated, on both sides.
  bool right = true;
  auto run = [&] { right = right && run_once(f.repo) == 3 * kPerKind + 1; };
  // The git processes of each side, counted once outside the timed rounds.
  fs::remove_all(cache);
  f.take_count();
  run();
  state.counters["first_git"] = static_cast<double>(f.take_count());
  run();
  state.counters["cached_git"] = static_cast<double>(f.take_count());
  // A = the cached run (after the previous round's first run filled the cache), B = the
  // first run; the ratio is cached/first.
  qv::bench::alternate(state, {.run = run}, {.run = run, .prepare = [&] { fs::remove_all(cache); }},
                       {.warmup_rounds = 1});
  if (!right) state.SkipWithError("wrong answer");
}
BENCHMARK(BM_IntegrationReasons1000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

}  // namespace
