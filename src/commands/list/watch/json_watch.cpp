#include "commands/list/watch/json_watch.hpp"

#include "commands/list/all_repos/sections.hpp"
#include "commands/list/watch/changes.hpp"
#include "commands/list/watch/json_lines.hpp"
#include "commands/list/watch/watch.hpp"
#include "commands/list/watch/refresh.hpp"
#include "commands/list/watch/snapshot.hpp"
#include "json/writer.hpp"
#include "list_json/records.hpp"
#include "logging/logging.hpp"

namespace qv::commands::list::watch {

Result<void> watch_json(const git::Repository& repo, const cli::ListArgs& args, std::chrono::milliseconds) {
  StopSignals signals;
  const auto common_dir = repo.git_common_dir();
  const auto directory = all_repos::list_directory(common_dir);
  Snapshot seen = take_snapshot(common_dir);
  Remembered remembered;
  auto first = collect_json(repo, args, remembered);
  if (!first) {
    if (stop_requested()) return ok();
    return std::move(first).error();
  }
  JsonListing last = std::move(*first);
  std::string written = last.line;
  QV_TRY(bool reading, write_line(written));
  while (reading && !stop_requested()) {
    if (!wait_for_reader(kPollInterval)) break;
    // Taken before the collection: a change made while it runs is seen by the next look.
    Snapshot now = take_snapshot(common_dir);
    if (now == seen) continue;
    auto targets = rows_touched(seen, now, common_dir);
    seen = std::move(now);
    // The rows the change touched when it touched only some, else the whole collection.
    std::optional<JsonListing> rows;
    if (targets)
      if (auto refreshed = refresh_json_rows(repo, last, *targets); refreshed && *refreshed) rows = std::move(*refreshed);
    auto document = rows ? Result<JsonListing>(std::move(*rows)) : collect_json(repo, args, remembered);
    if (!document) {
      // A refresh that failed while the repository is there (a worktree removed while it ran)
      // writes nothing; the next one collects everything again. A repository gone writes the
      // line that says so.
      if (stop_requested()) break;
      last.output.basis = nullptr;
      logging::log(logging::Level::Debug, "quorvel::commands::list::watch", "Refresh failed: {}",
                   document.error().full_message());
      if (!repository_gone(common_dir)) continue;
      last.line = json::compact(list_json::to_json(list_json::JsonUnreadable{2, directory.string(), std::string(kGone)}));
      if (last.line == written) continue;
      written = last.line;
      QV_TRY(reading, write_line(written));
      continue;
    }
    last = std::move(*document);
    if (last.line == written) continue;
    written = last.line;
    QV_TRY(reading, write_line(written));
  }
  return ok();
}

}  // namespace qv::commands::list::watch
