#pragma once
// The git layer: everything the program asks of git. Repository questions go through the
// handle of `repository/repository.hpp` (`Repository`, `WorkingTree`); beside it sit the parsers of
// git's output (`parse.hpp`), remote URLs and forges (`url.hpp`, `repo_info.hpp`), the errors a
// user is told (`error.hpp`) and the removal of worktrees through the trash (`remove.hpp`).
// This file: the small helpers that need no handle.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::git {

// A config key in git's canonical form: section and variable names lower-cased (ASCII),
// subsections kept.
std::string normalize_config_key(std::string_view key);
// git's truth words: "true", "yes", "on", "1" (trimmed, any case); everything else is false.
bool parse_bool(std::string_view text);
// Whether git reads the value as a false boolean (an empty value is one).
bool says_false(std::string_view text);
// A local check of a branch name (does not ask git); like git, refuses a leading "-".
bool is_valid_branch_name(std::string_view name);
// The branch being rebased in a git directory, from rebase-merge/ or rebase-apply/head-name;
// none when the rebase began on a detached HEAD.
std::optional<std::string> rebase_head_name(const std::filesystem::path& git_dir);

}  // namespace qv::git
