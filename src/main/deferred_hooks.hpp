#pragma once
// The background hooks a command deferred, started by the dispatch once the command's work
// has succeeded.

#include <utility>

#include "commands/commit/commit.hpp"
#include "commands/step_result.hpp"
#include "hooks/background.hpp"

namespace qv::main {

// The outcome unchanged after the groups started; a failure to start them is the error, the
// outcome kept with it. After a failed command the groups are dropped unstarted.
template <class T>
commands::StepResult<T> spawn_deferred_hooks(hooks::PendingHooks& pending, commands::StepResult<T> outcome) {
  commands::commit::start_or_drop(pending, outcome);
  return outcome;
}

}  // namespace qv::main
