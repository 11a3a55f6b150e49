#pragma once
// What a list collection tells the user while and after its tasks run: the progress line,
// the stall notice, the time-out warning and the summary of failed tasks.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/listing/collect/results.hpp"

namespace qv::commands::listing::collect {

// The text dim, after the dim "○".
std::string dim_info(std::string_view text);
// "{done}/{total} tasks complete — {summary}", or "{summary} — loading details…" before the
// tasks start; dim, after the dim "○".
std::string progress_line(std::string_view summary, std::optional<std::pair<size_t, size_t>> done_total);
// The progress line while nothing has arrived for a while.
std::string stall_line(std::string_view summary, size_t done, size_t total, const Stalled& stall);

// One failed task: "{row}: {task}" and the message, one line in parentheses or several
// indented below (at most 12, each cut to 500 columns).
std::string failure_line(std::string_view row_name, TaskKind kind, std::string_view message);
// "{n} task(s) failed:" with one failure line each, in (row, kind) order; none without
// failures.
std::optional<std::string> failures_text(const std::vector<TaskError>& failures,
                                         const std::vector<ListItem>& items);

// The text of the time-out warning: none when a configured budget ended the wait or
// nothing was left. `width` is the terminal width for the gutter.
std::optional<std::string> timeout_warning(const DrainOutcome& outcome, bool budget_configured,
                                           std::optional<size_t> width);
// The hints under the two warnings. The time-out hint names the first program other than git
// among those still running when the wait ended ("A gh command likely hung"), else git.
std::string timeout_hint(const std::vector<std::string>& hung_programs);
std::string failure_hint();

}  // namespace qv::commands::listing::collect
