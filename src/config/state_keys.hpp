#pragma once
// The splitters of per-branch git config keys: the tool's variables
// `quorvel.state.<branch>.vars.<key>` and git's own `branch.<name>.<setting>`. Branch
// names go into keys verbatim, so the cut is at the last separator.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::config {

// (branch, variable key) of a key beginning "quorvel.state." with ".vars." after that
// prefix, cut at the last ".vars."; none otherwise.
std::optional<std::pair<std::string, std::string>> parse_vars_key(std::string_view key);
// (branch, setting) of a key beginning "branch." with a further ".", cut at its last ".".
std::optional<std::pair<std::string, std::string>> parse_branch_key(std::string_view key);

}  // namespace qv::config
