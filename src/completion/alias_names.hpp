#pragma once
// The candidates of the alias-name argument of `config alias show` and `dry-run`.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/user.hpp"

namespace qv::completion {

// The aliases completion offers, keyed and sorted by name: the user configuration's global
// ones, those of every matching project entry (inside a repository with a known project
// identifier) and the project configuration's. What cannot be loaded is left out: a user
// configuration that fails gives an empty table.
std::map<std::string, config::CommandConfig> completion_alias_table();

// One candidate per alias name, in name order, not narrowed to `word`; none while the word
// begins with "-", so that options complete instead.
std::vector<std::string> complete_alias_names(std::string_view word);

}  // namespace qv::completion
