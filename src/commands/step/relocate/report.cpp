/*
 * Gives each result of a relocate run its user-visible form. Skip reasons become fixed words that
 * go into the skip records, and from there into the JSON document. The text printers build their
 * lines from counts or from the candidate list, and share helpers for plurals, branches and paths
 * so that the wording stays the same in each. No state is kept between calls.
 */
#include "commands/step/relocate/report.hpp"

#include <fmt/format.h>

#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::relocate {

namespace {

std::string_view plural_s(size_t n) { return n == 1 ? "" : "s"; }

// Zero takes the plural: 0 gives "0 worktrees", 1 gives "1 worktree".
std::string worktrees(size_t n) { return fmt::format("{} worktree{}", n, plural_s(n)); }

}  // namespace

std::string_view reason_word(SkipReason reason) {
  switch (reason) {
    case SkipReason::TemplateError: return "template_error";
    case SkipReason::Locked: return "locked";
    case SkipReason::Uncommitted: return "uncommitted";
    case SkipReason::Unmerged: return "unmerged";
    case SkipReason::TargetIsWorktree: return "target_is_worktree";
    case SkipReason::TargetBlocked: return "target_blocked";
    case SkipReason::TargetOccupied: return "target_occupied";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new reason lacks a word.
  return "template_error";
}

SkippedWorktree skipped(const std::string& branch, SkipReason reason) {
  return SkippedWorktree{branch, std::string(reason_word(reason))};
}

std::string shown_branch(const std::string& branch) { return styling::bold(utils::escape_for_display(branch)); }

std::string shown_path(const fs::path& path) { return path::format_path_for_terminal(path); }

Result<void> print_document(const RelocateReport& report) {
  return output::json::print_json(
      output::json::to_json(output::json::RelocateJson{report.dry_run, report.entries, report.skipped, report.commits}));
}

void print_nothing_to_relocate(size_t template_errors) {
  if (template_errors == 0) {
    output::eprintln(styling::info_message("All worktrees are at expected paths"));
    return;
  }
  // The count stands before "skipped" and the plural falls on "error": 2 gives "2 skipped due to
  // template errors".
  output::eprintln(styling::info_message(fmt::format("No relocations performed; {} skipped due to template error{}",
                                                     template_errors, plural_s(template_errors))));
}

void print_dry_run(const std::vector<RelocationCandidate>& candidates) {
  size_t n = candidates.size();
  output::println(styling::info_message(fmt::format("{} would be relocated:", worktrees(n))));
  std::vector<std::string> lines;
  // branch() dereferences the record's optional, so a candidate without a branch must not get into
  // this list.
  for (const auto& c : candidates)
    lines.push_back(shown_branch(c.branch()) + ": " + shown_path(c.path()) + " → " + shown_path(c.expected_path));
  output::println(styling::format::format_with_gutter(utils::join(lines, "\n")));
}

void print_all_skipped(size_t count) {
  output::eprintln("");
  output::eprintln(styling::info_message("Skipped " + worktrees(count)));
}

void print_summary(size_t relocated, size_t skipped) {
  std::string text = "Relocated " + worktrees(relocated);
  // The skipped part is left out at zero; 0 moved and 2 skipped reads "Relocated 0 worktrees,
  // skipped 2 worktrees", as an info line.
  if (skipped > 0) text += ", skipped " + worktrees(skipped);
  output::eprintln("");
  output::eprintln(relocated > 0 ? styling::success_message(text) : styling::info_message(text));
}

}  // namespace qv::commands::step::relocate
