#include "commands/remove/reap.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include "path/canonical.hpp"
#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::commands::remove {

namespace fs = std::filesystem;

namespace {

std::optional<pid_t> parse_pid(std::string_view text) {
  auto pid = utils::parse_digits(text);
  if (!pid || *pid == 0 || *pid > uint64_t(std::numeric_limits<pid_t>::max())) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

// The fields after the command name of /proc/<pid>/stat: state first, parent second.
std::optional<std::pair<char, pid_t>> state_and_parent(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 4 >= line.size()) return std::nullopt;
  char state = line[close + 2];
  std::string rest = line.substr(close + 4);
  auto parent = parse_pid(rest.substr(0, rest.find(' ')));
  return std::pair{state, parent.value_or(0)};
}

std::set<pid_t> self_and_ancestors() {
  std::set<pid_t> out;
  for (pid_t p = ::getpid(); p > 0 && out.insert(p).second;) {
    auto facts = state_and_parent(p);
    if (!facts) break;
    p = facts->second;
  }
  return out;
}

bool inside(const fs::path& child, const fs::path& dir) { return qv::path::strip_prefix(child, dir).has_value(); }

bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  auto facts = state_and_parent(pid);
  return facts && facts->first != 'Z';
}

}  // namespace

std::vector<pid_t> processes_in(const fs::path& dir) {
  std::vector<pid_t> out;
  fs::path root = path::canonicalize(dir).value_or(dir);
  std::set<pid_t> spared = self_and_ancestors();
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    auto pid = parse_pid(it->path().filename().native());
    if (!pid || spared.count(*pid)) continue;
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    std::error_code link_ec;
    fs::path cwd = fs::read_symlink(it->path() / "cwd", link_ec);
    if (!link_ec && inside(cwd, root)) out.push_back(*pid);
  }
  return out;
}

size_t reap_processes_in(const fs::path& dir) {
  std::vector<pid_t> pids = processes_in(dir);
  for (pid_t p : pids) ::kill(p, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  auto any_alive = [&] {
    for (pid_t p : pids)
      if (alive(p)) return true;
    return false;
  };
  while (any_alive() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pid_t p : pids)
    if (alive(p)) ::kill(p, SIGKILL);
  return pids.size();
}

}  // namespace qv::commands::remove
