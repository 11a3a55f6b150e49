#pragma once
// The per-branch variables a template reads as `vars`.

#include <map>
#include <string>
#include <string_view>

#include "git/repository/repository.hpp"
#include "tmpl/value.hpp"

namespace qv::config_expansion {

// The variables as the map `vars`, keys sorted: a value that is a JSON object or array
// becomes that structure, anything else stays text. Empty when they cannot be read.
tmpl::Value branch_vars_value(const git::Repository& repo, std::string_view branch);

}  // namespace qv::config_expansion
