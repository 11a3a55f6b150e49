#pragma once
// A counting semaphore; a permit is returned when its guard goes.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

namespace qv::sync {

class Semaphore;

class SemaphorePermit {
 public:
  SemaphorePermit(SemaphorePermit&& o) noexcept : sem_(std::move(o.sem_)) {}
  SemaphorePermit& operator=(SemaphorePermit&&) = delete;
  SemaphorePermit(const SemaphorePermit&) = delete;
  ~SemaphorePermit();

 private:
  friend class Semaphore;
  explicit SemaphorePermit(std::shared_ptr<Semaphore> sem) : sem_(std::move(sem)) {}
  std::shared_ptr<Semaphore> sem_;
};

class Semaphore : public std::enable_shared_from_this<Semaphore> {
 public:
  explicit Semaphore(size_t permits) : permits_(permits) {}
  static std::shared_ptr<Semaphore> create(size_t permits) { return std::make_shared<Semaphore>(permits); }

  // Waits as long as needed for a free permit.
  SemaphorePermit acquire();
  void release();
  // The free permits, for tests: only a count shows a permit given back twice or never
  // without timing a wait.
  size_t available_for_tests() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  size_t permits_;
};

}  // namespace qv::sync
