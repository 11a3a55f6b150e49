#pragma once
// A flock(2) lock held by another process that the test controls: `flock <file> sleep`
// leading a process group of its own, ended with that group when the lock is let go.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support/background_qv.hpp"
#include "support/sandbox.hpp"

namespace qvtest {

class HeldLock {
 public:
  // Returns once the lock is taken; `held()` says whether it was.
  HeldLock(Sandbox& sb, const fs::path& file)
      : file_(file), holder_(std::make_unique<BackgroundRun>(sb, std::vector<std::string>{"flock", file.string(), "sleep", "1000"},
                                                             sb.root(), "held-lock")) {
    held_ = holder_->pid() > 0 && eventually([&] { return taken_elsewhere(); }, std::chrono::seconds(60));
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

  bool held() const { return held_; }
  // The process that holds the lock.
  pid_t pid() const { return holder_->pid(); }
  // Ends the holder and its group.
  void release() { holder_->end(); }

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
  std::unique_ptr<BackgroundRun> holder_;
  bool held_ = false;
};

}  // namespace qvtest
