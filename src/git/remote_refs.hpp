#pragma once
// Parsers and rules about remote refs: a remote's HEAD, `ls-remote --symref` output,
// remote-tracking names and fetch refspecs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"

namespace qv::git::parse {

// `git rev-parse --abbrev-ref` of refs/remotes/<remote>/HEAD: trimmed, a leading
// "<remote>/" removed; empty is `GitError::ParseError` "Empty branch name from <remote>/HEAD".
Result<std::string> branch_from_remote_head(std::string_view remote, std::string_view output);
// The branch of the first "ref: refs/heads/<branch>\t…" line (a tab must follow the ref);
// otherwise `GitError::ParseError` "Could not find symbolic ref in ls-remote output".
Result<std::string> branch_from_symref_output(std::string_view output);

}  // namespace qv::git::parse

namespace qv::git {
// (remote, branch) of a remote-tracking name: the longest remote that, followed by "/",
// begins the name; else the split at the first "/"; none without "/".
std::optional<std::pair<std::string, std::string>> split_remote_ref(std::string_view name,
                                                                    const std::vector<std::string>& remotes);

}  // namespace qv::git

namespace qv::git::repository::remotes {

// Whether the fetch refspecs (in configuration order) bring the full ref name (such as
// "refs/heads/main") into a remote-tracking ref; a matching negative refspec decides false
// at once.
bool refspecs_track_ref(const std::vector<std::string>& refspecs, std::string_view ref);

}  // namespace qv::git::repository::remotes
