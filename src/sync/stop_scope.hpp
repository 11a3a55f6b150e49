#pragma once
// Stopping one body of work without stopping the rest of the process: a thread runs under
// the stop token of the work it belongs to (by default one that never stops), the work pools
// carry the token of the thread that hands a task over to the thread that runs it, and a
// thread started by hand takes it along with `carry_stop_token`. Whoever holds the stop
// source ends that work alone; what other threads start later runs under their own tokens.

#include <stop_token>
#include <utility>

namespace qv::sync {

// The token the calling thread runs under.
const std::stop_token& current_stop_token();

// Runs the calling thread under `token` for the scope; the previous token returns after.
class StopScope {
 public:
  explicit StopScope(std::stop_token token);
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::stop_token previous_;
};

// `fn` made to run under the calling thread's token, on whatever thread calls it.
template <class F>
auto carry_stop_token(F fn) {
  return [token = current_stop_token(), fn = std::move(fn)]<class... Args>(Args&&... args) mutable {
    StopScope scope(token);
    return fn(std::forward<Args>(args)...);
  };
}

}  // namespace qv::sync
