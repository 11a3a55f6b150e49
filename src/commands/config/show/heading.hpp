#pragma once
// The heading of the project section of `config show`.

#include <string>
#include <string_view>

#include "git/repository/repository.hpp"

namespace qv::commands::config::show {

// Appends "PROJECT CONFIG {location}" (the label in cyan) and, when the repository's project
// identifier can be determined, an info line "Identifier: {id}" with the identifier in bold.
// An identifier that cannot be determined leaves the heading alone.
void render_project_config_heading(std::string& out, const git::Repository& repo, std::string_view location);

}  // namespace qv::commands::config::show
