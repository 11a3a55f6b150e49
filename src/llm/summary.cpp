/*
 * Summarizes a branch's changes through the agent, with a cache in front. `generate_summary`
 * collects the committed diff and then the uncommitted one into one `Change`, hashes the raw diff
 * into a key, and asks the agent only when the cache has no entry. Git failures while collecting
 * shrink the change instead of failing the call, whereas prompt and agent errors are returned.
 */
#include "llm/summary.hpp"

#include <fmt/format.h>

#include "cache/kinds.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "llm/budget.hpp"
#include "llm/messages.hpp"
#include "llm/prompt.hpp"
#include "llm/runner.hpp"
#include "llm/templates.hpp"
#include "utils/hash.hpp"
#include "utils/text.hpp"

namespace qv::llm {

namespace {

// Both texts grow by appending, committed part first; that order feeds the cache key.
struct Change {
  std::string diffstat;
  std::string diff;
};

// The branch's commits since its merge base with the default branch; left out on failure.
void add_committed_change(const SummaryRequest& request, Change& change) {
  // The default branch has no commits of its own to compare, so only its uncommitted work can
  // count.
  if (request.repo.default_branch() == request.branch) return;
  auto base = git::branch_diff_base(request.repo, std::string(request.head));
  if (!base || !base->base) return;
  // Kept in a named variable because the spec refers to it during both diffs.
  git::WorkingTree at_repo = request.repo.current_worktree();
  DiffSpec spec{std::cref(at_repo), git::DiffTarget{git::DiffTarget::Range{*base->base, std::string(request.head)}}};
  auto stat = diff_for_prompt(spec, {"--stat"});
  auto patch = diff_for_prompt(spec, {"--patch"});
  if (stat) change.diffstat += *stat;
  if (patch) change.diff += *patch;
}

// Staged and unstaged changes of tracked files in the row's worktree; left out on failure.
void add_uncommitted_change(const SummaryRequest& request, Change& change) {
  if (!request.worktree_path) return;
  git::WorkingTree worktree(*request.worktree_path, request.repo);
  // Comparing with HEAD avoids repeating what the committed part already holds.
  DiffSpec spec{std::cref(worktree), git::DiffTarget{git::DiffTarget::Uncommitted{"HEAD"}}};
  auto stat = diff_for_prompt(spec, {"--stat"});
  auto patch = diff_for_prompt(spec, {"--patch"});
  if (stat && !utils::trim(*stat).empty()) change.diffstat += *stat;
  if (patch && !utils::trim(*patch).empty()) change.diff += *patch;
}

Result<std::string> summary_prompt(const Change& change) {
  PreparedDiff fitted = prepare_diff(change.diff, change.diffstat);
  QV_TRY(auto compiled, prompt_environment().compile("<string>", std::string(DEFAULT_SUMMARY_TEMPLATE)));
  tmpl::Context vars;
  vars.set("git_diff", tmpl::Value(fitted.diff));
  vars.set("git_diff_stat", tmpl::Value(fitted.diffstat));
  return compiled.render(vars);
}

}  // namespace

std::string diff_hash(std::string_view diff) {
  auto digest = utils::sha256(diff);
  std::string out;
  // Two digits per byte keep leading zeros, so 0x0a gives "0a" and the key always has 16
  // characters.
  for (size_t i = 0; i < 8; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

sync::Semaphore& summary_semaphore() {
  // Created once, on the first call, and shared by all threads; a semaphore per call would limit
  // nothing.
  static const std::shared_ptr<sync::Semaphore> semaphore = sync::Semaphore::create(kSummaryPermits);
  return *semaphore;
}

Result<std::optional<std::string>> generate_summary(const SummaryRequest& request) {
  Change change;
  add_committed_change(request, change);
  add_uncommitted_change(request, change);
  // Nothing to describe is a success without a value, not an error.
  if (utils::trim(change.diff).empty()) return std::optional<std::string>();

  const auto& common_dir = request.repo.git_common_dir();
  // Hashes the diff before it is fitted to the prompt. The command is not part of the key, so
  // switching to another command still finds the old summary.
  std::string key = diff_hash(change.diff);
  if (auto cached = cache::read_summary(common_dir, request.branch, key)) return std::optional(cached->summary);

  QV_TRY(std::string prompt, summary_prompt(change));
  // The lambda bounds the permit's lifetime: it is held for the agent run alone and released
  // before the cache is written.
  Result<std::string> summary = [&] {
    auto permit = summary_semaphore().acquire();
    return spawn_llm_command(request.command, prompt);
  }();
  if (!summary) return std::move(summary).error();
  // Reached only on success, so a failed run is tried again on the next call.
  cache::write_summary(common_dir, key,
                       cache::CachedSummary{*summary, std::string(request.branch), utils::now_epoch_secs()});
  return std::optional(std::move(*summary));
}

}  // namespace qv::llm
