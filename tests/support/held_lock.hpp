#pragma once
// A flock(2) lock held by another process that the test controls: `flock <file> sleep`
// leading a process group of its own, ended with that group when the lock is let go.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace qvtest {

class HeldLock {
 public:
  // Returns once the lock is taken; `held()` says whether it was.
  HeldLock(Sandbox& sb, const fs::path& file) : file_(file) {
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> argv{"flock", file.string(), "sleep", "1000"};
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (const auto& [k, v] : sb.env()) env.push_back(k + "=" + v);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawnp(&pid_, "flock", &actions, &attr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    held_ = pid_ > 0 && eventually([&] { return taken_elsewhere(); }, std::chrono::seconds(60));
  }
  ~HeldLock() { release(); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return held_; }
  // The process that holds the lock.
  pid_t pid() const { return pid_; }
  // Ends the holder and its group.
  void release() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  // Whether a lock of this process's own on the file would have to wait.
  bool taken_elsewhere() const {
    int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool busy = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
  }

  fs::path file_;
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace qvtest
