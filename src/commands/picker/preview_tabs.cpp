/*
 * Turns what the list knows about a row into the preview's tab bar and pane text. An item is first
 * reduced to a `TabState` and a `PrState`; `tab_availability` combines these with the row kind
 * into flags, which `step_tab` uses to skip tabs without content and `tab_bar` to dim them.
 * `pane_text` then joins bar, help line and body. Apart from constant tables and strings nothing
 * is kept here, so each result depends only on its arguments.
 */
#include "commands/picker/preview_tabs.hpp"

#include <array>

#include "commands/listing/model/item.hpp"
#include "styling/ansi.hpp"
#include "styling/line.hpp"
#include "styling/message.hpp"
#include "utils/abort.hpp"

namespace qv::commands::picker {
namespace {

using styling::Style;

constexpr size_t kMaxBodyLines = 60000;
const std::string kSeparator = dimmed(" | ");
const std::string kTruncatedNote = kInfoSymbol + " " + dimmed("Preview truncated to 60000 lines") + "\n";

// Indexed by tab number minus one, so the order must follow the tab constants in the header.
constexpr std::array<TabInfo, kTabCount> kTabs{{
    {"diff", "Loading", "complete diff"},
    {"working", "Loading", "working-tree diff"},
    {"committed", "Loading", "branch diff"},
    {"log", "Loading", "log"},
    {"remote⇅", "Loading", "upstream diff"},
    {"summary", "Generating", "summary"},
    {"pr", "Loading", "PR details"},
    {"comments", "Loading", "comments"},
}};

std::string styled_label(std::string_view label, bool active, bool available) {
  // The active tab stays underlined even when it has no content, but dim instead of bold, so the
  // user still sees where they are.
  if (active) return styling::wrap(available ? Style().bold().underline() : Style().dim().underline(), label);
  return available ? std::string(label) : dimmed(label);
}

std::string full_entry(uint8_t tab, bool active, bool available) {
  return std::to_string(tab) + ": " + styled_label(tab_info(tab).label, active, available) + std::string(kResetStyle);
}

}  // namespace

// Cyan, then dim, each switched off in the order it was switched on.
const std::string kPreviewHelpLine = [] {
  const Style cyan = Style().fg(styling::colors::cyan), dim = Style().dim();
  return cyan.escape() + dim.escape() +
         "Enter: switch | ctrl-u/d: scroll | Tab/alt-1…8: preview | alt-c: create | alt-x: remove | "
         "alt-y: copy | alt-o: open | alt-r: refresh | alt-p: toggle | Esc: cancel" +
         cyan.closing() + dim.closing();
}();

std::string dimmed(std::string_view text) { return styling::wrap(Style().dim(), text); }

std::string symbol_note(std::string_view symbol, std::string_view text) {
  return std::string(symbol) + std::string(kResetStyle) + " " + std::string(text) + "\n";
}

const TabInfo& tab_info(uint8_t tab) {
  if (tab < 1 || tab > kTabCount) utils::abort_with("preview tab out of range");
  return kTabs[tab - 1];
}

std::string row_note(std::string_view symbol, std::string_view label, std::string_view text) {
  return symbol_note(symbol, note_value(label) + " " + std::string(text));
}

std::string load_failure(std::string_view label, std::string_view what) {
  return symbol_note(kWarningSymbol, "Could not load the " + std::string(what) + " for " + note_value(label));
}

std::string progress_note(std::string_view verb, std::string_view noun) {
  return kHintSymbol + " " + dimmed(std::string(verb) + " " + std::string(noun) + "…") + "\n";
}

std::string note_value(std::string_view value) { return styling::bold(value) + std::string(kResetStyle); }

TabState tab_state_of(const listing::model::ListItem& item) {
  TabState s;
  if (const auto* wt = item.worktree()) {
    if (wt->working_tree) {
      const auto& f = *wt->working_tree;
      // Without a computed working tree, bytes 0 and 1 keep their initial 2, which `yes` counts as
      // content. Byte 1 leaves out changes that are not staged, modified, renamed or deleted, so
      // it can be 0 while byte 0 is 1.
      s.bytes[0] = f.any() ? 1 : 0;
      s.bytes[1] = (f.staged || f.modified || f.renamed || f.deleted) ? 1 : 0;
    }
  } else {
    // A branch without a worktree has no working tree to wait for, so the answer is a definite 0
    // and not 2.
    s.bytes[0] = s.bytes[1] = 0;
  }
  // An orphan counts as having own commits even when the ahead count is 0. Until the counts arrive
  // the byte stays 2.
  if (item.ahead_behind) s.bytes[2] = item.ahead_behind->first > 0 ? 1 : item.is_orphan.value_or(false) ? 1 : 0;
  if (item.upstream)
    s.bytes[3] = !item.upstream->has_upstream() ? 0 : (item.upstream->ahead || item.upstream->behind) ? 1 : 0;
  return s;
}

PrState pr_state_of(const listing::model::ListItem& item) {
  PrState s;
  // An unknown status leaves the state at `NotFetched`; a known status without a value means there
  // is no pull request.
  if (!item.ci.known()) return s;
  if (const auto* cell = item.ci.value()) {
    s.kind = PrState::Kind::Record;
    s.record = cell->status;
  } else {
    s.kind = PrState::Kind::NoPr;
  }
  return s;
}

bool TabAvailability::has(uint8_t tab) const {
  switch (tab) {
    case kDiffTab: return working || committed;
    case kWorkingTab: return working;
    case kCommittedTab: return committed;
    case kLogTab: return true;
    case kRemoteTab: return remote;
    case kSummaryTab: return summary;
    case kPrTab:
    case kCommentsTab: return pr;
    default: return false;
  }
}

// Uncomputed bytes count as content, so tabs start out available and go dim once a 0 arrives. A
// plain list row with four 2s, no upstream and an unfetched pull request has tabs 1, 2, 3, 4, 7
// and 8, but not 5 or 6.
TabAvailability tab_availability(RowKind kind, const TabState& state, bool upstream, const PrState& pr) {
  TabAvailability a;
  if (kind == RowKind::PullRequest) {
    a.pr = true;
    return a;
  }
  a.working = state.yes(0);
  a.committed = state.yes(2);
  a.remote = upstream && state.yes(3);
  // Summaries depend on tracked changes or own commits, so byte 0 alone does not make the tab
  // available.
  a.summary = kind == RowKind::ListWithSummaries && (state.yes(1) || state.yes(2));
  a.pr = pr.kind == PrState::Kind::NotFetched || pr.has_number();
  return a;
}

// `start` must be 1 to 8, since wrapping tests only those two ends: +1 from 8 gives 1, -1 from 1
// gives 8. Eight steps come back to `start` itself, and as the log tab is always available the
// loop finds a tab for such a start.
uint8_t step_tab(uint8_t start, int step, const TabAvailability& available) {
  uint8_t tab = start;
  for (uint8_t i = 0; i < kTabCount; ++i) {
    tab = step > 0 ? (tab == kTabCount ? 1 : tab + 1) : (tab == 1 ? kTabCount : tab - 1);
    if (available.has(tab)) return tab;
  }
  return kLogTab;
}

std::string tab_bar(uint8_t active, const TabAvailability& available, size_t pane_width) {
  std::string full;
  for (uint8_t tab = 1; tab <= kTabCount; ++tab) {
    if (tab > 1) full += kSeparator;
    full += full_entry(tab, tab == active, available.has(tab));
  }
  // The width is measured without the style escapes, which take no columns on screen. With tab 1
  // active the compact form reads "1: diff 2 3 4 5 6 7 8".
  if (styling::line::visible_width(full) <= pane_width) return full;
  std::string compact;
  for (uint8_t tab = 1; tab <= kTabCount; ++tab) {
    if (tab > 1) compact += ' ';
    if (tab == active) compact += full_entry(tab, true, available.has(tab));
    else if (available.has(tab)) compact += std::to_string(tab) + std::string(kResetStyle);
    else compact += dimmed(std::to_string(tab)) + std::string(kResetStyle);
  }
  return compact;
}

std::string pane_text(std::string_view bar, std::string_view body) {
  std::string_view shown = body;
  bool truncated = false;
  size_t lines = 0;
  for (size_t at = 0; at < body.size();) {
    size_t nl = body.find('\n', at);
    // The limit is tested only when another line begins, so a body of exactly 60000 lines, with or
    // without a final newline, is shown whole. With 60001 lines, `at` is the start of the last one
    // and the cut falls just before it.
    if (lines == kMaxBodyLines) {
      truncated = true;
      shown = body.substr(0, at);
      break;
    }
    ++lines;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  std::string out(bar);
  out += '\n';
  out += kPreviewHelpLine;
  out += kResetStyle;
  out += "\n\n";
  if (truncated) out += kTruncatedNote;
  out += shown;
  return out;
}

}  // namespace qv::commands::picker
