#pragma once
// Children kept off the terminal: while a `CaptureStreamedOutput` lives, the children its
// thread streams (`Cmd::stream`, `Cmd::delayed_stream`) write into a string instead of the
// terminal, their inherited stdin becoming the null device. For background work while
// another part of the program owns the terminal. Of a child's output only the last
// kStreamCaptureLimit bytes are kept.

#include <cstddef>
#include <string>

namespace qv::shell_exec {

inline constexpr size_t kStreamCaptureLimit = 64 * 1024;

class CaptureStreamedOutput {
 public:
  explicit CaptureStreamedOutput(std::string& into);
  ~CaptureStreamedOutput();
  CaptureStreamedOutput(const CaptureStreamedOutput&) = delete;
  CaptureStreamedOutput& operator=(const CaptureStreamedOutput&) = delete;

 private:
  std::string* previous_;
};

}  // namespace qv::shell_exec
