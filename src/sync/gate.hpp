#pragma once
// A gate that lets a number of holders through at once, or every one once it is open; who
// waits at it goes on as a place frees or the gate opens.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace qv::sync {

class Gate {
 public:
  // Open from the start.
  Gate() = default;
  // Letting `places` through at once; 0 keeps everyone out until it opens.
  explicit Gate(size_t places) : places_(places) {}
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // A place inside the gate, left when the pass goes.
  class Pass {
   public:
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;
    ~Pass() { gate_.leave(); }

   private:
    friend class Gate;
    explicit Pass(Gate& gate) : gate_(gate) {}
    Gate& gate_;
  };

  // Waits for a place and holds it.
  [[nodiscard]] Pass enter();
  // Waits until the gate would let one through, and goes on without a place.
  void wait();
  // From now on at most `places` through at once; who is inside stays.
  void narrow(size_t places);
  void open();

 private:
  void leave();

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t places_ = SIZE_MAX;
  size_t inside_ = 0;
};

}  // namespace qv::sync
