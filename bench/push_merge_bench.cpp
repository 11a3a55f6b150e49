// `qv step push` of one commit and `qv merge -y` of a one-commit branch, each next to a bash
// script that runs the git commands the two operations consist of, in their order, at two
// sizes: 2 worktrees and 10 branches, 50 worktrees and 1,000 branches.
//
//   build/release/bench/push_merge_bench
// BM_StepPush/W/B: `qv step push` from the worktree of branch `src` (one commit ahead of
// main) against push.sh: discovery, the worktree list, the two revisions, the ancestry
// check, the commit count, the target worktree's status, the short id and the graph shown,
// the ref move with its expected old value, the index refresh and the two-tree read-tree,
// the final check of the ref.
// BM_Merge/W/B: `qv merge -y` from the worktree of branch `m` (one commit ahead, nothing to
// commit, squash or rebase) against merge.sh: the source's status, the target and the
// worktree list, the squash's merge base and count, the rebase's ancestry check, the push's
// commands as above, then the worktree and branch removal.
// Before every run of either side main goes back to its old commit (and for the merge the
// branch and its worktree come back), untimed. Targets: ratio <= 1.2, and the same number of
// git processes at both sizes (counters qv_git and script_git, one run each, untimed).

#include <benchmark/benchmark.h>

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

// A repository on main (tag `base`), `branches` branches, `worktrees` worktrees of which one
// is `source`'s, one commit ahead of main (tag `one`).
std::string setup_script(int worktrees, int branches, const std::string& source) {
  return "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
         "for i in 1 2 3; do echo $i > f$i; git add f$i; git commit -qm c$i; done && git tag base && "
         "for i in $(seq 1 " + std::to_string(branches) + "); do echo \"create refs/heads/b$i HEAD\"; done | "
         "git update-ref --stdin && "
         "for i in $(seq 1 " + std::to_string(worktrees - 2) + "); do git worktree add -q ../wt$i b$i; done && "
         "git worktree add -q -b " + source + " ../repo." + source + " && cd ../repo." + source + " && "
         "echo s > s.txt && git add s.txt && git commit -qm 'one commit' && git tag one";
}

const char* kPushScript =
    "set -e\n"
    "git rev-parse --show-toplevel --git-common-dir >/dev/null\n"
    "git worktree list --porcelain -z >/dev/null\n"
    "old=$(git rev-parse refs/heads/main)\n"
    "new=$(git rev-parse HEAD)\n"
    "git merge-base --is-ancestor \"$old\" \"$new\"\n"
    "git rev-list --count --end-of-options \"$old..$new\" >/dev/null\n"
    "git -C \"$TARGET\" status --porcelain -z -uall >/dev/null\n"
    "git rev-parse --short \"$new\" >/dev/null\n"
    "git log --color=always --graph --oneline --end-of-options \"$old..$new\" >/dev/null\n"
    "git update-ref -m \"$MESSAGE\" refs/heads/main \"$new\" \"$old\"\n"
    "git -C \"$TARGET\" update-index -q --refresh\n"
    "git -C \"$TARGET\" -c submodule.recurse=false read-tree -m -u \"$old\" \"$new\"\n"
    "git rev-parse refs/heads/main >/dev/null\n";

const char* kMergePrelude =
    "set -e\n"
    "git status --porcelain >/dev/null\n"
    "git rev-parse --verify --end-of-options refs/heads/main >/dev/null\n"
    "base=$(git merge-base main HEAD)\n"
    "git rev-list --count \"$base..HEAD\" >/dev/null\n"
    "git merge-base --is-ancestor main HEAD\n";

struct Fixture {
  qvbench::BenchRepo& repo;
  fs::path source, push_script, merge_script;
};

Fixture fixture(const std::string& source, int worktrees, int branches) {
  static qvbench::BenchRepos repos;
  std::string name = "push-merge-" + source + "-" + std::to_string(worktrees) + "-" + std::to_string(branches);
  auto& repo = repos.get(name, setup_script(worktrees, branches, source));
  setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
  setenv("TARGET", repo.repo.c_str(), 1);
  Fixture f{repo, repo.root / ("repo." + source), repo.root / "push.sh", repo.root / "merge.sh"};
  std::ofstream(f.push_script) << kPushScript;
  std::ofstream(f.merge_script) << kMergePrelude << std::string(kPushScript).substr(7)
                                << "cd \"$TARGET\"\ngit worktree remove --force '" << f.source.string()
                                << "'\ngit branch -D m >/dev/null\n";
  return f;
}

// The git processes one run of `argv` starts, after `prepare`.
size_t git_processes(Fixture& f, const std::vector<std::string>& argv, const std::function<void()>& prepare) {
  prepare();
  f.repo.take_count();
  spawn_and_wait(argv, f.source.c_str());
  return f.repo.take_count();
}

// qv against the script, both run from the source worktree after `prepare`; the processes
// of one run of each counted first.
void compare(benchmark::State& state, Fixture& f, const std::vector<std::string>& qv, const fs::path& script_file,
             const std::function<void()>& prepare) {
  const std::vector<std::string> script = {"bash", script_file.string()};
  state.counters["qv_git"] = static_cast<double>(git_processes(f, qv, prepare));
  state.counters["script_git"] = static_cast<double>(git_processes(f, script, prepare));
  f.repo.counting(false);
  const char* cwd = f.source.c_str();
  alternate(state, {.run = [&] { spawn_and_wait(qv, cwd); }, .prepare = prepare},
            {.run = [&] { spawn_and_wait(script, cwd); }, .prepare = prepare});
}

void BM_StepPush(benchmark::State& state) {
  Fixture f = fixture("src", static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const char* main_dir = f.repo.repo.c_str();
  auto prepare = [&] { spawn_and_wait({"git", "reset", "-q", "--hard", "base"}, main_dir); };
  setenv("MESSAGE", "qv step push: fast-forward", 1);
  compare(state, f, {QV_BENCH_QV_PATH, "step", "push"}, f.push_script, prepare);
  state.SetLabel("qv step push / git script");
}

void BM_Merge(benchmark::State& state) {
  Fixture f = fixture("m", static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // main back at `base`; branch m at `one` with its worktree, whatever the last run left.
  auto prepare = [&] {
    spawn_and_wait({"bash", "-c",
                    "git reset -q --hard base && rm -rf '" + f.source.string() +
                        "' && git worktree prune && git branch -f m one && git worktree add -q '" +
                        f.source.string() + "' m && rm -rf .git/qv/trash"},
                   f.repo.repo.c_str());
  };
  setenv("MESSAGE", "qv merge: fast-forward", 1);
  compare(state, f, {QV_BENCH_QV_PATH, "merge", "-y"}, f.merge_script, prepare);
  state.SetLabel("qv merge -y / git script");
}

}  // namespace

BENCHMARK(BM_StepPush)->Args({2, 10})->Args({50, 1000})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Merge)->Args({2, 10})->Args({50, 1000})->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);
