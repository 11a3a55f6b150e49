/*
 * Builds the texts a list run shows about its tasks, and prints none of them itself. The progress
 * and stall lines share one path: the stall text is wrapped round the summary and handed to
 * progress_line, which dims it. Failed tasks are sorted and then formatted one by one through
 * failure_line, while the time-out warning sets its blocked rows in a gutter. Row names, program
 * names and error messages come from outside, so they are escaped before any styling is added.
 */
#include "commands/listing/collect/messages.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "commands/listing/collect/execution.hpp"
#include "styling/format.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"
#include "styling/style.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::collect {
namespace {

using styling::bold;
using styling::underline;

constexpr size_t kFailureLines = 12;
constexpr size_t kFailureColumns = 500;
constexpr size_t kBlockedShown = 5;

std::string plural(size_t n, std::string_view one, std::string_view many) {
  return std::string(n == 1 ? one : many);
}

// A row's name for a message: outside text, escaped.
std::string row_label(std::string_view name) { return utils::escape_for_display(name); }

}  // namespace

std::string dim_info(std::string_view text) {
  return styling::info_message(styling::wrap(styling::Style().dim(), text));
}

std::string progress_line(std::string_view summary, std::optional<std::pair<size_t, size_t>> done_total) {
  if (done_total) return dim_info(fmt::format("{}/{} tasks complete — {}", done_total->first, done_total->second, summary));
  return dim_info(fmt::format("{} — loading details…", summary));
}

// With 3 tasks outstanding, 4 of 9 done, it reads "4/9 tasks complete — no recent progress;
// waiting on 3 tasks, including {task} for {row} — {summary}". Only the one task in the notice is
// named.
std::string stall_line(std::string_view summary, size_t done, size_t total, const Stalled& stall) {
  std::string task = underline(model::task_description(stall.kind));
  std::string row = underline(row_label(stall.row_name));
  std::string waiting = stall.outstanding == 1
                            ? fmt::format("waiting on {} for {}", task, row)
                            : fmt::format("waiting on {} tasks, including {} for {}", stall.outstanding, task, row);
  return progress_line(fmt::format("no recent progress; {} — {}", waiting, summary), std::pair{done, total});
}

std::string failure_line(std::string_view row_name, TaskKind kind, std::string_view message) {
  std::string out = fmt::format("{}: {}", bold(row_label(row_name)), model::task_description(kind));
  auto trimmed = utils::trim(message);
  if (trimmed.empty()) return out;
  auto lines = utils::split(trimmed, '\n');
  // Escaping comes before the cut because it can lengthen a line: the column limit then holds for
  // the text as it is displayed.
  auto cut = [](std::string_view line) {
    return styling::line::truncate_to_width(utils::escape_for_display(line), kFailureColumns);
  };
  if (lines.size() == 1) return out + fmt::format(" ({})", cut(lines[0]));
  for (size_t i = 0; i < std::min(lines.size(), kFailureLines); ++i) {
    out += "\n";
    // An empty line inside the message keeps its place but gets no indent, so no trailing spaces
    // are written.
    if (!lines[i].empty()) out += "  " + cut(lines[i]);
  }
  if (lines.size() > kFailureLines) {
    // A message of 15 lines shows 12 and then "… (3 more lines)". The subtraction cannot wrap, as
    // this branch needs more lines than the limit.
    size_t more = lines.size() - kFailureLines;
    out += fmt::format("\n  … ({} more line{})", more, more == 1 ? "" : "s");
  }
  return out;
}

// Each failure's row is an index into `items`, which must therefore still be in the order the
// tasks were planned with; at() throws on an index past the end. The caller has to ask before it
// moves the items away.
std::optional<std::string> failures_text(const std::vector<TaskError>& failures, const std::vector<ListItem>& items) {
  if (failures.empty()) return std::nullopt;
  std::vector<const TaskError*> sorted;
  for (const auto& f : failures) sorted.push_back(&f);
  // Results arrive in whatever order the tasks end, so sorting by row and kind makes the text
  // repeatable; failures equal in both keep their arrival order. Pointers are sorted because the
  // caller's list is const.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TaskError* a, const TaskError* b) {
    return std::pair{a->row, a->kind} < std::pair{b->row, b->kind};
  });
  std::string out = fmt::format("{} task{} failed:", failures.size(), plural(failures.size(), "", "s"));
  for (const auto* f : sorted) {
    const auto& item = items.at(f->row);
    std::string name = item.branch_name() ? std::string(*item.branch_name()) : std::string("(detached)");
    out += "\n" + failure_line(name, f->kind, f->error.full_message());
  }
  return out;
}

std::optional<std::string> timeout_warning(const DrainOutcome& outcome, bool budget_configured,
                                           std::optional<size_t> width) {
  if (budget_configured || !outcome.timed_out) return std::nullopt;
  std::string text = fmt::format("Listing worktrees timed out after {}s ({} results received)", kUnbudgetedWait.count(),
                                 outcome.received);
  if (!outcome.blocked.empty()) {
    std::string block;
    for (size_t i = 0; i < std::min(outcome.blocked.size(), kBlockedShown); ++i) {
      const auto& e = outcome.blocked[i];
      std::string kinds;
      for (TaskKind k : e.kinds) {
        if (!kinds.empty()) kinds += ", ";
        kinds += model::task_description(k);
      }
      if (!block.empty()) block += "\n";
      block += fmt::format("{}: {}", bold(row_label(e.name)), kinds);
    }
    // The cap applies to rows, not tasks: 8 blocked rows show 5 and "… and 3 more", and each shown
    // row still lists all of its blocked kinds.
    if (outcome.blocked.size() > kBlockedShown)
      block += fmt::format("\n… and {} more", outcome.blocked.size() - kBlockedShown);
    text += "; blocked tasks:\n" + styling::format::format_with_gutter(block, width);
  }
  return text;
}

// Git is the fallback, so {"git", "gh"} names gh, while an empty list or one holding git alone
// names git.
std::string timeout_hint(const std::vector<std::string>& hung_programs) {
  std::string program = "git";
  for (const auto& p : hung_programs)
    if (p != "git") {
      program = utils::escape_for_display(p);
      break;
    }
  return fmt::format("A {} command likely hung; for details, re-run with {}; for a diagnostic file, re-run with {}",
                     program, underline("-v"), underline("-vv"));
}

std::string failure_hint() { return fmt::format("To create a diagnostic file, run with {}", underline("-vv")); }

}  // namespace qv::commands::listing::collect
