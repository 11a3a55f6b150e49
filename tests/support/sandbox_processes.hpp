#pragma once
// The processes a sandbox's runs left: every living process whose environment, as it was
// started, holds the sandbox's HOME. qv's children and theirs inherit it, detached ones and
// those of another process group included, so a test can see what outlived a command and end
// all of it, whatever its outcome.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/background_qv.hpp"
#include "support/sandbox.hpp"

namespace qvtest {

struct SandboxProcess {
  pid_t pid;
  std::string command;  // its words, joined by blanks
};

// The living processes started with `home` as their HOME, this test process left out.
inline std::vector<SandboxProcess> processes_with_home(const std::string& home) {
  const std::string entry = "HOME=" + home;
  std::vector<SandboxProcess> out;
  std::error_code ec;
  for (const auto& dir : fs::directory_iterator("/proc", ec)) {
    const std::string name = dir.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == ::getpid() || is_ended(proc_stat(dir.path()))) continue;
    auto environ_text = read_file(dir.path() / "environ");
    if (!environ_text) continue;
    bool ours = false;
    for (size_t start = 0; start < environ_text->size() && !ours;) {
      size_t end = environ_text->find('\0', start);
      if (end == std::string::npos) end = environ_text->size();
      ours = environ_text->compare(start, end - start, entry) == 0;
      start = end + 1;
    }
    if (!ours) continue;
    std::string command = read_file(dir.path() / "cmdline").value_or("");
    for (char& c : command)
      if (c == '\0') c = ' ';
    out.push_back({pid, command});
  }
  return out;
}

inline std::vector<SandboxProcess> processes_of(Sandbox& sb) { return processes_with_home(sb.env()["HOME"]); }

inline std::string describe(const std::vector<SandboxProcess>& processes) {
  std::string text;
  for (const auto& p : processes) text += std::to_string(p.pid) + ": " + p.command + "\n";
  return text;
}

// Kills every process of the sandbox, again while new ones appear (a dying parent may have
// started one), for at most ten seconds.
inline void end_processes_with_home(const std::string& home) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto left = processes_with_home(home);
    if (left.empty() || std::chrono::steady_clock::now() >= limit) return;
    for (const auto& p : left) ::kill(p.pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

inline void end_processes_of(Sandbox& sb) { end_processes_with_home(sb.env()["HOME"]); }

// Ends every process of the sandbox when it goes out of scope: a member declared after the
// sandbox, so that it runs before the sandbox's directory is removed.
class EndsSandboxProcesses {
 public:
  explicit EndsSandboxProcesses(Sandbox& sb) : sb_(sb) {}
  ~EndsSandboxProcesses() { end_processes_with_home(sb_.env()["HOME"]); }
  EndsSandboxProcesses(const EndsSandboxProcesses&) = delete;
  EndsSandboxProcesses& operator=(const EndsSandboxProcesses&) = delete;

 private:
  Sandbox& sb_;
};

}  // namespace qvtest
