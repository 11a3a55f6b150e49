/*
 * Fetches forge text for the log and comments tabs in the background and puts it in the
 * orchestrator's preview cache. The three public functions differ only in the key, the failure
 * line and the fetch they hand to spawn_fetch, which queues the job and decides what is stored.
 * The inputs are moved into the job, so the caller's row may be gone by the time it runs.
 */
#include "commands/picker/pr_jobs.hpp"

#include "commands/picker/forge_fetch.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "git/ci_platform.hpp"

namespace qv::commands::picker {
namespace {

// Runs `fetch` on the pool unless the row's generation is gone or the tab is cached; a
// fetch that gives none stores `failure`. The count drops on every path.
template <class Fetch>
void spawn_fetch(const std::shared_ptr<PreviewOrchestrator>& orchestrator, uint64_t generation, PreviewKey key,
                 std::string failure, Fetch fetch) {
  // Snapshot taken on the calling thread, so the job works on the repository of the moment it was
  // queued even if set_repository swaps it later.
  git::Repository repo = orchestrator->repository();
  orchestrator->spawn_counted([orchestrator, generation, key = std::move(key), failure = std::move(failure),
                               repo = std::move(repo), fetch = std::move(fetch)] {
    // Checked when the job starts, not when it is queued, since both answers can change while it
    // waits.
    if (orchestrator->generation() != generation || orchestrator->cached(key)) return;
    std::optional<std::string> text = fetch(repo);
    std::string stored = text ? std::move(*text) : failure;
    // An empty text that was fetched is not a failure: nothing is stored and the tab stays
    // uncached. The store checks the generation again, because the fetch may have outlasted it.
    if (!stored.empty()) orchestrator->store(key, std::move(stored), generation);
  });
}

const std::string kCommentsFailure = symbol_note(kWarningSymbol, "Couldn't load comments — reopen the picker to retry");

}  // namespace

void precompute_pr_log(const std::shared_ptr<PreviewOrchestrator>& orchestrator, uint64_t generation,
                       const RowKey& row, PrLogInputs in) {
  spawn_fetch(orchestrator, generation, {row, kLogTab},
              symbol_note(kWarningSymbol, "Couldn't load commit log — reopen the picker to retry"),
              [row, in = std::move(in)](const git::Repository& repo) {
                return fetch_pr_commit_log(repo, row.gitlab, row.number, in.head_commit, in.head_branch, in.width,
                                           in.height);
              });
}

void precompute_comments(const std::shared_ptr<PreviewOrchestrator>& orchestrator, uint64_t generation,
                         const RowKey& row, CommentsInputs in) {
  spawn_fetch(orchestrator, generation, {row, kCommentsTab}, kCommentsFailure,
              [row, in = std::move(in)](const git::Repository& repo) {
                return fetch_pr_comments(repo, row.gitlab, row.number, in.version, in.width);
              });
}

void precompute_branch_comments(const std::shared_ptr<PreviewOrchestrator>& orchestrator, uint64_t generation,
                                const RowKey& row, uint64_t number, CommentsInputs in) {
  spawn_fetch(orchestrator, generation, {row, kCommentsTab}, kCommentsFailure,
              [number, in = std::move(in)](const git::Repository& repo) -> std::optional<std::string> {
                auto forge = git::ci_platform::detect_platform(repo, std::nullopt);
                // An undetected forge differs from both kinds too, so it also gets the note, which
                // is stored like fetched text.
                if (forge != forge::Kind::GitHub && forge != forge::Kind::GitLab)
                  return symbol_note(kInfoSymbol, "Comments aren't available for this repository's forge");
                return fetch_pr_comments(repo, forge == forge::Kind::GitLab, number, in.version, in.width);
              });
}

}  // namespace qv::commands::picker
