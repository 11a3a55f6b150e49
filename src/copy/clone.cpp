#include "copy/clone.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "copy/copy.hpp"
#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "sync/channel.hpp"
#include "utils/abort.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"

namespace qv::copy {

namespace fs = std::filesystem;

namespace {

// Read and write until the end of `in`; 0 or the errno.
int copy_by_read_write(int in, int out) {
  std::array<char, 128 * 1024> buf{};
  while (true) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;
    if (int err = utils::write_all(out, std::string_view(buf.data(), static_cast<size_t>(n)))) return err;
  }
}

// copy_file_range for the `size` bytes the source had, falling back to read/write when the
// kernel or the file systems cannot do it at all; 0 or the errno.
int copy_bytes(int in, int out, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = platform::copy_range(in, out, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (done == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                        errno == EBADF || errno == ETXTBSY))
        return copy_by_read_write(in, out);
      return errno;
    }
    if (n == 0) return copy_by_read_write(in, out);  // a file whose size says nothing (procfs-like)
    done += static_cast<uint64_t>(n);
  }
  return 0;
}

// The process's umask, read once; none when the system does not say.
std::optional<mode_t> current_umask() {
  static const std::optional<mode_t> mask = platform::process_umask();
  return mask;
}

}  // namespace

Result<CloneResult> clone_or_copy(int in, int dirfd, const char* name, const struct stat& st, bool try_clone) {
  mode_t mode = st.st_mode & 07777;
  utils::UniqueFd out(::openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return utils::os_error(errno);

  auto fail = [&](int err) -> Result<CloneResult> {
    out.reset();
    ::unlinkat(dirfd, name, 0);
    return utils::os_error(err);
  };
  CloneResult result{CloneKind::Cloned, 0, false};
  int refused = try_clone ? platform::clone_file(out.get(), in) : 0;
  if (!try_clone || refused != 0) {
    // A refused clone is the caller's to answer; an unsupported one falls back here.
    if (refused == EACCES || refused == EPERM) return fail(refused);
    // No clones on this file system, or none between these two (other errors, EINVAL
    // among them, can depend on the file).
    if (try_clone)
      result.cannot_clone_here =
          refused == EOPNOTSUPP || refused == ENOTTY || refused == ENOSYS || refused == EXDEV;
    result.kind = CloneKind::Copied;
    if (int err = copy_bytes(in, out.get(), static_cast<uint64_t>(st.st_size)); err != 0) return fail(err);
  }
  // The creation mode went through the umask; the copy keeps the source's exact bits.
  auto mask = current_umask();
  if ((!mask || (mode & *mask) != 0) && ::fchmod(out.get(), mode) != 0) return fail(errno);
  // Only the modification time: build tools compare it; access and change times are ours.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(out.get(), times) != 0) result.mtime_error = errno;
  if (::close(out.release()) != 0) return fail(errno);
  return result;
}

Result<void> copy_through_temp_file_at(int in, int dirfd, const char* name) {
  struct stat st {};
  if (::fstat(in, &st) != 0) return utils::os_error(errno);
  QV_TRY(utils::TempFileAt temp, utils::create_temp_file_at(dirfd));

  int err = copy_by_read_write(in, temp.fd.get());
  if (err == 0 && ::fchmod(temp.fd.get(), st.st_mode & 07777) != 0) err = errno;
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (err == 0) (void)::futimens(temp.fd.get(), times);  // a failure leaves the copy's own time
  if (err == 0 && ::close(temp.fd.release()) != 0) err = errno;
  if (err == 0) err = utils::rename_noreplace_at(dirfd, temp.name.c_str(), name);
  if (err == 0) return ok();

  temp.fd.reset();
  Error failure = utils::os_error(err);
  if (::unlinkat(dirfd, temp.name.c_str(), 0) != 0 && errno != ENOENT) {
    Error removal = utils::os_error(errno);
    return utils::io_error(utils::IoKind::Other,
                           fmt::format("{}; also failed to remove temporary file {}: {}", failure.full_message(),
                                       temp.name, removal.full_message()));
  }
  return failure;
}

namespace {

using Job = std::function<void()>;

// The pool holds a sender of its own, so that the workers never see the end.
struct CopyPool {
  sync::Channel<Job> jobs;
  sync::Channel<Job>::Sender own = jobs.sender();
};

CopyPool& copy_pool() {
  // Never destroyed: the workers wait on it until the process ends.
  static CopyPool* pool = [] {
    auto* p = new CopyPool();
    try {
      for (size_t i = 0; i < kCopyPoolThreads; ++i)
        std::thread([p] {
          while (auto job = p->jobs.receive()) (*job)();
        }).detach();
    } catch (...) {
      utils::abort_with("failed to build copy thread pool");
    }
    return p;
  }();
  return *pool;
}

}  // namespace

// Shared with the workers, so that the last one's unlock never touches a queue the caller
// has dropped. A worker leaves once it finds nothing queued; `add` starts another.
struct CopyQueue::State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queued;
  size_t pending = 0;  // queued or running
  size_t workers = 0;
  size_t limit = 0;
};

CopyQueue::CopyQueue(size_t limit) : state_(std::make_shared<State>()) { state_->limit = std::max<size_t>(limit, 1); }

CopyQueue::~CopyQueue() { wait(); }

void CopyQueue::add(Job job) {
  bool start = false;
  {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->pending < state_->limit; });
    state_->queued.push_back(std::move(job));
    ++state_->pending;
    if (state_->workers < kCopyPoolThreads) {
      ++state_->workers;
      start = true;
    }
  }
  if (!start) return;
  copy_pool().own.send([state = state_] {
    while (true) {
      Job next;
      {
        std::lock_guard lock(state->mutex);
        if (state->queued.empty()) {
          --state->workers;
          state->changed.notify_all();
          return;
        }
        next = std::move(state->queued.front());
        state->queued.pop_front();
      }
      next();
      next = nullptr;  // what it holds goes before the caller may return
      std::lock_guard lock(state->mutex);
      --state->pending;
      state->changed.notify_all();
    }
  });
}

void CopyQueue::wait() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->pending == 0 && state_->workers == 0; });
}

}  // namespace qv::copy
