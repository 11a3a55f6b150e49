// The CI read-ahead: rows take the cached CI status before their ci-status tasks run.

#include "cache/kinds.hpp"
#include "commands/listing/collect/collect.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::collect {

void prefill_ci_from_cache(const git::Repository& repo, std::vector<ListItem>& items) {
  const auto& common = repo.git_common_dir();
  if (items.empty() || !cache::ci_cache_dir_exists(common)) return;
  // One clock reading and one lifetime serve all rows, so they are judged by the same moment.
  const uint64_t now = utils::now_epoch_secs();
  const uint64_t ttl = cache::ci_cache_ttl_secs(repo.current_worktree().root().string());
  for (auto& item : items) {
    auto name = item.branch_ref.short_name();
    // A row without a short branch name has no cache key and keeps its cell as it was.
    if (!name) continue;
    auto entry = cache::read_ci_status(common, *name);
    if (!entry) continue;
    if (cache::ci_cache_is_fresh(*entry, item.head(), now, ttl)) {
      // A fresh entry without a status settles the cell as absent, which differs from a cell that
      // is still unknown.
      item.ci = entry->status ? model::Fact<model::CiCell>::of({*entry->status, false})
                              : model::Fact<model::CiCell>::absent();
    } else if (entry->status && entry->status->number) {
      item.ci = model::Fact<model::CiCell>::of({*entry->status, true});
    }
  }
}

}  // namespace qv::commands::listing::collect
