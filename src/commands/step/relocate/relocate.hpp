#pragma once
// `qv step relocate`: moves the worktrees whose directory is not where the `worktree-path`
// template now puts their branch. Picks the candidates, skips locked ones and a dirty main
// worktree (or commits first with `--commit`), then hands the rest to the planner and mover.
// Runs no hooks.

#include "cli/cli.hpp"
#include "errors/error.hpp"

namespace qv::commands::step::relocate {

// `yes` is the global --yes (approval of the project's commit guidance for `--commit`).
Result<void> handle_relocate(const cli::RelocateArgs& args, bool yes);

}  // namespace qv::commands::step::relocate
