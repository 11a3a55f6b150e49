#pragma once
// `qv step promote [<branch>]`: the main worktree and one linked worktree exchange their
// branches, and their gitignored files (build output, dependencies, local settings) go with
// the branches. Every check runs before anything changes, `git switch`'s own refusals (locks,
// flagged or overwritten files) by a dry run; a step that fails anyway has the steps before it
// put back, latest first, and when even that fails the error says what is where and how to
// restore it. Each move refuses a destination that is taken, and across file systems the
// source goes only after a complete copy.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/values.hpp"
#include "commands/step/copy_ignored/selection.hpp"
#include "errors/error.hpp"
#include "output/json.hpp"

namespace qv::commands::step::promote {

struct PromoteOutcome {
  struct AlreadyInMain {
    std::string branch;
  };
  struct Promoted {
    std::string target;       // the promoted branch
    std::string main_branch;  // what the main worktree had before
    uint64_t swapped = 0;     // ignored entries moved into place
    bool mismatch = true;     // false when the promoted branch is the default branch
  };
  std::variant<AlreadyInMain, Promoted> value;
};

Result<PromoteOutcome> handle_promote(const std::optional<std::string>& branch, cli::OutputFormat format);

// {"outcome": "promoted", …} or {"outcome": "already_in_main", "branch": …}.
output::json::Json outcome_json(const PromoteOutcome& outcome);

// One move: the parent directories made, then a rename that never replaces the destination;
// across devices a copy, the source removed only when every entry was copied. With a guard,
// nothing is written outside it.
Result<void> move_path(const std::filesystem::path& source, const std::filesystem::path& destination, bool is_dir,
                       const std::filesystem::path& guard);

}  // namespace qv::commands::step::promote
