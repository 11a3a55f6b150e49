#pragma once
// Where the worktree of a branch lives: the worktree-path template rendered for the branch,
// resolved against the repository root.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::config_expansion {

inline constexpr std::string_view kDefaultWorktreePathTemplate =
    "{{ repo_path }}/../{{ repo }}.{{ branch | sanitize }}";

// The template that applies: the most important of the matching per-project entries
// (given in application order, least important first) that sets `worktree-path`, else the
// global one, else the default.
std::string worktree_path_template(const config::UserConfig& config, const std::vector<const config::UserProjectOverrides*>& entries);

// The template that the repository's configuration gives (what the template function
// `expected_worktree_path_of_branch` renders).
std::string worktree_path_template_of(const git::Repository& repo);
// The same under a configuration the caller loaded (and may have changed since).
std::string worktree_path_template_for(const config::UserConfig& config, const git::Repository& repo);

// The template rendered (not in shell mode) under the name "worktree-path" with `repo`,
// `branch`, `repo_path` and, when the primary remote's URL parses, `owner` and
// `remote_repo`; a leading "~" or "~/" becomes the home directory.
Result<std::string> expand_worktree_path(std::string_view template_text, std::string_view repo_name,
                                         std::string_view branch, const git::Repository& repo);

// The absolute path of the branch's worktree: the repository root itself for the default
// branch of a non-bare repository, else the rendered template joined onto the root and
// normalised lexically.
Result<std::filesystem::path> format_worktree_path(std::string_view template_text, const git::Repository& repo,
                                                   std::string_view branch);

}  // namespace qv::config_expansion
