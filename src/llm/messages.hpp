#pragma once
// Commit and squash messages: with a configured command the staged change is fitted into a
// prompt and handed to the agent; without one a plain message is built from the staged file
// names or from the squashed commits.
//
//   QV_TRY(auto message, llm::generate_commit_message(settings, worktree, nullptr, guidance));

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/sections.hpp"
#include "errors/error.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/working_tree.hpp"
#include "llm/prompt.hpp"

namespace qv::llm {

// What one diff of a prompt compares, and where git runs.
using DiffSpec = git::DiffRequest;

// What reproduces a failed generation: the program's own preview of the same prompt.
inline constexpr std::string_view kCommitPromptHint = "qv step commit --show-prompt";
inline constexpr std::string_view kSquashPromptHint = "qv step squash --show-prompt";

// `git --no-optional-locks <head> --find-renames --textconv <options> --end-of-options
// <revisions> --` for `spec`; git's stdout as text.
Result<std::string> diff_for_prompt(const DiffSpec& spec, const std::vector<std::string>& options);

// The staged change of a worktree, read through `staged_view` (a temporary index) when one is
// given; branch, repository name and recent commits always come from the worktree.
Result<std::string> build_commit_prompt(const config::CommitGenerationConfig& settings,
                                        const git::WorkingTree& worktree, const git::TempIndex* staged_view,
                                        const std::optional<std::string>& project_guidance);
Result<std::string> generate_commit_message(const config::CommitGenerationConfig& settings,
                                            const git::WorkingTree& worktree, const git::TempIndex* staged_view,
                                            const std::optional<std::string>& project_guidance);

// What the squash step knows of the commits it folds together.
struct SquashPromptInput {
  const git::WorkingTree& worktree;
  std::optional<std::string_view> target_branch;
  std::string_view base;                      // the merge base of HEAD and the target
  std::span<const CommitDetail> commit_details;  // base..HEAD, newest first
  std::string_view branch;
  std::string_view repo;
  const config::CommitGenerationConfig& settings;
  std::optional<std::string_view> project_guidance{};
  const git::TempIndex* staged_view = nullptr;
};

Result<std::string> build_squash_prompt(const SquashPromptInput& input);
Result<std::string> generate_squash_message(const SquashPromptInput& input);

// The agent's message for a built-in sample change (the check of `config show`).
Result<std::string> test_commit_generation(const config::CommitGenerationConfig& settings);

// "WIP: Changes", "Changes to a.txt", "Changes to a.txt & b.md", "Changes to a, b & c",
// "Changes to 4 files": from the staged paths, each by its last component.
std::string fallback_commit_message(const std::vector<std::string>& paths);
// The staged paths of a NUL-separated `--name-only -z` list, trimmed, empty ones dropped.
std::vector<std::string> staged_names(std::string_view name_list);
// "Squash commits from <branch>", a blank line, "Combined commits:" and one "- <subject>" line
// per commit, oldest first.
std::string fallback_squash_message(std::string_view branch, std::span<const CommitDetail> details);

// The prompt's repository name: the last component of the worktree's top directory, "repo"
// when it has none.
std::string repo_name(const git::WorkingTree& worktree);

}  // namespace qv::llm
