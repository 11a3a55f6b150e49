#pragma once
// An unbounded multi-producer, multi-consumer queue. Receivers get items until the queue is
// empty and every sender has gone; register each sender (`add_sender`) before any receiver
// may see the count at zero, and drop it when it sends no more.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::sync {

template <class T>
class Channel {
 public:
  void add_sender() {
    std::lock_guard lock(mutex_);
    ++senders_;
  }
  void drop_sender() {
    std::lock_guard lock(mutex_);
    if (--senders_ == 0) ready_.notify_all();
  }
  void send(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    ready_.notify_one();
  }
  // The next item, or none once the queue is empty and every sender is gone.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || senders_ == 0; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  size_t senders_ = 0;
};

}  // namespace qv::sync
