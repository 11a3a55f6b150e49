#pragma once
// What the pull-request previews ask the forge: one read-only `gh` or `glab` query, a pull
// request's commit list (the local log when its head commit is here) and its comment thread
// (cached per pull request and version). Nothing here fails towards its caller: a query that
// did not start, failed or printed something unreadable gives none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/records.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::picker {

// The standard output of `gh <gh_args>` or `glab <glab_args>` run in the current worktree's
// top directory, when it started and exited 0.
std::optional<std::string> run_forge_capture(const git::Repository& repo, bool gitlab,
                                             const std::vector<std::string>& gh_args,
                                             const std::vector<std::string>& glab_args);

// The log tab of a pull-request row.
std::optional<std::string> fetch_pr_commit_log(const git::Repository& repo, bool gitlab, uint64_t number,
                                               const std::optional<std::string>& head_commit,
                                               std::string_view head_branch, size_t width, size_t height);

// The comments tab of a row with a pull request; `version` (the request's update time) keys
// the persistent cache, none fetches every time.
std::optional<std::string> fetch_pr_comments(const git::Repository& repo, bool gitlab, uint64_t number,
                                             const std::optional<std::string>& version, size_t width);

// Each comment: "@author · age", its body as markdown in the gutter, an empty line.
std::string render_comments(const std::vector<cache::CommentEntry>& entries, size_t width);

}  // namespace qv::commands::picker
