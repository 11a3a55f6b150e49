#pragma once
// Parsers and rules about remote refs: a remote's HEAD, `ls-remote --symref` output,
// remote-tracking names and fetch refspecs.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"

namespace qv::git {

// `git rev-parse --abbrev-ref` of refs/remotes/<remote>/HEAD: trimmed, a leading
// "<remote>/" removed; empty is `GitError::ParseError` "Empty branch name from <remote>/HEAD".
Result<std::string> parse_remote_head_output(std::string_view output, std::string_view remote);
// The branch of the first "ref: refs/heads/<branch>\t…" line; otherwise
// `GitError::ParseError` "Could not find symbolic ref in ls-remote output".
Result<std::string> parse_ls_remote_symref(std::string_view output);
// (remote, branch) of a remote-tracking name: the longest remote that, followed by "/",
// begins the name; else the split at the first "/"; none without "/".
std::optional<std::pair<std::string, std::string>> split_remote_ref(std::string_view name,
                                                                    const std::vector<std::string>& remotes);
// Whether the fetch refspecs bring refs/heads/<branch> into a remote-tracking ref; a
// matching negative refspec decides false at once.
bool refspec_fetches_branch(const std::vector<std::string>& refspecs, std::string_view branch);

}  // namespace qv::git
