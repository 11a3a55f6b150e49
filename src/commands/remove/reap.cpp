/*
 * Ends the processes whose current directory lies in a directory, working throughout on one list
 * taken at the start, so a process that enters later is not signalled.
 */
#include "commands/remove/reap.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "path/canonical.hpp"
#include "path/path.hpp"
#include "platform/processes.hpp"
#include "utils/text.hpp"

namespace qv::commands::remove {

namespace fs = std::filesystem;

namespace {

bool inside(const fs::path& child, const fs::path& dir) { return qv::path::strip_prefix(child, dir).has_value(); }

}  // namespace

std::vector<pid_t> processes_in(const fs::path& dir) {
  std::vector<pid_t> out;
  // Symlinks in `dir` are resolved before the prefix comparison; a path that cannot be resolved is
  // used as given.
  fs::path root = path::canonicalize(dir).value_or(dir);
  std::set<pid_t> spared = platform::self_and_ancestors();
  platform::for_each_process([&](const platform::ProcessStat& p) {
    if (spared.count(p.pid) || platform::process_owner(p.pid) != ::getuid()) return true;
    // A process whose directory cannot be read is left out.
    auto cwd = platform::process_cwd(p.pid);
    if (cwd && inside(*cwd, root)) out.push_back(p.pid);
    return true;
  });
  return out;
}

size_t reap_processes_in(const fs::path& dir) {
  std::vector<pid_t> pids = processes_in(dir);
  for (pid_t p : pids) ::kill(p, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto any_alive = [&] {
    for (pid_t p : pids)
      if (platform::process_alive(p)) return true;
    return false;
  };
  // Polls every 20 ms for at most two seconds; an empty list does not wait at all.
  while (any_alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pid_t p : pids)
    if (platform::process_alive(p)) ::kill(p, SIGKILL);
  return pids.size();
}

}  // namespace qv::commands::remove
