// `qv list` against the floor of what it must ask git, on repositories of 10 to 200
// worktrees and 1,000 branches.
//
//   build/release/bench/list_bench
// BM_FirstOutput/N: `qv list` on a terminal with QUORVEL_FIRST_OUTPUT=1 (it stops at its
// first output) against the floor (target ratio <= 1.2).
// BM_FullResult/N: `qv list` to the end, stdout on a pipe, against the floor (target ratio
// <= 1.2 at 50 worktrees, <= 1.3 at 200).
// BM_FullResultCold/N: the same with no `.git/qv/cache` before each qv run (target <= 1.5).
// The floor: `git worktree list --porcelain` and `git for-each-ref` with
// `%(ahead-behind:main)`, then `git status --porcelain=v2` of every worktree, all at once
// (started directly, no shell, as qv starts its git children). Every second worktree's branch
// has a commit of its own; every third worktree has an untracked file, every sixth a change to
// a tracked one.
// Counters: git processes before the first output (constant in rows), of a cold and a warm
// full run (the warm one answers integration from the persistent caches), and the floor's.
// BM_Terminal/N: `qv list` to the end on a pseudo-terminal of 300 lines and 200 columns (every
// row live) against the same `qv list` with stdout and stderr on a pipe (target ratio <= 1.1).
// Counters: frames the live table drew (cursor moves up that start a repaint), lines it
// rewrote, bytes written on the terminal, and bytes written to the pipe.
// BM_Untracked/0: `qv list` to the end in a repository whose one worktree holds 50,000
// untracked files, against `git status --porcelain=v2` there (target ratio <= 2).
// BM_Untracked/1: the same `qv list` against the shell pipeline that gives its line counts:
// that status, `git ls-files --others` and `wc -l` over the files, eight at a time.

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/alternate.hpp"
#include "support/bench_repo.hpp"
#include "support/terminal.hpp"

namespace fs = std::filesystem;
using qv::bench::alternate;
using qv::bench::spawn_and_wait;

namespace {

std::string setup_script(int worktrees) {
  return "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
         "for i in $(seq 1 20); do echo $i > f$i; git add f$i; git commit -qm c$i; done && "
         "git rev-parse HEAD~5 > /dev/null && "
         "for i in $(seq 1 1000); do echo \"create refs/heads/b$i HEAD~$((i % 15))\"; done | git update-ref --stdin && "
         "for i in $(seq 1 " +
         std::to_string(worktrees) +
         "); do git worktree add -q ../wt$i b$i; done && "
         "for i in $(seq 2 2 " + std::to_string(worktrees) + "); do "
         "echo $i > ../wt$i/own$i && git -C ../wt$i add own$i && git -C ../wt$i commit -qm own$i; done && "
         "for i in $(seq 1 3 " + std::to_string(worktrees) + "); do echo x > ../wt$i/dirty; done && "
         "for i in $(seq 2 6 " + std::to_string(worktrees) + "); do echo y >> ../wt$i/f1; done";
}

struct ListRepo {
  qvbench::BenchRepo repo;
  int worktrees;
  explicit ListRepo(int n) : repo("list-bench", setup_script(n)), worktrees(n) {
    setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
  }
};

ListRepo& fixture(int n) {
  static std::map<int, std::unique_ptr<ListRepo>> repos;
  auto& r = repos[n];
  if (!r) r = std::make_unique<ListRepo>(n);
  return *r;
}

const char* qv_path() { return QV_BENCH_QV_PATH; }

// Runs `argv` with stdout and stderr on a pseudo-terminal (the live table's path), draining
// it until the child ends; returns the wait status.
int spawn_on_terminal(const std::vector<std::string>& argv, const fs::path& cwd,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  char buf[4096];
  while (read(master, buf, sizeof buf) > 0) {
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

void floor_commands(const ListRepo& f) {
  const fs::path& repo = f.repo.repo;
  spawn_and_wait({"git", "worktree", "list", "--porcelain", "-z"}, repo.c_str());
  spawn_and_wait({"git", "for-each-ref", "--format=%(refname) %(ahead-behind:main)", "refs/heads"}, repo.c_str());
  std::vector<std::vector<std::string>> statuses{{"git", "-C", repo.string(), "status", "--porcelain=v2"}};
  for (int i = 1; i <= f.worktrees; ++i)
    statuses.push_back({"git", "-C", (f.repo.root / ("wt" + std::to_string(i))).string(), "status", "--porcelain=v2"});
  qv::bench::spawn_all_and_wait(statuses);
}

double floor_processes(const ListRepo& f) { return 2.0 + 1.0 + f.worktrees; }

void BM_FirstOutput(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const fs::path repo = f.repo.repo;
  f.repo.counting(true);
  spawn_on_terminal({qv_path(), "list"}, repo, {{"QUORVEL_FIRST_OUTPUT", "1"}});
  f.repo.take_count();
  spawn_on_terminal({qv_path(), "list"}, repo, {{"QUORVEL_FIRST_OUTPUT", "1"}});
  state.counters["git_before_first_output"] = static_cast<double>(f.repo.take_count());
  f.repo.counting(false);
  alternate(state, {.run = [&] { spawn_on_terminal({qv_path(), "list"}, repo, {{"QUORVEL_FIRST_OUTPUT", "1"}}); }},
            {.run = [&] { floor_commands(f); }});
}

void BM_FullResult(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const fs::path repo = f.repo.repo;
  f.repo.counting(true);
  fs::remove_all(repo / ".git" / "qv" / "cache");
  spawn_and_wait({qv_path(), "list"}, repo.c_str());
  state.counters["git_cold"] = static_cast<double>(f.repo.take_count());
  spawn_and_wait({qv_path(), "list"}, repo.c_str());
  state.counters["git_warm"] = static_cast<double>(f.repo.take_count());
  state.counters["git_floor"] = floor_processes(f);
  f.repo.counting(false);
  alternate(state, {.run = [&] { spawn_and_wait({qv_path(), "list"}, repo.c_str()); }},
            {.run = [&] { floor_commands(f); }});
}

void BM_FullResultCold(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const fs::path repo = f.repo.repo;
  const fs::path cache = repo / ".git" / "qv" / "cache";
  f.repo.counting(true);
  fs::remove_all(cache);
  spawn_and_wait({qv_path(), "list"}, repo.c_str());
  state.counters["git_cold"] = static_cast<double>(f.repo.take_count());
  state.counters["git_floor"] = floor_processes(f);
  f.repo.counting(false);
  alternate(state, {.run = [&] { spawn_and_wait({qv_path(), "list"}, repo.c_str()); },
                    .prepare = [&] { fs::remove_all(cache); }},
            {.run = [&] { floor_commands(f); }});
}

// The live table's frames and rewritten lines in what it wrote: a frame starts with a move up
// followed by a move to the first column.
std::pair<size_t, size_t> frames_and_lines(const std::string& out) {
  size_t frames = 0, lines = 0;
  for (size_t at = 0; (at = out.find("\x1b[", at)) != std::string::npos; at += 2) {
    size_t p = at + 2;
    while (p < out.size() && out[p] >= '0' && out[p] <= '9') ++p;
    if (out.compare(p, 1, "G") == 0 && p == at + 3 && out[at + 2] == '1') ++lines;
    if (p > at + 2 && out.compare(p, 5, "A\x1b[1G") == 0) ++frames;
  }
  return {frames, lines};
}

void BM_Terminal(benchmark::State& state) {
  auto& f = fixture(static_cast<int>(state.range(0)));
  const fs::path repo = f.repo.repo;
  const std::vector<std::string> qv = {qv_path(), "list"};
  const qv::bench::TerminalSize size{300, 200};
  f.repo.counting(true);
  qv::bench::run_on_terminal(qv, repo, {}, {}, size);  // fills the caches a warm run finds
  f.repo.take_count();
  auto live = qv::bench::run_on_terminal(qv, repo, {}, {}, size);
  state.counters["git_terminal"] = static_cast<double>(f.repo.take_count());
  auto piped = qv::bench::run_piped(qv, repo, {{"COLUMNS", "200"}});
  state.counters["git_piped"] = static_cast<double>(f.repo.take_count());
  f.repo.counting(false);
  if (!WIFEXITED(live.status) || WEXITSTATUS(live.status) != 0 || live.output.empty()) {
    state.SkipWithError("qv list on a terminal failed");
    return;
  }
  auto [frames, lines] = frames_and_lines(live.output);
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["lines_rewritten"] = static_cast<double>(lines);
  state.counters["terminal_bytes"] = static_cast<double>(live.output.size());
  state.counters["piped_bytes"] = static_cast<double>(piped.output.size());
  alternate(state, {.run = [&] { qv::bench::run_on_terminal(qv, repo, {}, {}, size); }},
            {.run = [&] { qv::bench::run_piped(qv, repo, {{"COLUMNS", "200"}}); }});
  state.SetLabel("qv list on a terminal / the same piped");
}

constexpr int kUntrackedDirs = 50, kUntrackedPerDir = 1000;

void BM_Untracked(benchmark::State& state) {
  static qvbench::BenchRepo repo(
      "list-untracked",
      "git init -q -b main repo && cd repo && git config user.name b && git config user.email b@b && "
      "echo a > a && git add a && git commit -qm a && "
      "for d in $(seq 1 " + std::to_string(kUntrackedDirs) + "); do mkdir u$d; "
      "for f in $(seq 1 " + std::to_string(kUntrackedPerDir) + "); do printf 'one\ntwo\n' > u$d/f$f; done; done");
  setenv("XDG_CONFIG_HOME", (repo.root / "config").c_str(), 1);
  const fs::path dir = repo.repo;
  state.counters["git_processes"] = static_cast<double>(repo.git_processes({qv_path(), "list"}));
  const std::vector<std::string> status{"git", "status", "--porcelain=v2"};
  const std::vector<std::string> counted{
      "sh", "-c",
      "git status --porcelain=v2 >/dev/null && "
      "git ls-files --others --exclude-standard -z | xargs -0 -P8 -n 6250 wc -l >/dev/null"};
  const auto& floor = state.range(0) == 0 ? status : counted;
  alternate(state, {.run = [&] { spawn_and_wait({qv_path(), "list"}, dir.c_str()); }},
            {.run = [&] { spawn_and_wait(floor, dir.c_str()); }});
}

}  // namespace

BENCHMARK(BM_Untracked)->Arg(0)->Arg(1)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstOutput)->Arg(10)->Arg(50)->Arg(100)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Terminal)->Arg(50)->Arg(200)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullResult)->Arg(10)->Arg(50)->Arg(100)->Arg(200)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullResultCold)->Arg(50)->Arg(200)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);
