#pragma once
// An unbounded channel with many senders and one receiver that can tell a quiet wait from
// the end of all senders.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace qv::commands::list::collect {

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
    // Never blocks; a message sent after the receiver went is dropped with the state.
    void send(T value) const {
      {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(value));
      }
      state_->ready.notify_one();
    }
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

  // The next message, waiting at most `wait`; Closed once the queue is empty and every
  // sender has gone, Quiet when the wait ended first.
  Received receive_for(std::chrono::steady_clock::duration wait) const {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_for(lock, wait, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!state_->queue.empty()) {
      T v = std::move(state_->queue.front());
      state_->queue.pop_front();
      return {Status::Message, std::move(v)};
    }
    return {state_->senders == 0 ? Status::Closed : Status::Quiet, std::nullopt};
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qv::commands::list::collect
