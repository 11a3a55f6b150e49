#pragma once
// The log tab's text from `git log --graph` output: commit lines carry their full id between
// U+0001 and U+0000 (and, in the wide form, the commit time between two U+001F); commits
// that are not the branch's own are dimmed, and wide previews line up a statistics cell and
// a short age after the graph.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::git {
class Repository;
}

namespace qv::commands::picker {

// Full commit id → (lines added, lines deleted).
using CommitStats = std::map<std::string, std::pair<uint64_t, uint64_t>>;

inline constexpr std::string_view kLogFormatWide = "--format=%x01%H%x00%C(auto)%h%x1f%ct%x1f%C(auto)%d%C(reset) %s";
inline constexpr std::string_view kLogFormatNarrow = "--format=%x01%H%x00%C(auto)%h%C(auto)%d%C(reset) %s";

struct MarkedLog {
  std::string text;              // lines joined with "\n", no newline after the last
  std::vector<std::string> ids;  // every commit line's id, in order
};

// Dims every commit line whose id is not in `branch_commits` (every one without a set).
MarkedLog mark_log_lines(std::string_view raw, const std::optional<std::set<std::string>>& branch_commits);

// One `git diff-tree --numstat --stdin` run for all `ids`; empty without ids or when git fails.
CommitStats commit_stats(const git::Repository& repo, const std::vector<std::string>& ids);
// The statistics of `git diff-tree --stdin` output.
CommitStats parse_commit_stats(std::string_view output);

// The wide form laid out: graph and short id padded to one width, the statistics cell, the age.
// `now` is the clock's Unix time.
std::string format_log(std::string_view marked, const CommitStats& stats, int64_t now);

// The text without its id markers (an unterminated marker drops the rest).
std::string strip_commit_markers(std::string_view text);

// The display width of the part before the first U+001F, markers and colours removed.
std::optional<size_t> graph_column_width(std::string_view line);

}  // namespace qv::commands::picker
