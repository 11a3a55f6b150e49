#include "commands/picker/preview_pane.hpp"

#include <atomic>

#include "commands/picker/items.hpp"
#include "commands/picker/pr_details.hpp"
#include "commands/picker/tab_content.hpp"

namespace qv::commands::picker {
namespace {

std::atomic<uint8_t> g_current_tab{0};
std::atomic<int8_t> g_pending_step{0};

std::string no_pr_note(std::string_view label) { return row_note(kInfoSymbol, label, "has no PR"); }

std::string fetching_note(std::string_view label) { return progress_note("Fetching PR status for", label); }

const std::string kNotCheckedOut = symbol_note(
    kInfoSymbol, "Not checked out locally — press " + note_value("alt-7") + " for PR details, Enter to fetch & switch");

}  // namespace

void reset_preview_tabs() {
  g_current_tab.store(0);
  g_pending_step.store(0);
}

void choose_preview_tab(uint8_t tab) { g_current_tab.store(tab); }

void request_tab_step(int8_t step) { g_pending_step.store(step, std::memory_order_release); }

RowKey PickerItem::key() const {
  if (f_.pr_key) return *f_.pr_key;
  return row_key(*f_.row);
}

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

std::optional<std::string> PickerItem::preview(const finder::PreviewContext& context) const {
  if (!f_.orchestrator) return std::nullopt;
  const bool pr_row = f_.kind == RowKind::PullRequest;
  uint8_t current = g_current_tab.load();
  uint8_t tab = current >= 1 && current <= kTabCount ? current : pr_row ? kPrTab : kDiffTab;
  if (int8_t step = g_pending_step.exchange(0); step != 0) {
    tab = step_tab(tab, step, tab_availability());
    g_current_tab.store(tab);
  }
  RowKey row = key();
  f_.orchestrator->notifier()->show(row, tab);
  const bool removed = f_.removal && f_.removal->load() != 0;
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
      body = pr_details_text(pr.record, f_.label, context.width);
      f_.orchestrator->store({row, kPrTab}, body, f_.generation);
    }
  } else if (pr_row) {
    body = tab == kLogTab ? cached_tab_text(kLogTab) : std::string(kNotCheckedOut);
  } else {
    auto cached = f_.orchestrator->cached({row, tab});
    const TabInfo& info = tab_info(tab);
    body = cached ? *cached : progress_note(info.verb, info.noun);
    if (tab == kSummaryTab) body = render_summary_markdown(body, context.width);
  }
  return pane_text(tab_bar(tab, available, context.width), body);
}

}  // namespace qv::commands::picker
