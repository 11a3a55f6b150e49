#pragma once
// The per-branch git config keys of the tool's state, `quorvel.state.<branch>.marker` and
// `quorvel.state.<branch>.vars.<key>`, and the splitters of those keys and of git's own
// `branch.<name>.<setting>`. Branch names go into keys verbatim, so the cut is at the last
// separator.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qv::config {

// "quorvel.state.<branch>.marker".
std::string marker_key(std::string_view branch);
// "quorvel.state.<branch>.vars.", which the variable's key follows.
std::string vars_key_prefix(std::string_view branch);

// (branch, variable key) of a key beginning "quorvel.state." with ".vars." after that
// prefix, cut at the last ".vars."; none otherwise.
std::optional<std::pair<std::string, std::string>> parse_vars_key(std::string_view key);
// The branch of a key "quorvel.state.<branch>.marker" (a branch name not empty); none otherwise.
std::optional<std::string> parse_marker_key(std::string_view key);
// (branch, setting) of a key beginning "branch." with a further ".", cut at its last ".".
std::optional<std::pair<std::string, std::string>> parse_branch_key(std::string_view key);

}  // namespace qv::config
