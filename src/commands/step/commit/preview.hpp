#pragma once
// `qv step commit --show-prompt` and `--dry-run`: the commit prompt alone, or the prompt, the
// agent command and the message it gives, without staging the real index, running hooks or
// committing.

#include <optional>
#include <string>

#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"

namespace qv::commands::step::commit {

struct PreviewOptions {
  std::optional<std::string> branch;  // the worktree of this branch; the current one when none
  std::optional<qv::config::StageMode> stage;
  bool dry_run = false;  // else --show-prompt
  bool yes = false;
};

Result<void> handle_commit_preview(const PreviewOptions& options);

}  // namespace qv::commands::step::commit
