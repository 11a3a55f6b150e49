#pragma once
// Pieces shared by the runners of `Cmd` (captured, batch, pipe, stream).

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"
#include "trace/emit.hpp"
#include "utils/fd.hpp"

namespace qv::shell_exec {

// How much of a child's output is kept: past `limit` bytes (stdout and stderr together) the
// child is ended, its pipes are no longer read and the result is `output_too_large_error`
// naming `program`.
struct CaptureBound {
  std::string program;
  std::optional<std::size_t> limit;
  static CaptureBound of(const Cmd& cmd);
};

// Reads the child's stdout and stderr pipes to their end and reaps it. With a deadline:
// a child (or grandchild holding the pipes) still running then has its process group
// ended and the result is "command timed out". A `watcher` sees stdout as it is read.
Result<Output> collect_child(Child& child, std::optional<std::chrono::steady_clock::time_point> deadline,
                             const CaptureBound& bound, const OutputWatcher& watcher = {});

struct ChildToCollect {
  Child& child;
  const OutputWatcher& watcher;
  const CaptureBound& bound;
};
// `collect_child` of several children at once: their pipes are read side by side, so that none
// waits on a full pipe while another is read. One result per child, in their order.
std::vector<Result<Output>> collect_children(const std::vector<ChildToCollect>& children,
                                             std::optional<std::chrono::steady_clock::time_point> deadline);

// Starts a captured child (stdin from the bytes or the null device, own process group)
// and collects it.
Result<Output> run_captured(ProcessBuilder& builder, const std::optional<std::string>& stdin_bytes,
                            std::optional<std::chrono::milliseconds> timeout, const CaptureBound& bound,
                            const OutputWatcher& watcher = {});

// Starts the child; a failure comes back as the spawn error, recorded on the trace.
Result<Child> spawn_traced(const ProcessBuilder& builder, const trace::emit::CommandTrace& trace);

// The debug line before a start: the command header followed by `suffix`.
void log_header(const Cmd& cmd, std::string_view display, std::string_view suffix);

}  // namespace qv::shell_exec
