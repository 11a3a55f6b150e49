#include "commands/list/watch/json_watch.hpp"

#include "commands/list/watch/json_lines.hpp"
#include "commands/list/watch/mod.hpp"
#include "commands/list/watch/refresh.hpp"
#include "commands/list/watch/snapshot.hpp"
#include "logging/logging.hpp"

namespace qv::commands::list::watch {
Result<void> watch_json(const git::Repository& repo, const cli::ListArgs& args, std::chrono::milliseconds) {
  StopSignals signals;
  const auto common_dir = repo.git_common_dir();
  Snapshot seen = take_snapshot(common_dir);
  Remembered remembered;
  auto first = collect_json_line(repo, args, remembered);
  if (!first) {
    if (stop_requested()) return ok();
    return std::move(first).error();
  }
  std::string last = std::move(*first);
  QV_TRY(bool reading, write_line(last));
  while (reading && !stop_requested()) {
    if (!wait_for_reader(kPollInterval)) break;
    // Taken before the collection: a change made while it runs is seen by the next look.
    Snapshot now = take_snapshot(common_dir);
    if (now == seen) continue;
    seen = std::move(now);
    auto document = collect_json_line(repo, args, remembered);
    if (!document) {
      // A refresh that failed (a worktree removed while it ran) writes nothing; the next one
      // tries again.
      if (stop_requested()) break;
      logging::log(logging::Level::Debug, "quorvel::commands::list::watch", "Refresh failed: {}",
                   document.error().full_message());
      continue;
    }
    if (*document == last) continue;
    last = std::move(*document);
    QV_TRY(reading, write_line(last));
  }
  return ok();
}

}  // namespace qv::commands::list::watch
