#include "platform/processes.hpp"

#include "platform/files.hpp"
#include "platform/system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string_view>

#if QV_PLATFORM_LINUX
#include <sched.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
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

[[maybe_unused]] std::optional<pid_t> pid_of_name(std::string_view name) {
  if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  return static_cast<pid_t>(std::strtol(std::string(name).c_str(), nullptr, 10));
}

std::string g_invocation;

}  // namespace

std::optional<FileId> file_id(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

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
  int fields = std::sscanf(stat->c_str() + close + 1, " %c %ld %ld %ld %*d %*d %u", &p.state, &ppid, &pgrp, &session,
                           &p.flags);
  if (fields < 4) return std::nullopt;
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
  auto name = read_small_file("/proc/" + std::to_string(pid) + "/comm");
  if (name && !name->empty() && name->back() == '\n') name->pop_back();
  return name;
}

namespace {

// The words a process was started with (/proc/<pid>/cmdline).
std::vector<std::string> process_arguments(pid_t pid) {
  std::vector<std::string> words;
  auto text = read_small_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!text) return words;
  for (size_t at = 0; at < text->size();) {
    size_t end = text->find('\0', at);
    if (end == std::string::npos) end = text->size();
    words.push_back(text->substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The part of a path after its last slash.
std::string_view base_name(std::string_view path) { return path.substr(path.rfind('/') + 1); }

// Whether a program's name is git's: `git`, or `git-<command>` as git's own programs are.
bool git_name(std::string_view path) {
  std::string_view name = base_name(path);
  return name == "git" || (name.starts_with("git-") && name.size() > 4);
}

// Whether a program's name is the dynamic loader's (ld-linux-x86-64.so.2, ld-2.31.so,
// ld-musl-x86_64.so.1).
bool loader_name(std::string_view path) {
  std::string_view name = base_name(path);
  return name.starts_with("ld-") && name.find(".so") != std::string_view::npos;
}

// The program that the dynamic loader started with `words` runs: the first word after the
// loader's own options, and the words it gives that program (`--argv0` names their first).
struct Loaded {
  std::string program;
  std::vector<std::string> words;
};

std::optional<Loaded> loaded_program(const std::vector<std::string>& words) {
  static const std::set<std::string_view> with_value{"--library-path", "--inhibit-rpath",        "--audit",
                                                     "--preload",      "--glibc-hwcaps-prepend", "--glibc-hwcaps-mask",
                                                     "--argv0"};
  std::optional<std::string> argv0;
  size_t at = 1;
  for (; at < words.size() && words[at].starts_with("--"); ++at) {
    if (!with_value.count(words[at])) continue;
    if (words[at] == "--argv0" && at + 1 < words.size()) argv0 = words[at + 1];
    ++at;
  }
  if (at >= words.size()) return std::nullopt;
  Loaded out{words[at], {words.begin() + static_cast<std::ptrdiff_t>(at), words.end()}};
  if (argv0) out.words.front() = *argv0;
  return out;
}

// Whether a process runs git, by what is known of git: its words when it does, none when it
// does not; untold when its program file may be one of git's programs under another name that
// `git` does not list (a file of more than one name, none of them git's that it runs by); and
// hidden when the system does not let this process look into it.
struct GitWords {
  std::optional<std::vector<std::string>> words;
  bool told = true;
  bool hidden = false;
};

GitWords git_words(pid_t pid, const GitKnowledge& git) {
  std::string proc = "/proc/" + std::to_string(pid);
  // The link leads to the running file itself, even one replaced or removed since it started.
  std::string program = proc + "/exe";
  auto name = read_link(program);
  if (!name) return {std::nullopt, true, errno == EACCES || errno == EPERM};
  // A program replaced on disk since it started is named with this mark.
  constexpr std::string_view kDeleted = " (deleted)";
  if (name->ends_with(kDeleted)) name->resize(name->size() - kDeleted.size());
  std::vector<std::string> words = process_arguments(pid);
  if (loader_name(*name)) {
    auto loaded = loaded_program(words);
    if (!loaded) return {};
    // A relative path names the program from the loader's directory.
    program = loaded->program.starts_with('/') ? loaded->program : proc + "/cwd/" + loaded->program;
    name = loaded->program;
    words = std::move(loaded->words);
  }
  struct stat st {};
  bool seen = ::stat(program.c_str(), &st) == 0;
  if ((seen && git.programs.count(FileId{st.st_dev, st.st_ino})) || git_name(*name) ||
      (!words.empty() && git_name(words.front())))
    return {std::move(words), true};
  // A file of one name that is not git's is none of git's programs, which go by their names.
  return {std::nullopt, !seen || st.st_nlink <= 1};
}

}  // namespace

std::optional<std::vector<std::string>> git_arguments(pid_t pid, const GitKnowledge& git) {
  GitWords found = git_words(pid, git);
  if (!found.told && git.ask) return git_words(pid, git.ask()).words;
  return found.words;
}

namespace {

constexpr unsigned kExiting = 0x4;        // the kernel's PF_EXITING
constexpr unsigned kKernelThread = 0x00200000;  // PF_KTHREAD: runs no program, opens no lock

// Deeper than this, a directory's place is not looked for further: it counts as inside.
constexpr int kDeepestDirectory = 4096;

// Whether the current directory of `pid` is one of `roots` or lies below one: its place and
// each of its parents' up to the file system's root, so that every path to it counts. False
// when the system does not let this one look.
bool works_in(pid_t pid, const std::vector<FileId>& roots) {
  if (roots.empty()) return false;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/cwd").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  bool inside = false;
  std::optional<FileId> below;
  for (int depth = 0; fd >= 0; ++depth) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) break;
    FileId here{st.st_dev, st.st_ino};
    // The root is its own parent.
    if (here == below) break;
    inside = depth >= kDeepestDirectory || std::find(roots.begin(), roots.end(), here) != roots.end();
    if (inside) break;
    int up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = up;
    below = here;
  }
  if (fd >= 0) ::close(fd);
  return inside;
}

// Whether a process will never run its own code again: it exits, or a SIGKILL waits for it.
bool being_killed(pid_t pid) {
  auto p = read_process(pid);
  if (!p || (p->flags & kExiting) != 0) return true;
  auto status = read_small_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return true;
  for (std::string_view key : {"\nSigPnd:", "\nShdPnd:"}) {
    size_t at = status->find(key);
    if (at == std::string::npos) continue;
    unsigned long long pending = std::strtoull(status->c_str() + at + key.size(), nullptr, 16);
    if ((pending >> (SIGKILL - 1)) & 1) return true;
  }
  return false;
}

// The index of the first of `files` that the process has a descriptor open on.
std::optional<size_t> open_file_of(pid_t pid, const std::vector<FileId>& files) {
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(fds.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<size_t> found;
  while (!found) {
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    struct stat st {};
    if (entry->d_name[0] == '.' || ::stat((fds + "/" + entry->d_name).c_str(), &st) != 0) continue;
    for (size_t i = 0; i < files.size() && !found; ++i)
      if (st.st_dev == files[i].dev && st.st_ino == files[i].ino) found = i;
  }
  ::closedir(dir);
  return found;
}

// The git command of git's words `argv`, and whether an alias may stand for it: the
// `<command>` of a program started as `git-<command>`, which git runs as its own command or
// not at all; else the first word after the program and git's own options ("-C <dir>",
// "--git-dir=<dir>", "-c <name>=<value>", "--no-pager", ...).
std::pair<std::string_view, bool> git_command(const std::vector<std::string>& argv) {
  static const std::set<std::string_view> with_value{"-C",          "-c",          "--git-dir",    "--work-tree",
                                                     "--namespace", "--config-env", "--attr-source", "--super-prefix"};
  if (argv.empty()) return {};
  if (std::string_view name = base_name(argv[0]); name.starts_with("git-")) return {name.substr(4), false};
  for (size_t i = 1; i < argv.size(); ++i) {
    if (!argv[i].starts_with('-')) return {argv[i], true};
    if (with_value.count(argv[i])) ++i;
  }
  return {};
}

// Whether git started with `argv` may take a lock of a worktree: not one of git's long-lived
// servers, which never do, nor a git that only runs this program as its command ("git qv")
// or a shell alias, which waits for what it started. Unsure while the command is one of
// `shell_aliases` that may yet be git's own (`final` false).
enum class Takes { No, Yes, Unsure };

Takes may_take_locks(const std::vector<std::string>& argv, const std::set<std::string>& shell_aliases, bool final) {
  static const std::set<std::string_view> never{"fsmonitor--daemon", "credential-cache--daemon", "qv"};
  auto [found, alias_may_apply] = git_command(argv);
  std::string command(found);
  if (never.count(command)) return Takes::No;
  if (!alias_may_apply) return Takes::Yes;
  for (char& c : command) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (shell_aliases.count(command) == 0) return Takes::Yes;
  return final ? Takes::No : Takes::Unsure;
}

// What is known of git, asked for the rest once, where that alone tells.
class Knowing {
 public:
  explicit Knowing(const GitKnowledge& git) : now_(&git) {}
  const GitKnowledge& now() const { return *now_; }
  bool final() const { return !now_->ask; }
  void ask() {
    if (final()) return;
    asked_ = now_->ask();
    asked_->ask = nullptr;
    now_ = &*asked_;
  }

 private:
  const GitKnowledge* now_;
  std::optional<GitKnowledge> asked_;
};

// Whether the process, judged by `found` so far, runs a git that may take a worktree's locks.
bool runs_locking_git(pid_t pid, GitWords found, Knowing& git) {
  if (!found.told && !git.final()) {
    git.ask();
    found = git_words(pid, git.now());
  }
  if (!found.words) return false;
  Takes takes = may_take_locks(*found.words, git.now().shell_aliases, git.final());
  if (takes == Takes::Unsure) {
    git.ask();
    takes = may_take_locks(*found.words, git.now().shell_aliases, true);
  }
  return takes == Takes::Yes;
}

// Whether this process may look into every process of its user namespace (CAP_SYS_PTRACE
// in effect): one hidden from it anyway is hidden by the system from everyone (a virtual
// machine's init), not by the user it runs as.
bool may_look_into_any() {
  auto status = read_small_file("/proc/self/status");
  if (!status) return false;
  size_t at = status->find("\nCapEff:");
  if (at == std::string::npos) return false;
  constexpr int kSysPtrace = 19;
  return (std::strtoull(status->c_str() + at + 8, nullptr, 16) >> kSysPtrace) & 1;
}

// This process and every process it started that still runs.
std::set<pid_t> own_processes(const std::vector<ProcessStat>& table) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& p : table) children.emplace(p.ppid, p.pid);
  std::set<pid_t> own{::getpid()};
  std::vector<pid_t> next{::getpid()};
  while (!next.empty()) {
    pid_t parent = next.back();
    next.pop_back();
    auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it)
      if (own.insert(it->second).second) next.push_back(it->second);
  }
  return own;
}

}  // namespace

std::optional<LockHolder> lock_holder(const std::string& lock, const std::vector<std::string>& dirs,
                                      const std::vector<std::string>& files, const GitKnowledge& git) {
  struct stat st {};
  std::optional<uid_t> owner;
  if (::lstat(lock.c_str(), &st) == 0) {
    if (st.st_uid != ::geteuid() && ::geteuid() != 0) return LockHolder{LockHolder::Kind::OtherUser, 0, {}, lock};
    owner = st.st_uid;
  }
  std::vector<FileId> roots, opened;
  for (const auto& dir : dirs)
    if (auto id = file_id(dir)) roots.push_back(*id);
  std::vector<std::string> paths{lock};
  paths.insert(paths.end(), files.begin(), files.end());
  for (auto it = paths.begin(); it != paths.end();) {
    if (auto id = file_id(*it)) {
      opened.push_back(*id);
      ++it;
    } else {
      it = paths.erase(it);
    }
  }
  std::vector<ProcessStat> table;
  for_each_process([&](const ProcessStat& p) {
    table.push_back(p);
    return true;
  });
  if (table.empty()) return LockHolder{};
  // A user namespace other than the system's first looks into no process outside it (a
  // toolbox's, `unshare --user`'s), whoever runs it there.
  constexpr std::string_view kInitialUserNamespace = "user:[4026531837]";
  bool own_user_namespace = read_link("/proc/self/ns/user") != kInitialUserNamespace;
  // Else one of the lock owner's processes that this one may not look into may be the
  // owner's git; another user's (a system daemon, for a user) is hidden from this one anyway.
  auto hidden_doubt = [&, any = std::optional<bool>()](pid_t pid) mutable {
    if (own_user_namespace || !owner) return true;
    if (process_owner(pid) != owner) return false;
    if (!any) any = may_look_into_any();
    return !*any;
  };
  std::set<pid_t> own = own_processes(table);
  Knowing known(git);
  std::optional<LockHolder> doubt;
  for (const auto& p : table) {
    if (own.count(p.pid) || p.state == 'Z' || p.state == 'X' || p.state == 'x' || (p.flags & kKernelThread) != 0)
      continue;
    std::optional<LockHolder> found;
    GitWords git_so_far = git_words(p.pid, known.now());
    if (git_so_far.hidden) {
      if (!doubt && hidden_doubt(p.pid) && !being_killed(p.pid))
        doubt = LockHolder{LockHolder::Kind::NotKnown, p.pid, process_name(p.pid).value_or(""), lock};
      continue;
    }
    // Only a git may be at work with a lock there; any other program's directory says nothing.
    if ((git_so_far.words || !git_so_far.told) && works_in(p.pid, roots) &&
        runs_locking_git(p.pid, std::move(git_so_far), known))
      found = LockHolder{LockHolder::Kind::WorksIn, p.pid, {}, process_cwd(p.pid).value_or("")};
    if (!found)
      if (auto file = open_file_of(p.pid, opened)) found = LockHolder{LockHolder::Kind::HasOpen, p.pid, {}, paths[*file]};
    if (!found || being_killed(p.pid)) continue;
    found->name = process_name(p.pid).value_or("");
    return found;
  }
  if (doubt) return doubt;
  // A process table of another PID namespace than the system's first (a container's, a
  // sandbox's) holds only that namespace's processes.
  constexpr std::string_view kInitialNamespace = "pid:[4026531836]";
  if (read_link("/proc/self/ns/pid") != kInitialNamespace) return LockHolder{};
  return std::nullopt;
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
std::optional<std::vector<std::string>> git_arguments(pid_t, const GitKnowledge&) { return std::nullopt; }
std::optional<LockHolder> lock_holder(const std::string& lock, const std::vector<std::string>&,
                                      const std::vector<std::string>&, const GitKnowledge&) {
  return LockHolder{LockHolder::Kind::NotKnown, 0, {}, lock};
}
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

#if QV_PLATFORM_LINUX

std::vector<pid_t> flock_holders(const std::string& path) {
  std::vector<pid_t> out;
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return out;
  const std::vector<FileId> self{{file.st_dev, file.st_ino}};
  auto locks = read_small_file("/proc/locks");
  if (!locks) return out;
  for (size_t at = 0, end; at < locks->size(); at = end + 1) {
    end = locks->find('\n', at);
    if (end == std::string::npos) end = locks->size();
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5325844 0 EOF"; a waiter's line has "->" before FLOCK.
    std::string line = locks->substr(at, end - at);
    char kind[16] = {};
    long pid = 0;
    unsigned dev_major = 0, dev_minor = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &pid, &dev_major, &dev_minor, &ino) != 5)
      continue;
    if (std::strcmp(kind, "FLOCK") != 0 || pid <= 0 || ino != file.st_ino) continue;
    // A stacked file system (overlayfs) reports the device of the file beneath: then the
    // holder must have the file open.
    bool same_device = dev_major == major(file.st_dev) && dev_minor == minor(file.st_dev);
    // A holder's line shows again for each shared lock it holds on the file, and /proc/locks,
    // read in pieces, may repeat a line that moved across a piece's end meanwhile.
    if (std::find(out.begin(), out.end(), pid) != out.end()) continue;
    if (same_device || open_file_of(static_cast<pid_t>(pid), self)) out.push_back(static_cast<pid_t>(pid));
  }
  return out;
}

#else

std::vector<pid_t> flock_holders(const std::string&) { return {}; }

#endif

std::set<pid_t> self_and_ancestors() {
  std::set<pid_t> out{::getpid()};
  // Where the table cannot be read, only the parent is known.
  for (pid_t p = ::getppid(); p > 0 && out.insert(p).second;) {
    auto facts = read_process(p);
    if (!facts) break;
    p = facts->ppid;
  }
  return out;
}

bool is_ancestor(pid_t pid) { return pid > 0 && pid != ::getpid() && self_and_ancestors().count(pid) > 0; }

}  // namespace qv::platform
