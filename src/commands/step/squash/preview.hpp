#pragma once
// `qv step squash --show-prompt` and `--dry-run`: the squash prompt of the current worktree
// against its target, or the prompt, the agent command and the message it gives, without
// changing the index, the branch or HEAD.

#include <optional>
#include <string>
#include <vector>

#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "llm/prompt.hpp"

namespace qv::commands::step::squash {

struct PreviewOptions {
  std::optional<std::string> target;  // the default branch when none
  std::optional<qv::config::StageMode> stage;
  bool dry_run = false;  // else --show-prompt
  bool yes = false;
};

Result<void> handle_squash_show_prompt(const PreviewOptions& options);

// The subject and body of each commit of `range`.
Result<std::vector<llm::CommitDetail>> commit_details(const git::Repository& repo, const std::string& range);

}  // namespace qv::commands::step::squash
