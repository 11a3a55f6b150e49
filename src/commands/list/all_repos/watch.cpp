#include "commands/list/all_repos/watch.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "commands/list/all_repos/json_member.hpp"
#include "commands/list/all_repos/shared_layout.hpp"
#include "commands/list/all_repos/table.hpp"
#include "commands/listing/collect/collect.hpp"
#include "commands/listing/collect/messages.hpp"
#include "commands/listing/collect/observer.hpp"
#include "commands/listing/progressive_table.hpp"
#include "commands/listing/render.hpp"
#include "commands/list/watch/json_lines.hpp"
#include "commands/list/watch/watch.hpp"
#include "commands/list/watch/refresh.hpp"
#include "commands/list/watch/screen.hpp"
#include "commands/list/watch/snapshot.hpp"
#include "commands/list/watch/terminal.hpp"
#include "finder/terminal.hpp"
#include "git/repository/project_config.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/message.hpp"
#include "sync/beside.hpp"
#include "sync/channel.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::all_repos {
namespace {

using Clock = std::chrono::steady_clock;
using listing::model::ListItem;

std::vector<watch::Snapshot> snapshots(const std::vector<Section>& sections) {
  std::vector<watch::Snapshot> out;
  for (const auto& s : sections) out.push_back(watch::take_snapshot(s.common_dir));
  return out;
}

// The sections whose watched files changed since `seen`, which is brought up to date. Taken
// before the collections they start: a change made while one runs is seen by the next look.
std::vector<size_t> changed_sections(const std::vector<Section>& sections, std::vector<watch::Snapshot>& seen) {
  std::vector<size_t> changed;
  for (size_t i = 0; i < sections.size(); ++i) {
    auto now = watch::take_snapshot(sections[i].common_dir);
    if (now == seen[i]) continue;
    seen[i] = std::move(now);
    changed.push_back(i);
  }
  return changed;
}

std::vector<size_t> every_section(size_t count) {
  std::vector<size_t> all(count);
  for (size_t i = 0; i < count; ++i) all[i] = i;
  return all;
}

// `work(i)` for every section in `which`, side by side; `done` gets each result on this
// thread as it comes.
template <typename T>
void collect_side_by_side(const std::vector<size_t>& which, const std::function<T(size_t)>& work,
                          const std::function<void(T)>& done) {
  sync::Channel<T> results;
  sync::SideBySide running(which.size(),
                     [&which, &work, sender = results.sender()](size_t k) { sender.send(work(which[k])); });
  for (size_t n = 0; n < which.size(); ++n) {
    auto result = results.receive();
    if (!result) break;
    done(std::move(*result));
  }
}

// A fresh handle on the section's repository, what the process remembers of the checkouts
// its last collection listed forgotten. The first one also warns about the repository's
// project configuration.
Result<git::Repository> fresh_section(const Section& section, const watch::Remembered& remembered, bool first) {
  QV_TRY(auto opened, open_section(section));
  QV_TRY(auto fresh, watch::fresh_handle(opened, remembered));
  if (first) git::load_project_config_or_warn(fresh);
  return fresh;
}

watch::Remembered worktrees_of(const std::vector<ListItem>& items) {
  watch::Remembered out;
  for (const auto& item : items)
    if (item.is_worktree()) out.push_back(item.worktree_path());
  return out;
}

// ---- The table ----

// Takes the layout the collection placed its rows on; the rows themselves come with its end.
class LayoutObserver final : public listing::collect::CollectObserver {
 public:
  void on_skeleton(std::vector<ListItem>, std::vector<std::string>, styling::line::StyledLine,
                   std::vector<listing::collect::ColumnPosition>, uint8_t) override {}
  void on_row_update(size_t, std::string, const ListItem&) override {}
  void on_lines(std::vector<std::string>) override {}
  void on_warning(std::string) override {}
  void on_complete() override {}
  void on_layout(const listing::layout::ListLayout& layout) override { layout_ = layout; }

  listing::layout::ListLayout layout_;
};

// One section's collection, as its thread hands it over.
struct SectionRows {
  size_t section = 0;
  std::optional<listing::layout::ListLayout> layout;  // none: failed, or stopped early
  std::vector<ListItem> items;
  std::optional<Error> error;
};

SectionRows collect_rows(Section& section, size_t index, const watch::Remembered& remembered, bool first,
                         const ListFlags& flags, size_t width, listing::layout::HyperlinkMode links) {
  SectionRows rows;
  rows.section = index;
  auto collected = [&]() -> Result<void> {
    QV_TRY(auto repo, fresh_section(section, remembered, first));
    section.url_template = listing::collect::project_list_url(repo);
    auto observer = std::make_shared<LayoutObserver>();
    QV_TRY(auto out, listing::collect::collect(repo, {flags.branches, flags.remotes, flags.full, observer, width},
                                      listing::collect::RenderMode::None));
    if (!out) return ok();
    if (!section.repo) forget_current(out->items);
    rows.layout = with_table_links(std::move(observer->layout_), links, section);
    rows.items = std::move(out->items);
    return ok();
  }();
  if (!collected) rows.error = std::move(collected).error();
  return rows;
}

// What the table holds of a section.
struct Shown {
  bool collected = false;
  std::optional<listing::layout::ListLayout> layout;  // none: not read
  std::vector<ListItem> items;
  watch::Remembered remembered;
  std::optional<std::string> failure;  // why it could not be read: it has no rows
  std::optional<std::string> problem;  // why its last refresh failed: its rows are kept
};

class Screen {
 public:
  Screen(std::vector<Section>& sections, const ListFlags& flags, finder::Terminal& terminal)
      : sections_(sections), flags_(flags), table_(terminal), shown_(sections.size()),
        links_(listing::layout::table_hyperlink_mode()) {}

  size_t width() const { return table_.width(); }
  watch::ScreenTable& table() { return table_; }

  // Collects the sections in `which` again; the table grows or changes as each one ends.
  Result<void> collect(const std::vector<size_t>& which) {
    const size_t w = width();
    collect_side_by_side<SectionRows>(
        which,
        [&, w](size_t i) {
          return collect_rows(sections_[i], i, shown_[i].remembered, !shown_[i].collected, flags_, w, links_);
        },
        [&](SectionRows rows) {
          apply(std::move(rows));
          if (Clock::now() - painted_ >= listing::progressive_table::kFrameInterval) (void)present();
        });
    first_done_ = true;
    return present();
  }

  // The rows drawn again from what the last collections found (ages move on), and the time.
  Result<void> redraw() { return present(); }

  // The repositories that could not be read, one line each: for below the last table.
  std::vector<std::string> failures() const {
    std::vector<std::string> out;
    for (const auto& s : shown_)
      if (s.failure) out.push_back(*s.failure);
    return out;
  }

 private:
  void apply(SectionRows rows) {
    Shown& s = shown_[rows.section];
    const Section& section = sections_[rows.section];
    s.collected = true;
    if (rows.error) {
      if (s.layout) {
        s.problem = watch::refresh_problem(section.directory, section.common_dir, *rows.error);
      } else {
        s.failure = unreadable_line(section, *rows.error);
      }
      return;
    }
    s.failure.reset();
    s.problem.reset();
    if (!rows.layout) return;
    s.layout = std::move(rows.layout);
    s.items = std::move(rows.items);
    s.remembered = worktrees_of(s.items);
  }

  // Every repository whose last refresh failed, in section order.
  std::vector<std::string> problems() const {
    std::vector<std::string> out;
    for (const auto& s : shown_)
      if (s.problem) out.push_back(*s.problem);
    return out;
  }

  // The sections in order up to the first not yet collected, those that have rows on one
  // geometry.
  Result<void> present() {
    std::vector<size_t> order;
    std::vector<listing::layout::ListLayout> layouts;
    for (size_t i = 0; i < shown_.size() && shown_[i].collected; ++i)
      if (shown_[i].layout) {
        order.push_back(i);
        layouts.push_back(*shown_[i].layout);
      }
    if (order.empty()) return ok();
    const SharedLayout shared = share_layout(layouts, width());
    std::vector<std::string> rows;
    std::vector<std::vector<ListItem>> items;
    for (size_t k = 0; k < order.size(); ++k) {
      const Shown& s = shown_[order[k]];
      if (k > 0) rows.emplace_back();
      rows.push_back(styling::bold(sections_[order[k]].heading));
      for (const auto& item : s.items) rows.push_back(listing::render::render_item_string(shared.sections[k], item, "·"));
      items.push_back(s.items);
    }
    const std::string header = listing::render::render_header_string(shared.header);
    const std::string whole =
        first_done_ ? watch::watched_footer([&](size_t room) { return summary_line(items, shared.hidden, room); },
                                            width(), problems())
                    : listing::collect::dim_info("Collecting…");
    const auto plan = watch::plan_screen(table_.height(), utils::split(whole, '\n').size());
    const std::string foot = watch::planned_footer(whole, plan);
    painted_ = Clock::now();
    if (!table_.fits(header, plan) || rows.size() < table_->total_rows()) return table_.rebuild(header, rows, foot, plan);
    const size_t drawn = table_->total_rows();
    for (size_t i = 0; i < drawn; ++i) table_->update_row(i, rows[i]);
    table_->update_footer(foot);
    if (rows.size() > drawn) return table_->append_rows({rows.begin() + static_cast<std::ptrdiff_t>(drawn), rows.end()});
    return table_->repaint_dirty_rows();
  }

  std::vector<Section>& sections_;
  const ListFlags& flags_;
  watch::ScreenTable table_;
  std::vector<Shown> shown_;
  listing::layout::HyperlinkMode links_;
  bool first_done_ = false;
  Clock::time_point painted_{};
};

Result<void> watch_table(std::vector<Section>& sections, const ListFlags& flags, std::chrono::milliseconds interval) {
  QV_TRY(auto terminal, watch::open_watch_terminal());
  Screen screen(sections, flags, *terminal);
  auto seen = snapshots(sections);
  QV_TRY_VOID(screen.collect(every_section(sections.size())));
  QV_TRY_VOID(watch::run_watch(
      *terminal, screen.table(), interval,
      [&](bool resized) -> Result<bool> {
        auto changed = changed_sections(sections, seen);
        // A new width places every section's columns again: each is collected at it.
        if (resized) changed = every_section(sections.size());
        if (changed.empty()) return false;
        QV_TRY_VOID(screen.collect(changed));
        return true;
      },
      [&] { return screen.redraw(); }));
  for (const auto& line : screen.failures()) output::eprintln(line);
  return ok();
}

// ---- JSON ----

struct SectionMember {
  size_t section = 0;
  Result<std::optional<list_json::JsonRepositoryItems>> member = std::optional<list_json::JsonRepositoryItems>();
  watch::Remembered remembered;
};

struct Member {
  bool collected = false;
  std::optional<list_json::JsonRepositoryItems> json;
  watch::Remembered remembered;
};

Result<void> watch_json(std::vector<Section>& sections, const ListFlags& flags) {
  watch::StopSignals signals;
  std::vector<Member> members(sections.size());
  auto collect = [&](const std::vector<size_t>& which) {
    collect_side_by_side<SectionMember>(
        which,
        [&](size_t i) {
          SectionMember out;
          out.section = i;
          out.remembered = members[i].remembered;
          auto repo = fresh_section(sections[i], out.remembered, !members[i].collected);
          if (!repo) {
            out.member = std::move(repo).error();
            return out;
          }
          out.member = json_member(sections[i], *repo, flags, &out.remembered);
          return out;
        },
        [&](SectionMember done) {
          Member& m = members[done.section];
          const bool first = !m.collected;
          m.collected = true;
          if (!done.member) {
            // Unreadable at the start: one line, as the list gives. A refresh that failed (a
            // worktree removed while it ran) keeps the member; the next change tries again. A
            // repository gone keeps its member, with no items and the error that says so.
            const Section& section = sections[done.section];
            if (first) output::eprintln(unreadable_line(section, done.member.error()));
            logging::log(logging::Level::Debug, "quorvel::commands::list::all_repos", "Refresh failed: {}",
                         done.member.error().full_message());
            if (!first && watch::repository_gone(section.common_dir))
              m.json = list_json::JsonRepositoryItems{section.directory.string(), {}, std::string(watch::kGone)};
            return;
          }
          if (*done.member) m.json = std::move(**done.member);
          m.remembered = std::move(done.remembered);
        });
  };
  auto document = [&] {
    list_json::JsonAllRepos doc;
    for (const auto& m : members)
      if (m.json) doc.repositories.push_back(*m.json);
    return json::compact(list_json::to_json(doc));
  };

  auto seen = snapshots(sections);
  collect(every_section(sections.size()));
  std::string last = document();
  QV_TRY(bool reading, watch::write_line(last));
  while (reading && !watch::stop_requested()) {
    if (!watch::wait_for_reader(watch::kPollInterval)) break;
    auto changed = changed_sections(sections, seen);
    if (changed.empty()) continue;
    collect(changed);
    std::string now = document();
    if (now == last) continue;
    last = std::move(now);
    QV_TRY(reading, watch::write_line(last));
  }
  return ok();
}

}  // namespace

Result<void> watch_all_repos(std::vector<Section>& sections, const cli::ListArgs& args) {
  QV_TRY(auto interval, watch::parse_interval(*args.watch));
  QV_TRY_VOID(watch::check_output(args, styling::is_terminal(1)));
  const ListFlags flags{args.branches, args.remotes, args.full};
  if (args.format == cli::ListFormat::Json) return watch_json(sections, flags);
  if (sections.empty()) {
    output::eprintln(styling::info_message("No recorded repositories"));
    return ok();
  }
  return watch_table(sections, flags, interval);
}

}  // namespace qv::commands::list::all_repos
