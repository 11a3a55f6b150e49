#pragma once
// Programs and the built qv started in the background, each leading a process group of its
// own; and a look at which processes of a group still live.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace qvtest {

// A program started in the background with the sandbox's environment in `cwd`, leading a
// process group of its own as a shell's foreground job does (a terminal's Ctrl-C is
// `kill(-pid, SIGINT)`), with stdin from the null device and its stdout and stderr in
// `<name>.out` and `<name>.err` in the sandbox. The whole group is killed when the run is
// dropped, so nothing it started outlives the test.
class BackgroundRun {
 public:
  BackgroundRun(Sandbox& sb, const std::vector<std::string>& argv, const fs::path& cwd,
                const std::string& name = "bg-run")
      : out_(sb.root() / (name + ".out")), err_(sb.root() / (name + ".err")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> words = argv;
    std::vector<char*> cargv;
    for (auto& w : words) cargv.push_back(w.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (const auto& [k, v] : sb.env()) env.push_back(k + "=" + v);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawnp(&pid_, cargv[0], &actions, &attr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~BackgroundRun() { end(); }
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return pid_; }
  // The wait status, or nothing when the program still runs after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    eventually(
        [&] {
          int st = 0;
          if (!status_ && ::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
          return status_.has_value();
        },
        limit);
    return status_;
  }
  // Kills the group and reaps its leader.
  void end() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    if (!status_) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::string out() const { return read_file(out_).value_or(""); }
  std::string err() const { return read_file(err_).value_or(""); }
  std::string output() const { return out() + err(); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path out_, err_;
};

// The built qv in the background.
class BackgroundQv : public BackgroundRun {
 public:
  BackgroundQv(Sandbox& sb, const std::vector<std::string>& args, const fs::path& cwd,
               const std::string& name = "bg-qv")
      : BackgroundRun(sb, with_program(args), cwd, name) {}
  BackgroundQv(Sandbox& sb, const std::vector<std::string>& args) : BackgroundQv(sb, args, sb.root()) {}

 private:
  static std::vector<std::string> with_program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{QV_BINARY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

inline std::string describe_status(std::optional<int> st) {
  if (!st) return "still running";
  if (WIFSIGNALED(*st)) return "killed by signal " + std::to_string(WTERMSIG(*st));
  return "exit code " + std::to_string(WEXITSTATUS(*st));
}

inline bool exited_with(std::optional<int> st, int code) { return st && WIFEXITED(*st) && WEXITSTATUS(*st) == code; }

// What /proc says of the process whose directory is `dir`: its state letter and process
// group; none once no process has it.
struct ProcStat {
  char state = 0;
  long pgrp = 0;
};
inline std::optional<ProcStat> proc_stat(const fs::path& dir) {
  auto stat = read_file(dir / "stat");
  if (!stat) return std::nullopt;
  // pid (comm) state ppid pgrp …; comm may hold spaces and parentheses.
  size_t close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcStat out;
  long ppid = 0;
  if (std::sscanf(stat->c_str() + close + 1, " %c %ld %ld", &out.state, &ppid, &out.pgrp) != 3) return std::nullopt;
  return out;
}

// Zombies count as ended: a container's first process may never reap what it inherits.
inline bool is_ended(const std::optional<ProcStat>& p) { return !p || p->state == 'Z' || p->state == 'X'; }

// Whether the process `pid` has ended.
inline bool has_ended(pid_t pid) { return is_ended(proc_stat(fs::path("/proc") / std::to_string(pid))); }

// The pids of the processes in group `pgid` that have not ended.
inline std::vector<pid_t> living_in_group(pid_t pgid) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto stat = proc_stat(entry.path());
    if (!is_ended(stat) && stat->pgrp == pgid) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

}  // namespace qvtest
