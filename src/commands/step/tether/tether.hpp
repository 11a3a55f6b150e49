#pragma once
// `qv step tether -- <program> [<argument>...]`: runs a program (a dev server started from a
// post-start hook, say) tied to the worktree it was started in. The program leads a process
// group of its own; when the directory qv started in disappears, the group is ended, and
// when the program ends by itself, what it left running in its group is ended too. Signals
// that reach qv are passed on to the group. A pid is never signalled after it was reaped.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"

namespace qv::commands::step::tether {

// Success, or a process-level error that carries the program's exit code (or the signal
// that ended it); a program ended by the watcher counts as success.
Result<void> handle_tether(const std::vector<std::string>& args, const std::optional<std::filesystem::path>& cwd);

}  // namespace qv::commands::step::tether
