/*
 * Draws all sections as one table while they are being collected. Worker threads run
 * `collect_section` and report through a channel of events; the thread inside `Table::run`
 * receives them, keeps a `SectionState` for each section and does the drawing, so that state needs
 * no lock. Sections join the table in order, and each time one does the shared geometry is worked
 * out anew. `finish` draws the last version from the complete items, with `summary_line` as the
 * footer, and then prints failures and warnings below it.
 */
#include "commands/list/all_repos/table.hpp"

#include <chrono>
#include <cstdlib>
#include <variant>

#include <fmt/format.h>

#include "commands/list/all_repos/shared_layout.hpp"
#include "commands/listing/collect/messages.hpp"
#include "commands/listing/collect/observer.hpp"
#include "commands/listing/layout.hpp"
#include "commands/listing/progressive_table.hpp"
#include "commands/listing/render.hpp"
#include "git/repository/project_config.hpp"
#include "hooks/agent_payload.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "styling/terminal.hpp"
#include "sync/beside.hpp"
#include "sync/channel.hpp"
#include "sync/gate.hpp"
#include "trace/emit.hpp"
#include "utils/test_variables.hpp"

namespace qv::commands::list::all_repos {
namespace {

using Clock = std::chrono::steady_clock;
using listing::layout::ColumnKind;
using listing::model::ListItem;

// What a section's collection tells the drawing thread.
struct SkeletonShown {
  size_t section;
  std::vector<ListItem> items;
  listing::layout::ListLayout layout;
};
// `row` counts within the items of the section's skeleton, and `item` replaces the one there as a
// whole.
struct RowChanged {
  size_t section, row;
  ListItem item;
};
// Turns the placeholder of the section's missing cells from a blank into a dot.
struct Revealed {
  size_t section;
};
// Held back until the table is finished, as a line printed in between would disturb the live
// frame.
struct Warned {
  size_t section;
  std::string text;
};
// The last event of a section, sent once on each return path of `collect_section`. `run` counts
// these to know when to end, so a path without one would leave it waiting.
struct Finished {
  size_t section;
  std::optional<listing::collect::CollectOutput> output;  // none: stopped early, or failed
  std::optional<std::string> failure;            // the section's one warning line
};
using Event = std::variant<SkeletonShown, RowChanged, Revealed, Warned, Finished>;
using Events = sync::Channel<Event>;

// A section's collection as events; its own table lines are not used (the table draws its
// rows on the shared geometry). `shown`, when given, opens with the skeleton.
class SectionObserver final : public listing::collect::CollectObserver {
 public:
  SectionObserver(size_t section, bool current, Events::Sender sender, sync::Gate* shown)
      : section_(section), current_(current), sender_(std::move(sender)), shown_(shown) {}
  void on_skeleton(std::vector<ListItem> items, std::vector<std::string>, styling::line::StyledLine,
                   std::vector<listing::collect::ColumnPosition>, uint8_t) override {
    // Kept for `on_layout`, which sends items and layout as one event; it relies on this call
    // having come first.
    items_ = std::move(items);
    if (!current_) forget_current(items_);
  }
  void on_layout(const listing::layout::ListLayout& layout) override {
    // Sent before the gate opens, so the first section's skeleton is already queued when the
    // others start.
    sender_.send(SkeletonShown{section_, std::move(items_), layout});
    if (shown_) shown_->open();
  }
  void on_row_update(size_t index, std::string, const ListItem& item) override {
    RowChanged changed{section_, index, item};
    // Each update brings a fresh copy of the item, so clearing the mark in the skeleton alone
    // would not last.
    if (!current_)
      if (auto* w = changed.item.worktree()) w->is_current = false;
    sender_.send(std::move(changed));
  }
  void on_lines(std::vector<std::string>) override { sender_.send(Revealed{section_}); }
  void on_warning(std::string message) override { sender_.send(Warned{section_, std::move(message)}); }
  void on_complete() override {}

 private:
  size_t section_;
  bool current_;
  Events::Sender sender_;
  sync::Gate* shown_;
  std::vector<ListItem> items_;
};

// `skeleton_only`: the section stops after its skeleton (the measurement of the first output).
void collect_section(Section& section, size_t index, const ListFlags& flags, std::optional<size_t> width,
                     bool skeleton_only, const Events::Sender& sender, sync::Gate* shown) {
  auto repo = open_section(section);
  if (!repo) {
    sender.send(Finished{index, std::nullopt, unreadable_line(section, repo.error())});
    return;
  }
  git::load_project_config_or_warn(*repo);
  // Stored before the collection can send a skeleton, because the drawing thread reads it when
  // that event arrives.
  section.url_template = listing::collect::project_list_url(*repo);
  const bool current = section.repo.has_value();
  auto observer = std::make_shared<SectionObserver>(index, current, sender, shown);
  auto out = listing::collect::collect(*repo, {flags.branches, flags.remotes, flags.full, observer, width, skeleton_only},
                              listing::collect::RenderMode::None);
  // Only a real error ends here. A collection that stopped early is a success with an empty value
  // and goes on to the last line, with neither output nor failure.
  if (!out) {
    sender.send(Finished{index, std::nullopt, unreadable_line(section, out.error())});
    return;
  }
  // These items replace the rows in the table, so they need the mark cleared as well.
  if (*out && !current) forget_current((*out)->items);
  sender.send(Finished{index, std::move(*out), std::nullopt});
}

// What the drawing thread knows of one section. `has_result` runs parallel to `items`, and `dirty`
// says that rows changed since they were last rendered.
struct SectionState {
  std::optional<listing::layout::ListLayout> layout;  // from the skeleton, as the table shows links
  std::vector<ListItem> items;
  std::vector<bool> has_result;
  std::string placeholder = " ";
  bool finished = false, dirty = false;
  std::optional<std::string> failure;
  std::vector<std::string> warnings;
};

class Table {
 public:
  Table(std::vector<Section>& sections, const ListFlags& flags, listing::collect::RenderMode mode)
      : sections_(sections), flags_(flags), live_mode_(mode == listing::collect::RenderMode::Progressive),
        states_(sections.size()), width_(styling::terminal_width()), links_(listing::layout::table_hyperlink_mode()) {}

  Result<void> run() {
    // The measurement hook of the first output: each section stops after its skeleton, so
    // that what is timed is the table's first frame.
    const bool skeleton_only = live_mode_ && utils::test_variables().first_output;
    // Counts sections that ended, failed ones included; with no sections the loop below does not
    // run.
    size_t finished = 0;
    {
      // On a terminal the first section has the machine to itself until its skeleton is
      // there (or it ended): its lines come first, as fast as the one repository's list.
      sync::Gate first_shown(0);
      // Off a terminal nothing is drawn before the end, so no section needs a head start.
      if (!live_mode_) first_shown.open();
      // The tasks use the gate by reference, so it is declared before `running` and destroyed
      // after it, also when an error leaves the loop early.
      sync::SideBySide running(sections_.size(), [this, &first_shown, skeleton_only, sender = events_.sender()](size_t i) {
        if (i > 0) first_shown.wait();
        collect_section(sections_[i], i, flags_, width_, skeleton_only, sender, i == 0 ? &first_shown : nullptr);
        // For a first section that ended without a skeleton: the others would otherwise wait at
        // the gate for good.
        if (i == 0) first_shown.open();
      });
      // Set one interval back so that the first repaint is due at once.
      auto last_frame = Clock::now() - listing::progressive_table::kFrameInterval;
      while (finished < sections_.size()) {
        // A timeout brings no value but still reaches the repaint below, so changes held back by
        // the frame interval appear without a further event.
        auto received = events_.receive_for(listing::progressive_table::kFrameInterval);
        if (received.value) finished += apply(std::move(*received.value));
        if (!live_mode_) continue;
        // Called on each pass and not at the frame interval, so a new skeleton is drawn as soon as
        // it is received.
        QV_TRY_VOID(grow());
        if (live_ && Clock::now() - last_frame >= listing::progressive_table::kFrameInterval) {
          repaint(finished);
          last_frame = Clock::now();
        }
      }
    }
    trace::emit::instant_event("All repositories collected");
    QV_TRY_VOID(finish());
    return ok();
  }

 private:
  // 1 when the event ends a section's collection.
  size_t apply(Event event) {
    return std::visit(
        [&](auto& e) -> size_t {
          using E = std::decay_t<decltype(e)>;
          SectionState& s = states_[e.section];
          if constexpr (std::is_same_v<E, SkeletonShown>) {
            s.layout = with_table_links(std::move(e.layout), links_, sections_[e.section]);
            s.items = std::move(e.items);
            s.has_result.assign(s.items.size(), false);
          } else if constexpr (std::is_same_v<E, RowChanged>) {
            // Updates beyond the skeleton's rows, or before there is one, are dropped.
            if (e.row < s.items.size()) {
              s.items[e.row] = std::move(e.item);
              s.has_result[e.row] = true;
              s.dirty = true;
            }
          } else if constexpr (std::is_same_v<E, Revealed>) {
            s.placeholder = "·";
            s.dirty = true;
          } else if constexpr (std::is_same_v<E, Warned>) {
            s.warnings.push_back(std::move(e.text));
          } else {
            s.finished = true;
            s.failure = std::move(e.failure);
            // Without a layout the section has no place in the table. Without output the rows
            // received so far stay, as after a stop at the skeleton.
            if (e.output && s.layout) {
              s.items = std::move(e.output->items);
              s.has_result.assign(s.items.size(), true);
            }
            return 1;
          }
          return 0;
        },
        event);
  }

  // Whether the section has its place in the table settled: its skeleton came, or it ended
  // without one.
  bool settled(size_t i) const { return states_[i].layout || states_[i].finished; }

  // The sections in the table: those before `placed_` that showed their skeleton.
  void place_sections() {
    // Built from scratch because one more section can change the widths and hidden columns of all.
    // `shown_[k]` and `shared_.sections[k]` belong together: if section 1 of three failed,
    // `shown_` is {0, 2} and section 2 is at k = 1.
    std::vector<listing::layout::ListLayout> layouts;
    shown_.clear();
    for (size_t i = 0; i < placed_; ++i)
      if (states_[i].layout) {
        shown_.push_back(i);
        layouts.push_back(*states_[i].layout);
      }
    shared_ = share_layout(layouts, width_.value_or(listing::layout::kUnlimitedWidth));
  }

  // `k` is a position in `shown_`, not a section index; `row` counts within that section.
  std::string row_line(size_t k, size_t row, bool final) const {
    const SectionState& s = states_[shown_[k]];
    const listing::layout::ListLayout& l = shared_.sections[k];
    // The final form no longer depends on which results arrived: a cell still empty gets the dot.
    if (final) return listing::render::render_item_string(l, s.items[row], "·");
    if (s.has_result[row]) return listing::render::render_item_string(l, s.items[row], s.placeholder);
    return listing::render::line_string(listing::render::render_row(l, s.items[row], s.placeholder));
  }

  // Every line of the table between the header and the footer, and where each section's
  // rows start.
  std::vector<std::string> lines(bool final) {
    std::vector<std::string> out;
    first_row_.assign(shown_.size(), 0);
    for (size_t k = 0; k < shown_.size(); ++k) {
      if (k > 0) out.emplace_back();
      out.push_back(styling::bold(sections_[shown_[k]].heading));
      // Headings and blank separators count as lines: sections of 2 and 3 rows give first rows 1
      // and 5, with the blank at 3 and the second heading at 4.
      first_row_[k] = out.size();
      for (size_t row = 0; row < states_[shown_[k]].items.size(); ++row) out.push_back(row_line(k, row, final));
    }
    return out;
  }

  // Only sections in the table, so the summary does not count a repository that failed before its
  // skeleton.
  std::vector<std::vector<ListItem>> section_items() const {
    std::vector<std::vector<ListItem>> items;
    for (size_t i : shown_) items.push_back(states_[i].items);
    return items;
  }

  std::string progress_footer(size_t finished) const {
    return listing::collect::dim_info(fmt::format("{} of {} repositories complete", finished, sections_.size()));
  }

  // The table grows in section order: the sections settled since the last call go below
  // the others, the first of them as soon as its skeleton is there. A section whose columns
  // widen the shared geometry has the lines above rewritten that it changes.
  Result<void> grow() {
    // The loop stops at the first unsettled section: with 0 and 2 ready but 1 not, only 0 is
    // placed; once 1 settles, both 1 and 2 follow.
    const size_t before = placed_;
    while (placed_ < states_.size() && settled(placed_)) ++placed_;
    if (placed_ == before) return ok();
    place_sections();
    // Everything settled so far ended without a skeleton, so the live table is not started yet.
    if (shown_.empty()) return ok();
    auto rows = lines(false);
    const std::string header = listing::render::render_header_string(shared_.header);
    // `lines` has just rendered the newest items of each placed section, and later ones are
    // rendered in full when placed, so no change is lost.
    for (auto& s : states_) s.dirty = false;
    if (!live_) {
      live_.emplace(header, rows, progress_footer(0), width_.value_or(listing::layout::kUnlimitedWidth),
                    listing::progressive_table::stdout_terminal_height());
      QV_TRY_VOID(live_->draw());
      trace::emit::instant_event("Skeleton rendered");
      return ok();
    }
    // Sections are only added at the end, so a line keeps its index: those already drawn are
    // rewritten in place and the rest appended.
    const size_t drawn = live_->total_rows();
    live_->update_header(header);
    for (size_t row = 0; row < drawn && row < rows.size(); ++row) live_->update_row(row, rows[row]);
    if (rows.size() > drawn) return live_->append_rows({rows.begin() + static_cast<std::ptrdiff_t>(drawn), rows.end()});
    return live_->repaint_dirty_rows();
  }

  void repaint(size_t finished) {
    // Relies on `first_row_` from the last `grow`. A changed section that is not placed yet keeps
    // its mark.
    for (size_t k = 0; k < shown_.size(); ++k) {
      SectionState& s = states_[shown_[k]];
      if (!s.dirty) continue;
      s.dirty = false;
      for (size_t row = 0; row < s.items.size(); ++row) live_->update_row(first_row_[k] + row, row_line(k, row, false));
    }
    live_->update_footer(progress_footer(finished));
    // A failed frame is only logged; the collections go on and a later frame can still succeed.
    if (auto r = live_->repaint_dirty_rows(); !r)
      logging::log(logging::Level::Debug, "quorvel::commands::list::all_repos", "Repaint failed: {}",
                   r.error().full_message());
  }

  Result<void> finish() {
    // Needed off a terminal, where `grow` never ran and no section has been placed.
    placed_ = states_.size();  // every section has ended
    place_sections();
    // When no section has a layout there is no header or summary, just the lines below.
    if (!shown_.empty()) {
      auto rows = lines(true);
      const std::string header = listing::render::render_header_string(shared_.header);
      if (live_) live_->update_header(header);
      QV_TRY(bool stop, listing::collect::print_final_table(header, rows,
                                                   summary_line(section_items(), shared_.hidden, std::nullopt),
                                                   live_ ? &*live_ : nullptr));
      // Returns before the failures and warnings, which are then not printed.
      if (stop) return ok();
    }
    for (const auto& s : states_) {
      if (s.failure) output::eprintln(*s.failure);
      for (const auto& w : s.warnings) output::eprintln(w);
    }
    return ok();
  }

  std::vector<Section>& sections_;
  const ListFlags& flags_;
  bool live_mode_;
  std::vector<SectionState> states_;
  std::optional<size_t> width_;
  listing::layout::HyperlinkMode links_;
  Events events_;
  size_t placed_ = 0;               // the sections before it have their place settled
  std::vector<size_t> shown_;       // indices of the sections in the table
  std::vector<size_t> first_row_;   // per shown section, its first row's line
  SharedLayout shared_;
  // Empty until the first frame, and throughout when not in live mode; `finish` then passes null.
  std::optional<listing::progressive_table::ProgressiveTable> live_;
};

}  // namespace

// Link mode affects how wide a URL cell is, so the width set for the section's own collection is
// replaced. Without a template the widths stay.
listing::layout::ListLayout with_table_links(listing::layout::ListLayout l, listing::layout::HyperlinkMode mode, const Section& section) {
  l.hyperlink_mode = mode;
  if (section.url_template)
    for (auto& c : l.columns)
      if (c.kind.tag == ColumnKind::Url) c.width = listing::layout::url_column_width(*section.url_template, mode);
  return l;
}

Result<void> show_table(std::vector<Section>& sections, const ListFlags& flags, listing::collect::RenderMode mode) {
  return Table(sections, flags, mode).run();
}

std::string summary_line(const std::vector<std::vector<ListItem>>& sections, const std::vector<std::string>& hidden,
                         std::optional<size_t> width) {
  listing::collect::FooterCounts total;
  size_t waiting = 0;
  for (const auto& items : sections) {
    auto c = listing::collect::footer_counts(items);
    total.worktrees += c.worktrees;
    total.branches += c.branches;
    total.remote_branches += c.remote_branches;
    total.with_changes += c.with_changes;
    total.ahead += c.ahead;
    // An item whose marker has no value is skipped; just the exact waiting marker counts.
    for (const auto& item : items)
      if (const auto* marker = item.marker.value(); marker && *marker == hooks::kWaitingMarker) ++waiting;
  }
  std::string text = fmt::format("Showing {} repositor{}: {}", sections.size(), sections.size() == 1 ? "y" : "ies",
                                 listing::collect::count_summary(total, true));
  if (total.with_changes > 0) text += fmt::format(", {} with changes", total.with_changes);
  if (total.ahead > 0) text += fmt::format(", {} ahead", total.ahead);
  if (waiting > 0) text += fmt::format(", {} agent{} waiting", waiting, waiting == 1 ? "" : "s");
  if (!hidden.empty()) {
    std::string names;
    for (const auto& h : hidden) names += (names.empty() ? "" : ", ") + h;
    text += ", hidden: " + names;
  }
  std::optional<size_t> w = width ? width : styling::terminal_width();
  if (w) {
    // Continuation lines are indented by two, so the text wraps two cells short: at 80 it wraps at
    // 78. Widths below 2 give 0, as the unsigned subtraction would otherwise wrap around.
    std::string joined;
    for (const auto& l : styling::format::wrap_styled_line(text, *w >= 2 ? *w - 2 : 0))
      joined += (joined.empty() ? "" : "\n  ") + l;
    text = joined;
  }
  return listing::collect::dim_info(text);
}

}  // namespace qv::commands::list::all_repos
