#pragma once
// The offer of a better worktree-path template for a bare repository kept in a hidden
// directory (such as myproject/.git), where `{{ repo }}` names that hidden directory.

#include <string>
#include <string_view>

#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::switch_ {

inline constexpr std::string_view kBareRepoWorktreePathTemplate = "{{ repo_path }}/../{{ branch | sanitize }}";

// Offers the template when the layout calls for it: asks on a terminal (storing the answer
// in the user configuration, or remembering a refusal), advises otherwise. True when a
// project template was written; `config` then holds it too.
Result<bool> offer_bare_repo_worktree_path(const git::Repository& repo, qv::config::UserConfig& config,
                                           std::string_view branch);

// The confirmation block after the template was stored.
void report_worktree_path_set(std::string_view location, std::string_view config_path);

}  // namespace qv::commands::switch_
