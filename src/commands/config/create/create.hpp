#pragma once
// `qv config create [--project]`: writes the commented starting configuration, never
// replacing anything already at the path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/parse_error.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::config::create {

Result<void> handle_config_create(bool project);

// Writes the template, commented, to `path` unless something (a dangling link too) is there,
// then says what happened; `other_exists` only picks the hint shown for an existing file.
// With `stays_inside`, a directory of the file that links resolve out of it is refused
// ("… is not a regular file inside the repository"), before and after it is created.
Result<void> create_config_file(const std::filesystem::path& path, std::string_view template_text,
                                qv::config::ConfigKind kind, const std::vector<std::string>& hints,
                                bool other_exists, const std::optional<std::filesystem::path>& stays_inside = {});

// The error for a repository where no worktree gives the project file a location.
Error project_config_location_error(const git::Repository& repo);

}  // namespace qv::commands::config::create
