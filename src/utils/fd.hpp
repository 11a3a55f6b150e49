/*
 * Holds one descriptor at a time and passes it on by move, which leaves -1 behind so that a single
 * owner closes it.
 */
#pragma once
// An owned file descriptor, closed when the owner goes.

#include <unistd.h>

#include <utility>

namespace qv::utils {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // The caller must close what it gets.
  int release() { return std::exchange(fd_, -1); }
  // `fd` must differ from the held descriptor, which is closed first; 0 counts as held.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

}  // namespace qv::utils
