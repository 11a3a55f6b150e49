#pragma once
// `qv config state repositories`: the record of the repositories qv has run in, shown as a
// table or JSON, and edited by `forget <path>` and `clear`.

#include <filesystem>

#include "errors/error.hpp"

namespace qv::commands::config::state {

Result<void> handle_repositories_get(bool json);
// The path as listed, or a directory of the repository (its worktree, its git directory).
Result<void> handle_repositories_forget(const std::filesystem::path& path);
Result<void> handle_repositories_clear();

}  // namespace qv::commands::config::state
