#pragma once
// One started command of a concurrent batch, held between its start and its collection.

#include <optional>
#include <vector>

#include "shell_exec/cmd.hpp"
#include "shell_exec/runner.hpp"
#include "sync/semaphore.hpp"
#include "trace/emit.hpp"

namespace qv::shell_exec {

struct BatchChild {
  Child child;  // stdout and stderr piped
  trace::emit::CommandTrace trace;
  bool redact = false;
  OutputWatcher watcher;
  CaptureBound bound;
};

// Starts one batch command (stdin from the null device). A refusal or failed start has
// already finished its trace as errored.
Result<BatchChild> spawn_batch_child(const Cmd& cmd);

// `run_concurrently` in two halves, so that the caller works while the children run: the
// children start on construction, side by side from threads of their own (each under the
// caller's stop token, time limit and abandonable work), and are waited for by `collect`
// (called once).
class StartedBatch {
 public:
  explicit StartedBatch(std::vector<Cmd> cmds);
  // Waits for command `i` alone, before the others (once per command, before `collect`);
  // `collect` then holds an error in its place.
  Result<Output> take(size_t i);
  std::vector<Result<Output>> collect();

 private:
  std::vector<Cmd> cmds_;
  std::optional<sync::SemaphorePermit> permit_;
  std::optional<std::vector<Result<BatchChild>>> started_;
  std::vector<bool> taken_;
};

}  // namespace qv::shell_exec
