#pragma once
// The one multi-producer, multi-consumer queue: unbounded, with senders that count
// themselves. A `Sender` registers on creation and leaves when it is destroyed or released;
// receivers get items until the queue is empty and every sender has gone. Make the senders
// before any receiver may see the count at zero (before starting the threads that own them).
//
//   sync::Channel<int> ch;
//   std::thread producer([s = ch.sender()] { s.send(1); });  // leaves when the lambda goes
//   while (auto item = ch.receive()) use(*item);
//
// Copies of a channel share one queue; a send after every receiver went is kept until the
// last copy and sender are gone.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::sync {

template <class T>
class Channel {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    size_t senders = 0;
  };

 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
    Sender(const Sender& o) : Sender(o.state_) {}
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() { release(); }

    // Never blocks.
    void send(T value) const {
      {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(value));
      }
      state_->ready.notify_one();
    }
    // Leaves before destruction; the last sender to leave wakes every receiver.
    void release() {
      if (!state_) return;
      bool last;
      {
        std::lock_guard lock(state_->mutex);
        last = --state_->senders == 0;
      }
      if (last) state_->ready.notify_all();
      state_.reset();
    }

   private:
    std::shared_ptr<State> state_;
  };

  enum class Status { Message, Quiet, Closed };
  struct Received {
    Status status;
    std::optional<T> value;
  };

  Channel() : state_(std::make_shared<State>()) {}
  Sender sender() const { return Sender(state_); }

  // The next item, or none once the queue is empty and every sender is gone.
  std::optional<T> receive() const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take(lock);
  }

  // The next item, waiting at most `wait`; Closed once the queue is empty and every sender
  // has gone, Quiet when the wait ended first.
  Received receive_for(std::chrono::steady_clock::duration wait) const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, wait, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (auto item = take(lock)) return {Status::Message, std::move(item)};
    return {state_->senders == 0 ? Status::Closed : Status::Quiet, std::nullopt};
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) const {
    if (state_->queue.empty()) return std::nullopt;
    T item = std::move(state_->queue.front());
    state_->queue.pop_front();
    return item;
  }

  std::shared_ptr<State> state_;
};

}  // namespace qv::sync
