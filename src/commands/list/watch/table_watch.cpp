#include "commands/list/watch/table_watch.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "commands/list/all_repos/sections.hpp"
#include "commands/listing/collect/collect.hpp"
#include "commands/listing/collect/messages.hpp"
#include "commands/listing/progressive_table.hpp"
#include "commands/listing/render.hpp"
#include "commands/list/watch/changes.hpp"
#include "commands/list/watch/watch.hpp"
#include "commands/list/watch/refresh.hpp"
#include "commands/list/watch/screen.hpp"
#include "commands/list/watch/snapshot.hpp"
#include "commands/list/watch/terminal.hpp"
#include "finder/terminal.hpp"
#include "git/repository/project_config.hpp"
#include "styling/wraps.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::watch {
namespace {

using Clock = std::chrono::steady_clock;

// The table on screen and what it was drawn from.
class Screen {
 public:
  Screen(const git::Repository& repo, const cli::ListArgs& args, finder::Terminal& terminal)
      : args_(args), table_(terminal), directory_(all_repos::list_directory(repo.git_common_dir())) {
    const auto& list = git::resolved_project_settings(repo).list;
    branch_rows_ = args.branches || args.remotes || list.branches.value_or(false) || list.remotes.value_or(false);
  }

  size_t width() const { return table_.width(); }
  ScreenTable& table() { return table_; }

  // The first collection, its rows drawn as they arrive.
  Result<void> first(const git::Repository& repo) {
    LiveRows live;
    live.skeleton = [this](const std::string& header, const std::vector<std::string>& rows) {
      const std::string foot = listing::collect::dim_info("Collecting…");
      (void)rebuild(header, rows, foot, plan_screen(table_.height(), 1));
    };
    live.row = [this](size_t row, const std::string& line) {
      if (!table_) return;
      table_->update_row(row, line);
      if (Clock::now() - painted_ >= listing::progressive_table::kFrameInterval) (void)paint();
    };
    QV_TRY(auto listing, collect_table(repo, args_, width(), &live, remembered_));
    return show(std::move(listing));
  }

  // The rows `targets` names collected again when it names some, else the whole collection;
  // only the lines that changed are drawn. A refresh that failed (a worktree removed while it
  // ran) keeps the rows and says so in the summary line.
  Result<void> refresh(const git::Repository& repo, const std::optional<listing::collect::RowTargets>& targets) {
    if (targets && !problem_) {
      auto rows = refresh_table_rows(repo, listing_, *targets);
      if (rows && *rows) return show(std::move(**rows));
    }
    auto listing = collect_table(repo, args_, width(), nullptr, remembered_);
    if (!listing) {
      problem_ = refresh_problem(directory_, repo.git_common_dir(), listing.error());
      return present();
    }
    problem_.reset();
    return show(std::move(*listing));
  }

  // The rows drawn again from what the last collection found (ages move on), and the time.
  Result<void> redraw_rows() {
    for (size_t i = 0; i < listing_.items.size(); ++i)
      listing_.rows[i] = listing::render::render_item_string(listing_.layout, listing_.items[i], "·");
    return present();
  }

 private:
  Result<void> show(TableListing listing) {
    listing_ = std::move(listing);
    return present();
  }

  std::string footer() const {
    return watched_footer(
        [&](size_t room) { return listing::collect::footer(listing_.items, 0, listing_.layout.hidden, branch_rows_, room); },
        width(), problem_ ? std::vector<std::string>{*problem_} : std::vector<std::string>{});
  }

  Result<void> present() {
    const std::string whole = footer();
    const auto plan = plan_screen(table_.height(), utils::split(whole, '\n').size());
    const std::string foot = planned_footer(whole, plan);
    if (!table_.fits(listing_.header, plan) || table_->total_rows() != listing_.rows.size())
      return rebuild(listing_.header, listing_.rows, foot, plan);
    for (size_t i = 0; i < listing_.rows.size(); ++i) table_->update_row(i, listing_.rows[i]);
    table_->update_footer(foot);
    return paint();
  }

  Result<void> paint() {
    painted_ = Clock::now();
    return table_->repaint_dirty_rows();
  }

  Result<void> rebuild(const std::string& header, const std::vector<std::string>& rows, const std::string& foot,
                       const ScreenPlan& plan) {
    painted_ = Clock::now();
    return table_.rebuild(header, rows, foot, plan);
  }

  const cli::ListArgs& args_;
  ScreenTable table_;
  const std::filesystem::path directory_;  // the repository's, as a refresh that failed names it
  bool branch_rows_ = false;
  TableListing listing_;
  Remembered remembered_;
  std::optional<std::string> problem_;
  Clock::time_point painted_{};
};

}  // namespace

std::string refreshed_note(std::time_t at) {
  std::tm local{};
  localtime_r(&at, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return fmt::format("· refreshed {}", text);
}

Result<void> watch_table(const git::Repository& repo, const cli::ListArgs& args, std::chrono::milliseconds interval) {
  QV_TRY(auto terminal, open_watch_terminal());
  const auto common_dir = repo.git_common_dir();
  Screen screen(repo, args, *terminal);
  // Every snapshot is taken before the collection it starts: a change made while one runs
  // is seen by the next look.
  Snapshot seen = take_snapshot(common_dir);
  QV_TRY_VOID(screen.first(repo));
  return run_watch(
      *terminal, screen.table(), interval,
      [&](bool resized) -> Result<bool> {
        Snapshot now = take_snapshot(common_dir);
        if (!resized && now == seen) return false;
        std::optional<listing::collect::RowTargets> targets;
        if (!resized) targets = rows_touched(seen, now, common_dir);
        seen = std::move(now);
        QV_TRY_VOID(screen.refresh(repo, targets));
        return true;
      },
      [&] { return screen.redraw_rows(); });
}

}  // namespace qv::commands::list::watch
