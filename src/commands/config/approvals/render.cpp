/*
 * Builds the text blocks that the approvals commands share: a command in a gutter, a titled
 * section of commands, and the note on pattern entries. The first two produce text for the caller
 * to print, while the note prints itself to stderr. Command text and pattern keys are escaped
 * before any styling is added.
 */
#include "commands/config/approvals/render.hpp"

#include "config/loading/locations.hpp"
#include "config/loading/project_match.hpp"
#include "output/display.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::approvals {

namespace {

// Adds a line feed only where one is lacking: "a" and "a\n" both give "a\n", and empty text gives
// a single line feed. Callers can thus append blocks without running lines together.
std::string with_line_end(std::string text) {
  if (text.empty() || text.back() != '\n') text += '\n';
  return text;
}

}  // namespace

std::string shell_gutter(std::string_view command) {
  // Escaping comes before highlighting; the other way round, the styling's own control sequences
  // would be escaped too.
  return with_line_end(styling::format::format_bash_with_gutter(utils::escape_for_display(command)));
}

void render_command_section(std::string& page, std::string_view title, std::string_view symbol,
                            const std::vector<hooks::ApprovalItem>& commands) {
  page += styling::cyan_label(title) + "\n";
  if (commands.empty()) {
    page += styling::hint_message("(none)") + "\n";
    return;
  }
  for (const auto& item : commands) {
    page += std::string(symbol) + " " +
            output::display::project_command_heading(hooks::command_phase_name(item.phase), item.name) + "\n";
    // This phase's template is drawn in the plain gutter, without the shell highlighting that the
    // other phases get.
    if (item.phase == hooks::CommandPhase::CommitTemplateAppend)
      page += with_line_end(styling::format::format_with_gutter(utils::escape_for_display(item.template_)));
    else
      page += shell_gutter(item.template_);
  }
}

Result<void> print_pattern_note(const qv::config::Approvals& approvals, const qv::config::ProjectIdentity& identity) {
  namespace match = qv::config::user::project_match;
  std::vector<std::string> keys;
  for (const auto& [key, project] : approvals.projects) {
    // Keys without `*` are literal entries, and a pattern without commands approves nothing;
    // neither belongs in the note.
    if (key.find('*') == std::string::npos || project.approved_commands.empty()) continue;
    // A pattern counts when it matches either identity of the project, and a key matching both is
    // still listed once.
    bool matches = match::key_matches(key, identity.identifier) ||
                   (identity.alternative && match::key_matches(key, *identity.alternative));
    if (matches) keys.push_back(styling::underline(utils::escape_line_for_display(key)));
  }
  if (keys.empty()) return {};
  // The path is asked for only once there is something to report, so a missing approvals location
  // cannot fail a command that has no note to print.
  QV_TRY(auto path, qv::config::approvals::require_approvals_path());
  output::eprintln(styling::hint_message(
      "Commands approved by pattern " + std::string(keys.size() == 1 ? "entry " : "entries ") + utils::join(keys, ", ") +
      " still apply; to change them, edit " + styling::underline(path::format_path_for_display(path))));
  return {};
}

}  // namespace qv::commands::config::approvals
