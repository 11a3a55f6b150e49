#pragma once
// The text of the preview tabs computed from the repository (diff, working, committed, log,
// remote⇅, summary). Never an error: what cannot be shown becomes a one-line note. Runs on
// the collect pool and the demand thread, never on the finder's thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/picker/preview_orchestrator.hpp"

namespace qv::commands::picker {

enum class ChangeKind { Clean, Tracked, WithUntracked, Unknown };
// From the worktree's status: clean, tracked changes only, with untracked files, or unknown.
ChangeKind change_kind_of_status(const Result<std::string>& status);

// Tabs 1 to 6 of a row (6 gives its progress note: the summary job fills it).
TabText compute_tab_text(const git::Repository& repo, const listing::model::ListItem& item, uint8_t tab, size_t width,
                         size_t height, bool refresh = false);

// The log tab of a branch whose tip is `head`, named `label` in its notes.
TabText commit_log_text(const git::Repository& repo, const std::string& head, std::string_view label, size_t width,
                        size_t height, bool refresh = false);

// The summary tab's text from the agent, or a note.
std::string summary_tab_text(const git::Repository& repo, const listing::model::ListItem& item,
                             const std::string& command);

// How the pane shows the summary tab: markdown at the width, the first line as a heading
// unless the text is already styled.
std::string render_summary_markdown(std::string_view text, size_t width);

// The label a row's notes name it by: its branch, or "(detached)".
std::string row_label(const listing::model::ListItem& item);

}  // namespace qv::commands::picker
