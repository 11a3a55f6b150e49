#pragma once
// The concurrent commands of one hook or alias step, relayed: `shell_exec::run_shell_batch`
// runs them, and every line they print goes to stderr as it arrives, behind the command's
// name in its colour ("build  │ compiling").

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "shell_exec/line_batch.hpp"

namespace qv::output::concurrent {

using ConcurrentCommand = shell_exec::ShellBatchCommand;
using Outcome = shell_exec::BatchOutcome;

// Runs the batch and relays its lines; the outcomes in batch order, or one error for the
// whole batch, as `shell_exec::run_shell_batch` gives them. Names are padded to the
// longest name of the batch, as displayed.
Result<std::vector<Outcome>> relay_concurrent_commands(const std::vector<ConcurrentCommand>& commands);

// The relayed line: bold name (escaped for display) in the index's colour, padded to
// `width` characters, reset, " │ ", the text.
std::string prefixed_line(std::string_view name, size_t index, size_t width, std::string_view text);

}  // namespace qv::output::concurrent
