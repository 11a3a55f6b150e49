#pragma once
// The file system's clone-or-copy of one regular file, and the pool the tree copy runs on.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "errors/error.hpp"

namespace qv::copy {

enum class CloneKind { Cloned, Copied };
struct CloneResult {
  CloneKind kind = CloneKind::Copied;
  int mtime_error = 0;            // errno of setting the modification time; the copy stands
  bool cannot_clone_here = false;  // the clone failed as it fails for every file of these file systems
};

// Creates `name` in the open directory `dirfd` (never replacing anything, never through a
// link) as a copy of the open regular file `in`, whose metadata `source_stat` is, with its
// mode and modification time: FICLONE first (unless `try_clone` is false: the caller knows
// it fails there), then copy_file_range, then read and write. Fails, without trying the
// byte copy, on "permission denied" and "already exists"; a half-written destination is
// removed.
Result<CloneResult> clone_or_copy(int in, int dirfd, const char* name, const struct stat& source_stat,
                                  bool try_clone = true);

// The engine's own byte copy of the open file `in` through ".qv-tmp.XXXXXX.tmp" in the open
// directory, renamed to `name` without replacing anything; for a clone the file system
// refused. The source's modification time is kept.
Result<void> copy_through_temp_file_at(int in, int dirfd, const char* name);

// Work handed to the copy pool (built on first use, kept for the process) while it is still
// being found: `add` queues a job, taken in order by up to kCopyPoolThreads workers, and
// waits first while `limit` jobs are queued or running; `wait` (also the destructor's)
// returns once every job is done. Jobs must not throw. One thread adds and waits.
class CopyQueue {
 public:
  explicit CopyQueue(size_t limit = 256);
  ~CopyQueue();
  CopyQueue(const CopyQueue&) = delete;
  CopyQueue& operator=(const CopyQueue&) = delete;
  void add(std::function<void()> job);
  void wait();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qv::copy
