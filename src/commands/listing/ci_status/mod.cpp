/*
 * Answers what the CI state of a branch is, from the cache while the entry is fresh and otherwise
 * through the forge's command-line tool. `ci_status_for_branch` reads the cache, detects the
 * platform, has `fetch_ci_status` ask the forge, shortens long texts and writes the answer back.
 * `fetch_ci_status` tries the branch's request first and its pipeline or commit second, through a
 * table indexed by forge kind. Whether a tool exists and a host is logged in is remembered for the
 * process and shared by all rows.
 */
#include "commands/listing/ci_status/ci_status.hpp"

#include <fmt/format.h>

#include "cache/kinds.hpp"
#include "commands/listing/ci_status/azure.hpp"
#include "commands/listing/ci_status/gitea.hpp"
#include "commands/listing/ci_status/github.hpp"
#include "commands/listing/ci_status/gitlab.hpp"
#include "git/ci_platform.hpp"
#include "git/concurrent_map.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/remotes.hpp"
#include "logging/logging.hpp"
#include "remote_ref/remote_ref.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

namespace qv::commands::listing::ci_status {

namespace {

using cache::CiStatus;
using cache::PrStatus;

// Indexed by the numeric value of CiStatus, so the order must follow that enum.
constexpr std::string_view kCiStatusNames[] = {"Passed", "Running", "Failed", "Conflicts", "NoCI", "Error"};

// What a status keeps of a request's texts: a description up to GitHub's own limit for one
// (65,536 characters, here bytes), every other text up to 4 KiB. The cache then holds what the
// cell, the list JSON and the picker's details show, never a reply of any size.
constexpr size_t kKeptBody = 64 * 1024;
constexpr size_t kKeptText = 4 * 1024;

// The cut moves back to the start of a character. With a limit of 4096 and a two-byte character at
// bytes 4095 and 4096, 4095 bytes remain.
void cut_text(std::optional<std::string>& text, size_t limit) {
  if (text && text->size() > limit) text->resize(utils::floor_char_boundary(*text, limit));
}

void keep_shown_sizes(std::optional<PrStatus>& status) {
  if (!status) return;
  cut_text(status->body, kKeptBody);
  for (auto* text : {&status->url, &status->title, &status->author, &status->updated_at}) cut_text(*text, kKeptText);
}

std::string variant_name(const std::optional<PrStatus>& status) {
  if (!status) return "None";
  return fmt::format("Some({})", kCiStatusNames[static_cast<size_t>(status->ci_status)]);
}

// The memo maps hold a key's cell while its probe runs, so rows asking at once wait for
// one answer.
git::OnceMap<forge::Kind, bool>& tools() {
  static git::OnceMap<forge::Kind, bool> map;
  return map;
}
git::OnceMap<std::string, bool>& logins() {
  static git::OnceMap<std::string, bool> map;
  return map;
}

// A remote branch counts as having one. For a local branch, a failed lookup and a missing ref both
// count as having none.
bool has_upstream(const git::Repository& repo, const CiBranch& branch) {
  if (branch.remote) return true;
  auto local = git::local_branch_ref(repo, branch.name_on_remote);
  return local && *local && (*local)->upstream;
}

// A local branch the remote would track once pushed, with no remote-tracking branch yet.
bool never_pushed(const git::Repository& repo, const CiBranch& branch) {
  // A failed lookup answers false here and below, so in doubt the forge is still asked.
  auto on_remotes = repo.branch(branch.name_on_remote).remotes_with_branch();
  if (!on_remotes || !on_remotes->empty()) return false;
  std::optional<std::string> remote;
  if (auto local = git::local_branch_ref(repo, branch.name_on_remote); local && *local) remote = (*local)->upstream_remote;
  if (!remote) {
    auto primary = git::primary_remote(repo);
    if (!primary) return false;
    remote = *primary;
  }
  // A missing tracking ref proves something only if the remote's fetch settings cover the branch.
  // In a clone that fetches just `main`, a pushed `topic` has no such ref either, so the answer
  // must be false.
  return git::remote_fetches_branch(repo, *remote, branch.name_on_remote);
}

// A forge's CI lookups: the status of the branch's open request, else of its head commit.
struct CiLookups {
  forge::Kind kind;
  std::optional<PrStatus> (*request)(const git::Repository& repo, const CiBranch& branch, std::string_view head);
  std::optional<PrStatus> (*branch)(const git::Repository& repo, const CiBranch& branch, std::string_view head);
};

// Rows stand in the order of forge::Kind because `ci_lookups` uses the kind as the index; the
// assertion below checks the rows against the kinds.
constexpr CiLookups kCiLookups[] = {
    {forge::Kind::GitHub, github::fetch_pr_status, github::fetch_check_runs},
    {forge::Kind::GitLab, gitlab::fetch_mr_status,
     [](const git::Repository& repo, const CiBranch& branch, std::string_view head) {
       // GitLab's function takes a bare branch name, so this adapter gives it the signature the
       // table needs. It must stay free of captures to convert to a function pointer.
       return gitlab::fetch_pipeline_status(repo, branch.name_on_remote, head);
     }},
    {forge::Kind::Gitea, gitea::fetch_pr_status, gitea::fetch_commit_status},
    {forge::Kind::AzureDevOps, azure::fetch_pr_status, azure::fetch_pipeline_status},
};
static_assert(forge::one_row_per_kind(kCiLookups));

const CiLookups& ci_lookups(forge::Kind kind) { return kCiLookups[static_cast<size_t>(kind)]; }

// A probe that gave no answer does not hide an error status.
bool probe_login(forge::Kind kind, const std::string& host) {
  auto state = remote_ref::lookups(kind).login_state(host);
  // Only a definite false means logged out; a failed probe and an empty answer both become true.
  return !state || state->value_or(true);
}

}  // namespace

// The tool is run with `--version` once per kind, so one installed while the process runs goes
// unnoticed if the first check failed.
bool forge_tool_available(forge::Kind kind) {
  return tools().get_or_init(kind, [&] { return tool_available(forge::of(kind).tool, {"--version"}); });
}

bool forge_logged_in(forge::Kind kind, const std::string& host) {
  // The line break keeps the forge word and the host apart in the key, so each pair has a memo
  // entry of its own.
  return logins().get_or_init(std::string(forge::of(kind).word) + "\n" + host,
                              [&] { return probe_login(kind, host); });
}

std::optional<PrStatus> fetch_ci_status(forge::Kind kind, const git::Repository& repo, const CiBranch& branch,
                                        std::string_view head, bool has_upstream) {
  if (!forge_tool_available(kind)) return std::nullopt;
  std::optional<PrStatus> status;
  // A branch that was never pushed can't be the source of a request, which saves a call to the
  // forge.
  if (branch.remote || !never_pushed(repo, branch)) status = ci_lookups(kind).request(repo, branch, head);
  if (!status) {
    // The second lookup needs a branch the remote knows, so without an upstream the search ends
    // here.
    if (!has_upstream) return std::nullopt;
    status = ci_lookups(kind).branch(repo, branch, head);
    if (!status) return std::nullopt;
  }
  if (status->ci_status == CiStatus::Error && kind != forge::Kind::GitHub) {
    // An error on a host that reports no login is dropped, so users who never logged in there see
    // no status instead of a failure. If the host can't be resolved, the error stays.
    auto host = resolve_repo_info(repo, branch_remote_url(repo, branch));
    if (host && !forge_logged_in(kind, *host)) return std::nullopt;
  }
  return status;
}

std::optional<PrStatus> ci_status_for_branch(const git::Repository& repo, const CiBranch& branch,
                                             std::string_view head) {
  const bool upstream = has_upstream(repo, branch);
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::nullopt;
  const uint64_t now = utils::now_epoch_secs();
  const auto& common = repo.git_common_dir();
  std::optional<PrStatus> result;
  bool fresh = false;
  if (auto entry = cache::read_ci_status(common, branch.name)) {
    const uint64_t ttl = cache::ci_cache_ttl_secs(root->string());
    // An entry stamped later than now, as after the clock was set back, gets age 0 instead of a
    // wrapped huge number: now 100 and checked_at 130 give 0. The age is only logged;
    // `ci_cache_is_fresh` decides by itself.
    const uint64_t age = now > entry->checked_at ? now - entry->checked_at : 0;
    fresh = cache::ci_cache_is_fresh(*entry, head, now, ttl);
    if (fresh) {
      if (logging::enabled(logging::Level::Debug, kLogTarget))
        logging::emit({logging::Level::Debug,
                       kLogTarget,
                       fmt::format("Using cached CI status for {} (age={}s, ttl={}s, status={})", branch.name, age,
                                   ttl, variant_name(entry->status)),
                       {{"branch", branch.name}, {"age", age}, {"ttl", ttl}, {"status", variant_name(entry->status)}}});
      // Moved only after the log call above has read the status.
      result = std::move(entry->status);
    } else if (logging::enabled(logging::Level::Debug, kLogTarget)) {
      const bool head_match = entry->head == head;
      logging::emit({logging::Level::Debug,
                     kLogTarget,
                     fmt::format("Cache expired for {} (age={}s, ttl={}s, head_match={})", branch.name, age, ttl,
                                 head_match),
                     {{"branch", branch.name}, {"age", age}, {"ttl", ttl}, {"head_match", head_match}}});
    }
  }
  // The flag is tested rather than `result`, because a fresh entry may hold no status, and that
  // answer must not trigger a new lookup.
  if (!fresh) {
    if (auto kind = git::ci_platform::detect_platform(repo, branch.remote)) {
      result = fetch_ci_status(*kind, repo, branch, head, upstream);
      // Shortened before the write below, so the caller and the cache get the same texts.
      keep_shown_sizes(result);
    } else {
      logging::log(logging::Level::Debug, kLogTarget,
                   "Could not detect CI platform from remote URL; set forge.platform in .config/qv.toml for CI status");
    }
    // Written even when there is no status or no known platform, so the empty answer is reused
    // until the entry expires.
    cache::write_ci_status(common, cache::CachedCiStatus{result, now, std::string(head), branch.name});
  }
  // Done for cached answers too, not just for new ones.
  if (result && result->number) cache::record_max_pr_number(common, result->number->number);
  return result;
}

}  // namespace qv::commands::listing::ci_status
