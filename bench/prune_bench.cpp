// `qv step prune` of 50 integrated worktrees against removing the same 50 with
// `git worktree remove` one after the other (and deleting their branches with one
// `git branch -D`, which prune does too); and `qv step prune` of 200 integrated branches
// without worktrees against one `git branch -d` of the same 200, and against a script that
// runs, branch by branch, the git commands of a one-at-a-time safe deletion.
//
//   build/release/bench/prune_bench
// Each round prepares a fresh set of worktrees or branches for each side, untimed. The
// branch benchmarks also count the git processes of one prune of 200 and of 20 branches.
// BM_PruneDryRun: `qv step prune --dry-run` of 18 candidates (ten branches behind main, five
// of them in worktrees, one of those dirty, and eight branches whose changes main took in one
// squashed commit) in a repository with a commit-graph, against the git commands its answer
// needs: the branches' ahead-behind counts, the worktree list, every worktree's status at
// once and one `git merge-tree --stdin` over the squashed branches (target ratio <= 1.5).
// Counters: the git processes of each side.
// BM_PruneDryRunManyBranches/N: `qv step prune --dry-run` with the default `--min-age` in a
// repository of 1,000 branches at main's commit, N of them (50, 200) in worktrees, every one a
// moment old (so each is skipped for its age), against the git floor of any answer about
// them: the worktree list, the branches' ahead-behind counts and every worktree's
// `git status --porcelain=v2` at once (target ratio <= 1.5 at 50, <= 1.2 at 200; the ages'
// reflog walk is to hide behind the statuses). Counters: the git processes of each side.
// BM_PruneDryRunGitlink: `qv step prune --dry-run` (default `--min-age`) of 30 worktrees on
// main's commit in a repository of 5,000 files in nested directories and a submodule that no
// worktree checks out (registered in `.gitmodules` and the index), against the same floor as
// the many-branch one: the worktree list, the ahead-behind counts and every worktree's
// `git status --porcelain` at once (target ratio <= 1.2). Counters: the git processes of each.
// BM_PruneDryRunReal: the same as BM_PruneDryRun, the same floor, on a clone of this project's own history
// (hundreds of commits, about a thousand files in each worktree) with 23 candidates: fifteen
// branches at older commits of main (five in worktrees, one of those dirty) and eight whose
// changes main took in one squashed commit; skipped when the source directory is no clone.

#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

constexpr int kWorktrees = 50;

struct Fixture {
  fs::path root;
  fs::path repo;

  Fixture() {
    char tmpl[] = "/tmp/qv-prune-bench-XXXXXX";
    root = mkdtemp(tmpl);
    repo = root / "repo";
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    run({"git", "init", "-q", "-b", "main", repo.string()});
    run({"git", "-C", repo.string(), "-c", "user.name=b", "-c", "user.email=b@b", "commit", "-q", "--allow-empty",
         "-m", "i"});
  }
  ~Fixture() { fs::remove_all(root); }

  void run(const std::vector<std::string>& argv) const {
    int status = spawn_and_wait(argv, root.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "prune_bench: %s failed\n", argv.front().c_str());
      std::abort();
    }
  }
  std::string branch(int i) const { return "b" + std::to_string(i); }
  fs::path worktree(int i) const { return root / ("wt" + std::to_string(i)); }

  void add_worktrees() const {
    for (int i = 0; i < kWorktrees; ++i)
      run({"git", "-C", repo.string(), "worktree", "add", "-q", "-b", branch(i), worktree(i).string()});
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_Prune50(benchmark::State& state) {
  auto& f = fixture();
  const std::vector<std::string> prune = {QV_BENCH_QV_PATH, "-C", f.repo.string(), "step", "prune", "--min-age=0s"};
  std::vector<std::string> branch_delete = {"git", "-C", f.repo.string(), "branch", "-q", "-D"};
  for (int i = 0; i < kWorktrees; ++i) branch_delete.push_back(f.branch(i));
  auto prepare = [&] {
    f.add_worktrees();
    // Let the detached trash drain of the previous round finish off the clock.
    spawn_and_wait({QV_BENCH_QV_PATH, "-C", f.repo.string(), "_drain-trash"});
  };
  alternate(
      state, {.run = [&] { spawn_and_wait(prune); }, .prepare = prepare},
      {.run =
           [&] {
             for (int i = 0; i < kWorktrees; ++i)
               spawn_and_wait({"git", "-C", f.repo.string(), "worktree", "remove", f.worktree(i).string()});
             spawn_and_wait(branch_delete);
           },
       .prepare = prepare},
      {.warmup_rounds = 1});
  state.SetLabel("qv step prune / 50x git worktree remove");
}
BENCHMARK(BM_Prune50)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kPlainBranches = 200;

// A repository of one commit whose integrated branches are made anew before each run.
struct PlainBranches {
  qvbench::BenchRepo r{"prune-plain-bench",
                       "git init -q -b main repo && git -C repo -c user.name=b -c user.email=b@b commit -q "
                       "--allow-empty -m i && git -C repo config quorvel.default-branch main"};
  std::string tip;

  PlainBranches() {
    r.counting(false);
    if (FILE* p = popen(("git -C '" + r.repo.string() + "' rev-parse HEAD").c_str(), "r")) {
      char buf[128] = {0};
      if (fgets(buf, sizeof buf, p)) tip = buf;
      pclose(p);
    }
    while (!tip.empty() && tip.back() == '\n') tip.pop_back();
  }
  std::string name(int i) const { return "b" + std::to_string(i); }
  void make(int n) const {
    fs::path input = r.root / "create.txt";
    {
      std::ofstream out(input);
      for (int i = 0; i < n; ++i) out << "create refs/heads/" << name(i) << " " << tip << "\n";
    }
    std::string cmd = "git -C '" + r.repo.string() + "' update-ref --stdin < '" + input.string() + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
  }
  std::vector<std::string> prune() const {
    return {QV_BENCH_QV_PATH, "-C", r.repo.string(), "step", "prune", "--min-age=0s"};
  }
  // The git processes of one prune of `n` branches.
  size_t count_prune(int n) {
    make(n);
    r.counting(true);
    r.take_count();
    spawn_and_wait(prune());
    size_t count = r.take_count();
    r.counting(false);
    return count;
  }
};

PlainBranches& plain() {
  static PlainBranches f;
  return f;
}

void set_process_counters(benchmark::State& state) {
  auto& f = plain();
  state.counters["git_200"] = static_cast<double>(f.count_prune(kPlainBranches));
  state.counters["git_20"] = static_cast<double>(f.count_prune(20));
}

void BM_PrunePlainBranchesVsBranchDelete(benchmark::State& state) {
  auto& f = plain();
  std::vector<std::string> branch_delete = {"git", "-C", f.r.repo.string(), "branch", "-q", "-d"};
  for (int i = 0; i < kPlainBranches; ++i) branch_delete.push_back(f.name(i));
  auto prepare = [&] { f.make(kPlainBranches); };
  alternate(state, {.run = [&] { spawn_and_wait(f.prune()); }, .prepare = prepare},
            {.run = [&] { spawn_and_wait(branch_delete); }, .prepare = prepare}, {.warmup_rounds = 1});
  set_process_counters(state);
  state.SetLabel("qv step prune / one git branch -d of 200 branches");
}
BENCHMARK(BM_PrunePlainBranchesVsBranchDelete)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PrunePlainBranchesVsGitScript(benchmark::State& state) {
  auto& f = plain();
  // Per branch: the ref snapshot, the existence check of planning, the fresh worktree list
  // and the compare-and-delete of the ref.
  fs::path script = f.r.root / "one-by-one.sh";
  {
    std::ofstream out(script);
    out << "cd '" << f.r.repo.string() << "' || exit 1\nfor b in";
    for (int i = 0; i < kPlainBranches; ++i) out << " " << f.name(i);
    out << "; do\n  git for-each-ref --format='%(refname)%00%(objectname)' refs/heads refs/remotes >/dev/null\n"
        << "  tip=$(git rev-parse --verify --quiet refs/heads/$b) || continue\n"
        << "  git worktree list --porcelain -z >/dev/null\n"
        << "  git update-ref -d refs/heads/$b $tip\ndone\n";
  }
  auto prepare = [&] { f.make(kPlainBranches); };
  alternate(state, {.run = [&] { spawn_and_wait(f.prune()); }, .prepare = prepare},
            {.run = [&] { spawn_and_wait({"bash", script.string()}); }, .prepare = prepare}, {.warmup_rounds = 1});
  state.SetLabel("qv step prune / a script of the per-branch git commands, 200 branches");
}
BENCHMARK(BM_PrunePlainBranchesVsGitScript)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

const char* kDryRunSetup =
    "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
    "git config quorvel.default-branch main && "
    "for i in $(seq 1 20); do echo $i > f$i; git add f$i; git commit -qm c$i; done && "
    "for i in $(seq 1 8); do git switch -qc s$i main~3 && echo s$i > s$i && git add s$i && git commit -qm s$i && "
    "git switch -q main; done && "
    "for i in $(seq 1 8); do echo s$i > s$i; done && git add . && git commit -qm squashed && "
    "for i in $(seq 1 10); do git branch a$i HEAD~$i; done && "
    "for i in $(seq 1 5); do git worktree add -q ../wt$i a$i; done && echo x > ../wt1/dirty && "
    "git commit-graph write --reachable && "
    "for i in $(seq 1 8); do echo \"main s$i\"; done > ../merge-pairs";

const char* kRealSetup =
    "git clone -q --no-local \"$SOURCE\" repo && cd repo && git checkout -q -B main HEAD && "
    "git config user.name b && git config user.email b@b && git config quorvel.default-branch main && "
    "for i in $(seq 1 8); do git switch -qc s$i main~3 && echo s$i > squash-$i && git add squash-$i && "
    "git commit -qm s$i && git switch -q main; done && "
    "for i in $(seq 1 8); do echo s$i > squash-$i; done && git add . && git commit -qm squashed && "
    "for i in $(seq 1 15); do git branch a$i HEAD~$((i*7)); done && "
    "for i in $(seq 1 5); do git worktree add -q ../wt$i a$i; done && echo x > ../wt1/dirty && "
    "git commit-graph write --reachable && "
    "for i in $(seq 1 8); do echo \"main s$i\"; done > ../merge-pairs";

// The git processes of a first and a second `qv` run in `r` and of one `floor`, then the
// two alternating.
void compare_with_floor(benchmark::State& state, qvbench::BenchRepo& r, const std::vector<std::string>& qv,
                        const std::function<void()>& floor) {
  const char* cwd = r.repo.c_str();
  r.counting(true);
  r.take_count();
  spawn_and_wait(qv, cwd);  // the persistent caches a later run finds
  state.counters["git_cold"] = static_cast<double>(r.take_count());
  spawn_and_wait(qv, cwd);
  state.counters["git_warm"] = static_cast<double>(r.take_count());
  floor();
  state.counters["git_floor"] = static_cast<double>(r.take_count());
  r.counting(false);
  alternate(state, {.run = [&] { spawn_and_wait(qv, cwd); }}, {.run = floor});
}

// `qv step prune --dry-run` in `r` against the git commands its answer needs.
void prune_dry_run(benchmark::State& state, qvbench::BenchRepo& r) {
  setenv("XDG_CONFIG_HOME", (r.root / "config").c_str(), 1);
  const char* cwd = r.repo.c_str();
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "step", "prune", "--dry-run", "--min-age=0s"};
  std::vector<std::vector<std::string>> statuses;
  for (int i = 1; i <= 5; ++i)
    statuses.push_back({"git", "-C", (r.root / ("wt" + std::to_string(i))).string(), "status", "--porcelain"});
  const std::string pairs = (r.root / "merge-pairs").string();
  auto floor = [&] {
    spawn_and_wait({"git", "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads"}, cwd);
    spawn_and_wait({"git", "worktree", "list", "--porcelain", "-z"}, cwd);
    qv::bench::spawn_all_and_wait(statuses, cwd);
    spawn_and_wait({"sh", "-c", "exec git merge-tree --stdin < '" + pairs + "'"}, cwd);
  };
  compare_with_floor(state, r, qv, floor);
}

void BM_PruneDryRun(benchmark::State& state) {
  static qvbench::BenchRepo r("prune-dry-run-bench", kDryRunSetup);
  prune_dry_run(state, r);
  state.SetLabel("qv step prune --dry-run / its git floor");
}
BENCHMARK(BM_PruneDryRun)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

// 1,000 branches at main's commit, the first `worktrees` of them in worktrees.
std::string many_branches_setup(int worktrees) {
  return "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
         "git config quorvel.default-branch main && git commit -q --allow-empty -m i && "
         "for i in $(seq 1 1000); do echo \"create refs/heads/b$i HEAD\"; done | git update-ref --stdin && "
         "for i in $(seq 1 " + std::to_string(worktrees) + "); do git worktree add -q ../wt$i b$i; done";
}

qvbench::BenchRepo& many_branches(int worktrees) {
  static qvbench::BenchRepo fifty("prune-many-branches-50-bench", many_branches_setup(50));
  if (worktrees == 50) return fifty;
  static qvbench::BenchRepo two_hundred("prune-many-branches-200-bench", many_branches_setup(200));
  return two_hundred;
}

void BM_PruneDryRunManyBranches(benchmark::State& state) {
  const int worktrees = static_cast<int>(state.range(0));
  qvbench::BenchRepo& r = many_branches(worktrees);
  setenv("XDG_CONFIG_HOME", (r.root / "config").c_str(), 1);
  const char* cwd = r.repo.c_str();
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "step", "prune", "--dry-run"};
  std::vector<std::vector<std::string>> statuses;
  for (int i = 1; i <= worktrees; ++i)
    statuses.push_back({"git", "-C", (r.root / ("wt" + std::to_string(i))).string(), "status", "--porcelain=v2"});
  auto floor = [&] {
    spawn_and_wait({"git", "worktree", "list", "--porcelain", "-z"}, cwd);
    spawn_and_wait({"git", "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads"}, cwd);
    qv::bench::spawn_all_and_wait(statuses, cwd);
  };
  compare_with_floor(state, r, qv, floor);
  state.SetLabel("qv step prune --dry-run, 1,000 young branches, " + std::to_string(worktrees) +
                 " in worktrees / its git floor");
}
BENCHMARK(BM_PruneDryRunManyBranches)->Arg(50)->Arg(200)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

// 5,000 files in nested directories and a submodule that only the main worktree checks out,
// on main's commit in 30 worktrees.
const char* kGitlinkSetup =
    "git init -q -b main lib-upstream && git -C lib-upstream -c user.name=b -c user.email=b@b commit -q "
    "--allow-empty -m lib && "
    "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
    "git config quorvel.default-branch main && "
    "for d in $(seq 1 50); do mkdir -p src/d$d/sub; for f in $(seq 1 100); do echo \"$d $f\" > src/d$d/sub/f$f.txt; "
    "done; done && git add . && git commit -qm files && "
    "git -c protocol.file.allow=always submodule add -q \"$PWD/../lib-upstream\" lib && git commit -qm lib && "
    "for i in $(seq 1 30); do git worktree add -q -b b$i ../wt$i; done";

void BM_PruneDryRunGitlink(benchmark::State& state) {
  static qvbench::BenchRepo r("prune-gitlink-bench", kGitlinkSetup);
  setenv("XDG_CONFIG_HOME", (r.root / "config").c_str(), 1);
  const char* cwd = r.repo.c_str();
  const std::vector<std::string> qv = {QV_BENCH_QV_PATH, "step", "prune", "--dry-run"};
  std::vector<std::vector<std::string>> statuses;
  for (int i = 1; i <= 30; ++i)
    statuses.push_back({"git", "-C", (r.root / ("wt" + std::to_string(i))).string(), "status", "--porcelain"});
  auto floor = [&] {
    spawn_and_wait({"git", "worktree", "list", "--porcelain", "-z"}, cwd);
    spawn_and_wait({"git", "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads"}, cwd);
    qv::bench::spawn_all_and_wait(statuses, cwd);
  };
  compare_with_floor(state, r, qv, floor);
  state.SetLabel("qv step prune --dry-run, 30 worktrees of 5,000 files and an unpopulated submodule / its git floor");
}
BENCHMARK(BM_PruneDryRunGitlink)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_PruneDryRunReal(benchmark::State& state) {
  if (!fs::exists(fs::path(QV_BENCH_SOURCE_DIR) / ".git")) {
    state.SkipWithError("the source directory is no git checkout");
    return;
  }
  setenv("SOURCE", QV_BENCH_SOURCE_DIR, 1);
  static qvbench::BenchRepo r("prune-real-bench", kRealSetup);
  prune_dry_run(state, r);
  state.SetLabel("qv step prune --dry-run on this project's history, 23 candidates / its git floor");
}
BENCHMARK(BM_PruneDryRunReal)->Iterations(21)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
