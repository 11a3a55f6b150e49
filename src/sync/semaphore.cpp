/*
 * Hands out counted permits under one mutex, blocking while none is free.
 */
#include "sync/semaphore.hpp"

namespace qv::sync {

SemaphorePermit::~SemaphorePermit() {
  // A moved-from permit holds null, so only the final holder gives the place back.
  if (sem_) sem_->release();
}

SemaphorePermit Semaphore::acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return permits_ > 0; });
  --permits_;
  return SemaphorePermit(shared_from_this());
}

void Semaphore::release() {
  {
    std::lock_guard lock(mutex_);
    ++permits_;
  }
  cv_.notify_one();
}

size_t Semaphore::available_for_tests() const {
  std::lock_guard lock(mutex_);
  return permits_;
}

}  // namespace qv::sync
