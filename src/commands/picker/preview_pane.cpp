// The preview pane of a list or pull-request row: the tab it shows and the text of that tab.


#include <atomic>

#include "commands/picker/items.hpp"
#include "commands/picker/pr_details.hpp"
#include "commands/picker/tab_content.hpp"

namespace qv::commands::picker {
namespace {

std::string no_pr_note(std::string_view label) { return row_note(kInfoSymbol, label, "has no PR"); }

std::string fetching_note(std::string_view label) { return progress_note("Fetching PR status for", label); }

const std::string kNotCheckedOut = symbol_note(
    kInfoSymbol, "Not checked out locally — press " + note_value("alt-7") + " for PR details, Enter to fetch & switch");

}  // namespace

// A pull-request row brings its own key. Without `pr_key` the key is derived from `row`, so such
// an item must have a row set.
RowKey PickerItem::key() const {
  if (f_.pr_key) return *f_.pr_key;
  return row_key(*f_.row);
}

// A record without a number counts as no pull request, so the pane shows the no-PR note instead of
// rendering details.
PrState PickerItem::pr_snapshot() const {
  PrState s = f_.pr_state ? f_.pr_state->get() : PrState{};
  if (s.kind == PrState::Kind::Record && !s.record.number) s.kind = PrState::Kind::NoPr;
  return s;
}

TabAvailability PickerItem::tab_availability() const {
  TabState state = f_.tab_state ? f_.tab_state->get() : TabState{};
  PrState pr = f_.pr_state ? f_.pr_state->get() : PrState{};
  return picker::tab_availability(f_.kind, state, f_.upstream, pr);
}

std::string PickerItem::cached_tab_text(uint8_t tab) const {
  if (auto text = f_.orchestrator->cached({key(), tab})) return *text;
  std::string_view what = tab == kCommentsTab ? "comments" : tab == kLogTab ? "commit log" : "preview";
  return progress_note("Loading", what);
}

// A missing cell, 0 or a number above 8 means no choice was made: a pull-request row then opens on
// tab 7, a list row on tab 1.
uint8_t PickerItem::shown_tab() const {
  uint8_t chosen = f_.chosen_tab ? f_.chosen_tab->load() : 0;
  if (chosen >= 1 && chosen <= kTabCount) return chosen;
  return f_.kind == RowKind::PullRequest ? kPrTab : kDiffTab;
}

std::optional<std::string> PickerItem::preview(const finder::PreviewContext& context) const {
  if (!f_.orchestrator) return std::nullopt;
  const bool pr_row = f_.kind == RowKind::PullRequest;
  uint8_t tab = shown_tab();
  RowKey row = key();
  // The tab on screen is registered before anything is demanded, so a text stored right after the
  // demand is recognised as the one shown.
  f_.orchestrator->notifier()->show(row, tab);
  const bool removed = f_.removal && f_.removal->load() != 0;
  // Only tabs 1 to 5 of a list row are demanded here, and only on a cache miss. A nonzero removal
  // flag stops the demand.
  if (!pr_row && f_.row && tab <= kRemoteTab && !removed && !f_.orchestrator->cached({row, tab}))
    f_.orchestrator->demand(f_.row, tab, context.width, context.height, f_.generation);

  TabAvailability available = tab_availability();
  std::string body;
  if (tab == kPrTab || tab == kCommentsTab) {
    auto cached = tab == kPrTab ? f_.orchestrator->cached({row, kPrTab}) : std::nullopt;
    PrState pr = pr_snapshot();
    if (cached) body = *cached;
    else if (pr.kind == PrState::Kind::NoPr) body = no_pr_note(f_.label);
    else if (pr.kind == PrState::Kind::NotFetched) body = fetching_note(f_.label);
    else if (tab == kCommentsTab) body = cached_tab_text(kCommentsTab);
    else {
      // The rendered details are stored, so the next draw takes them from the cache;
      // `on_row_update` evicts them when the pull request changes.
      body = pr_details_text(pr.record, f_.label, context.width);
      f_.orchestrator->store({row, kPrTab}, body, f_.generation);
    }
  } else if (pr_row) {
    body = tab == kLogTab ? cached_tab_text(kLogTab) : std::string(kNotCheckedOut);
  } else {
    auto cached = f_.orchestrator->cached({row, tab});
    const TabInfo& info = tab_info(tab);
    body = cached ? *cached : progress_note(info.verb, info.noun);
    // The cache holds the summary as raw markdown. Rendering it at each draw lets it follow the
    // pane's current width.
    if (tab == kSummaryTab) body = render_summary_markdown(body, context.width);
  }
  return pane_text(tab_bar(tab, available, context.width), body);
}

}  // namespace qv::commands::picker
