#pragma once
// One started command of a concurrent batch, held between its start and its collection.

#include "shell_exec/cmd.hpp"
#include "trace/emit.hpp"

namespace qv::shell_exec {

struct BatchChild {
  Child child;  // stdout and stderr piped
  trace::emit::CommandTrace trace;
  bool redact = false;
};

// Starts one batch command (stdin from the null device). A refusal or failed start has
// already finished its trace as errored.
Result<BatchChild> spawn_batch_child(const Cmd& cmd);

}  // namespace qv::shell_exec
