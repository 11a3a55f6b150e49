#pragma once
// An unbounded multi-producer, multi-consumer queue for the prune's threads: senders push
// until the channel is closed; receivers get items until it is closed and empty.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::commands::step::prune {

template <class T>
class Channel {
 public:
  void send(T item) {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
  }
  // None once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace qv::commands::step::prune
