#pragma once
// Parsers of git's output. NUL-separated forms are parsed exactly; text is decoded as UTF-8
// with U+FFFD for invalid sequences unless a parser says otherwise.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "git/types.hpp"

namespace qv::git::parse {

// An unsigned 32-bit decimal number, with an optional leading "+" (git's version pieces,
// a branch argument that may be a pull request number).
std::optional<uint32_t> parse_u32(std::string_view s);

// The path parsers keep a path's bytes (UTF-8 or not) and fail with invalid-data I/O errors
// ("Unterminated Git path output", "Empty Git path"); callers add their own context.

// A path answer such as `rev-parse --git-common-dir`: must end with exactly one "\n".
Result<std::filesystem::path> parse_terminated_path(std::string_view bytes);
// The contents of a gitdir or .git file: trailing "\r"/"\n" removed, must not be empty.
Result<std::filesystem::path> parse_trimmed_path(std::string_view bytes);
// A path line already cut out of a longer answer.
Result<std::filesystem::path> parse_path(std::string_view bytes);

// The untracked paths of `git status --porcelain -z`, in output order.
std::vector<std::string> parse_untracked_paths(std::string_view text);

// `git config --list -z` (and `--null --get-regexp`) output. Never fails.
GitConfigSnapshot parse_config_list(std::string_view bytes);


// `git worktree list --porcelain -z`, records in output order. A field without its value
// is `GitError::ParseError`. Paths are kept as their bytes, valid UTF-8 or not.
Result<std::vector<WorktreeInfo>> parse_worktree_list(std::string_view bytes);

// `git --version` output.
Result<GitVersion> parse_git_version(std::string_view bytes);
// The next `.`-separated piece of a version (the empty text when none is left) as a number:
// its leading ASCII digits. No digits, or a number beyond 32 bits, is "could not parse Git
// <component> version from <version text>" (the overflow as its cause).
Result<uint32_t> parse_version_component(std::span<const std::string_view>& pieces, std::string_view component,
                                         std::string_view version_text);

// The lines of `for-each-ref --format=%(refname) %(objectname) %(ahead-behind:<base>)` into
// `out`, keyed by ref name as git printed it (a later line for the same ref wins). Fields are
// cut at single spaces from the right, so a ref name may hold spaces; a line with fewer than
// four fields or a count that is not an unsigned 64-bit decimal is skipped.
void parse_ahead_behind_lines(std::string_view text, std::unordered_map<std::string, BatchAheadBehind>& out);

// A signed 64-bit decimal: optional sign, digits only, no overflow.
std::optional<int64_t> parse_i64(std::string_view s);

// `for-each-ref` listings (format of Repository::list_local_branches / list_remote_branches);
// a local line holds the name, tip and date, then git's four upstream fields or none.
// Lines that do not parse are skipped; the result is not sorted.
std::vector<LocalBranch> parse_local_branches(std::string_view text);
std::vector<RemoteBranch> parse_remote_branches(std::string_view text, const std::vector<std::string>& remotes);

// (files changed, insertions, deletions) of git's `--shortstat` line; none for blank text.
struct ShortstatCounts {
  uint64_t files = 0;
  uint64_t insertions = 0;
  uint64_t deletions = 0;
  bool operator==(const ShortstatCounts&) const = default;
};
std::optional<ShortstatCounts> parse_shortstat_counts(std::string_view text);

// The answer of the start-up `rev-parse` batch, before any path is resolved.
struct RevParseBatch {
  std::string common_dir;                 // line 1, raw
  std::optional<std::string> toplevel;    // present inside a work tree
  std::optional<std::string> git_dir;     // present inside a work tree
  std::optional<std::string> head_ref;    // line 5, present only when git exited 0
};
std::optional<RevParseBatch> parse_rev_parse_batch(std::string_view stdout_bytes, int exit_code);

// (added, deleted) of one `--numstat` line; none for a binary file ("-") or any other text.
// Colours and a graph prefix before the counts are skipped.
std::optional<std::pair<uint64_t, uint64_t>> parse_numstat_line(std::string_view line);

}  // namespace qv::git::parse
