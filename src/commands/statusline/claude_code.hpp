#pragma once
// The Claude Code status line: the agent's record on stdin adds a directory cell before the
// row's cells, and model, context and pace cells after them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/listing/model/statusline_segment.hpp"
#include "commands/statusline/pace.hpp"

namespace qv::commands::statusline {

// The column of the cells only the agent's record gives: none of the row's.
inline constexpr listing::layout::ColumnKind kAgentCell = listing::layout::ColumnKind::Gutter;

struct StatuslineContext {
  std::string current_dir;
  std::optional<std::string> model;
  std::optional<double> context_used;  // percent
  std::vector<RateLimitWindow> windows;  // in table order
};

// The record read from a JSON text; none without a string at /workspace/current_dir.
std::optional<StatuslineContext> parse_record(std::string_view text);
// The record on stdin; none when stdin is a terminal or holds no usable record.
std::optional<StatuslineContext> read_record();

// "~/c/myproject.feature-auth": the path home-relative when it lies under `home`, every
// component but the last cut to its first character.
std::string format_dir(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& home);

// Whether `name` stands in the last piece of `dir_text` (after its last "/") as a whole word:
// no Unicode letter or digit right before or after it.
bool names_branch(std::string_view dir_text, std::string_view name);

// "🌔 65%".
std::string context_text(double used_percent);
// The pace cell for the window at most risk, when one is; `now` in Unix seconds.
std::optional<listing::model::StatuslineSegment> pace_cell(const std::vector<RateLimitWindow>& windows, int64_t now,
                                                        bool use_24h);

}  // namespace qv::commands::statusline
