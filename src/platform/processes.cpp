#include "platform/processes.hpp"

#include "platform/system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#if QV_PLATFORM_LINUX
#include <sched.h>
#include <sys/syscall.h>
#endif

namespace qv::platform {

namespace {

// A small file of the system's, read whole; none when it cannot be read.
[[maybe_unused]] std::optional<std::string> read_small_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  while (out.size() < (1u << 20)) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

[[maybe_unused]] std::optional<std::string> read_link(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(n));
  return target;
}

[[maybe_unused]] std::optional<pid_t> pid_of_name(std::string_view name) {
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return static_cast<pid_t>(std::strtol(std::string(name).c_str(), nullptr, 10));
}

std::string g_invocation;

}  // namespace

#if QV_PLATFORM_LINUX

bool has_process_table() { return true; }

std::optional<ProcessStat> read_process(pid_t pid) {
  auto stat = read_small_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // pid (comm) state ppid pgrp session …; comm may hold spaces and parentheses.
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat p;
  p.pid = pid;
  long ppid = 0, pgrp = 0, session = 0;
  if (std::sscanf(stat->c_str() + close + 1, " %c %ld %ld %ld", &p.state, &ppid, &pgrp, &session) != 4)
    return std::nullopt;
  p.ppid = static_cast<pid_t>(ppid);
  p.pgrp = static_cast<pid_t>(pgrp);
  p.session = static_cast<pid_t>(session);
  return p;
}

void for_each_process(const std::function<bool(const ProcessStat&)>& visit) {
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    auto pid = pid_of_name(entry->d_name);
    if (!pid) continue;
    auto p = read_process(*pid);
    if (p && !visit(*p)) break;
  }
  ::closedir(dir);
}

std::optional<uid_t> process_owner(pid_t pid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

std::optional<std::string> process_cwd(pid_t pid) { return read_link("/proc/" + std::to_string(pid) + "/cwd"); }

std::optional<std::string> process_name(pid_t pid) {
  return read_small_file("/proc/" + std::to_string(pid) + "/comm");
}

std::optional<std::string> executable_path() { return read_link("/proc/self/exe"); }

std::optional<mode_t> process_umask() {
  auto status = read_small_file("/proc/self/status");
  if (!status) return std::nullopt;
  size_t at = status->find("\nUmask:");
  if (at == std::string::npos) return std::nullopt;
  return static_cast<mode_t>(std::strtoul(status->c_str() + at + 7, nullptr, 8));
}

std::size_t usable_processors() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

void name_this_thread(const char* name) {
  char kept[16] = {};
  std::strncpy(kept, name, sizeof kept - 1);
  ::pthread_setname_np(::pthread_self(), kept);
}

bool own_descriptor_table(int keep) {
  if (::close_range(~0U, ~0U, 0) != 0 || ::unshare(CLONE_FILES) != 0) return false;
  if (keep > 3) ::close_range(3, static_cast<unsigned>(keep) - 1, 0);
  ::close_range(static_cast<unsigned>(keep + 1 > 3 ? keep + 1 : 3), ~0U, 0);
  return true;
}

int process_descriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

#else  // POSIX: no process table, no descriptor paths, no thread names

bool has_process_table() { return false; }
void for_each_process(const std::function<bool(const ProcessStat&)>&) {}
std::optional<ProcessStat> read_process(pid_t) { return std::nullopt; }
std::optional<uid_t> process_owner(pid_t) { return std::nullopt; }
std::optional<std::string> process_cwd(pid_t) { return std::nullopt; }
std::optional<std::string> process_name(pid_t) { return std::nullopt; }
std::optional<std::string> executable_path() {
  if (g_invocation.empty()) return std::nullopt;
  return g_invocation;
}
std::optional<mode_t> process_umask() { return std::nullopt; }
std::size_t usable_processors() {
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}
void name_this_thread(const char*) {}
bool own_descriptor_table(int) { return false; }
int process_descriptor(pid_t) { return -1; }

#endif

bool process_alive(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) return false;
  if (!has_process_table()) return true;
  auto facts = read_process(pid);
  return facts && facts->state != 'Z';
}

void remember_invocation(const char* argv0) {
  if (QV_PLATFORM_LINUX || argv0 == nullptr || *argv0 == '\0') return;
  std::string found;
  if (std::strchr(argv0, '/') != nullptr) {
    found = argv0;
  } else if (const char* path = std::getenv("PATH")) {
    for (std::string_view rest = path; found.empty();) {
      size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + argv0;
      if (::access(candidate.c_str(), X_OK) == 0) found = candidate;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  char resolved[PATH_MAX];
  if (!found.empty() && ::realpath(found.c_str(), resolved) != nullptr) g_invocation = resolved;
}

}  // namespace qv::platform
