/*
 * Asks GitHub about a branch by running `gh` and folding its JSON into one cached status.
 * fetch_pr_status lists the open pull requests with the branch's name, lets choose() pick by
 * owner, stores the comments for the picker, and builds the result in pr_status on top of
 * map_check_conclusion. fetch_check_runs instead reads the check runs of a pushed head commit.
 * Both reduce their checks through parse_check_conclusion, and both return none for "nothing to
 * show" but the error status when `gh` ran and failed.
 */
#include "commands/listing/ci_status/github.hpp"

#include <fmt/format.h>

#include "cache/kinds.hpp"
#include "git/repository/project_config.hpp"
#include "logging/logging.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::ci_status::github {

namespace {

using cache::CiStatus;
using cache::PrStatus;

// These keys must match those of the GitHubPrInfo table. One dropped here reads as absent without
// any warning: without headRefOid, for instance, no request would be stale.
constexpr std::string_view kPrListFields =
    "number,title,body,author,comments,headRefOid,mergeStateStatus,statusCheckRollup,url,headRepositoryOwner,"
    "reviewDecision,isDraft,updatedAt";
constexpr size_t kMaxCachedComments = 99;

// Compares exactly, so callers lower-case the word first.
bool any_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (auto w : words)
    if (w == word) return true;
  return false;
}

CiStatus pr_ci_status(const GitHubPrInfo& pr) {
  // A conflicting merge state hides the checks, even when they all passed.
  if (pr.merge_state_status == "DIRTY") return CiStatus::Conflicts;
  if (pr.status_check_rollup && !pr.status_check_rollup->empty()) return parse_check_conclusion(*pr.status_check_rollup);
  return CiStatus::NoCi;
}

std::optional<cache::ReviewState> review_state(const GitHubPrInfo& pr) {
  // Draft comes first, so an approved draft is still shown as a draft.
  if (pr.is_draft == true) return cache::ReviewState::Draft;
  if (pr.review_decision == "APPROVED") return cache::ReviewState::Approved;
  if (pr.review_decision == "CHANGES_REQUESTED") return cache::ReviewState::ChangesRequested;
  if (pr.review_decision == "REVIEW_REQUIRED") return cache::ReviewState::Pending;
  return std::nullopt;
}

std::optional<cache::PrRef> number_of(const GitHubPrInfo& pr) {
  if (!pr.number) return std::nullopt;
  return cache::PrRef{*pr.number, '#'};
}

// The first pull request whose head repository has no known owner or the remote's owner.
const GitHubPrInfo* choose(const std::vector<GitHubPrInfo>& prs, std::string_view owner) {
  for (const auto& pr : prs)
    if (!pr.head_repository_owner || utils::ascii_ieq(pr.head_repository_owner->login, owner)) return &pr;
  return nullptr;
}

void cache_comments(const git::Repository& repo, const GitHubPrInfo& pr) {
  // The update time is stored with the comments, so a request without one is not cached. A list of
  // 99 comments is written, one of 100 is not; an empty list is written as well.
  if (!pr.updated_at || !pr.number || pr.comments.size() > kMaxCachedComments) return;
  std::vector<cache::CommentEntry> entries;
  for (const auto& c : pr.comments) entries.push_back(to_comment_entry(c));
  cache::preview_cache_write_comments(repo.git_common_dir(), static_cast<uint32_t>(*pr.number), *pr.updated_at,
                                      entries);
}

}  // namespace

CiStatus parse_check_conclusion(const std::vector<GitHubCheck>& checks) {
  // The flags gather over all checks before one is chosen: a failure beside an in_progress check
  // gives Running. A skipped conclusion sets no flag, so success plus skipped is Passed, and
  // skipped alone is NoCi.
  bool running = false, failed = false, passed = false;
  for (const auto& c : checks) {
    // Lower-casing lets the upper-case words of the pull-request rollup and the lower-case ones of
    // the check-runs API share one list.
    if (c.status && any_of(utils::ascii_lower(*c.status),
                           {"queued", "pending", "waiting", "expected", "requested", "in_progress"}))
      running = true;
    if (c.state) {
      std::string state = utils::ascii_lower(*c.state);
      if (any_of(state, {"pending", "expected"})) running = true;
      if (any_of(state, {"error", "failure"})) failed = true;
      if (state == "success") passed = true;
    }
    if (c.conclusion) {
      std::string conclusion = utils::ascii_lower(*c.conclusion);
      if (any_of(conclusion, {"error", "failure", "cancelled", "timed_out", "action_required", "startup_failure"}))
        failed = true;
      if (conclusion == "success") passed = true;
    }
  }
  if (running) return CiStatus::Running;
  if (failed) return CiStatus::Failed;
  if (passed) return CiStatus::Passed;
  return CiStatus::NoCi;
}

PrStatus map_check_conclusion(const GitHubPrInfo& pr) {
  // Staleness, title, author, body and comment count are left unset; pr_status fills them in.
  PrStatus s;
  s.ci_status = pr_ci_status(pr);
  s.source = cache::CiSource::PullRequest;
  s.number = number_of(pr);
  s.review_state = review_state(pr);
  s.url = pr.url;
  s.updated_at = pr.updated_at;
  return s;
}

PrStatus pr_status(const GitHubPrInfo& pr, std::string_view head) {
  PrStatus s = map_check_conclusion(pr);
  s.is_stale = pr.head_ref_oid && *pr.head_ref_oid != head;
  s.title = pr.title;
  if (pr.author) s.author = pr.author->login;
  s.body = pr.body;
  // Zero comments leave the count absent rather than 0.
  if (!pr.comments.empty()) s.comment_count = static_cast<uint32_t>(pr.comments.size());
  return s;
}

std::optional<PrStatus> fetch_pr_status(const git::Repository& repo, const CiBranch& branch, std::string_view head) {
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::nullopt;
  auto url = branch_remote_url(repo, branch);
  auto owner_repo = url ? git::url::parse_owner_repo(*url) : std::nullopt;
  if (!owner_repo) {
    // This namespace's own kLogTarget hides the shared one from forge.hpp.
    logging::log(logging::Level::Debug, kLogTarget,
                 "Branch {} has no resolvable push remote; skipping PR-based CI detection", branch.name);
    return std::nullopt;
  }
  const std::string& owner = owner_repo->first;
  auto cmd = forge_command("gh");
  // `--head` takes a bare branch name, so forks with a branch of the same name are listed too;
  // choose() sorts them out by owner. No repository is passed: `gh` derives it from the working
  // directory.
  cmd.args({"pr", "list", "--head", branch.name_on_remote, "--state", "open", "--limit", "20", "--json", kPrListFields})
      .current_dir(*root);
  auto out = cmd.run();
  if (!out) return status_of_unanswered("gh pr list", "branch " + branch.name, out.error());
  // `gh` exits with 4 when it needs a login. This must precede the general failure test, or a user
  // who is not logged in would see an error in place of no status.
  if (out->status.code == 4) return std::nullopt;
  if (!out->status.success()) return error_status();
  auto prs = parse_json<std::vector<GitHubPrInfo>>(out->stdout_bytes, "gh pr list", branch.name);
  if (!prs || prs->empty()) return std::nullopt;
  const GitHubPrInfo* pr = choose(*prs, owner);
  if (!pr) {
    logging::log(logging::Level::Debug, kLogTarget, "Found {} PRs for branch {} but none from owner {}", prs->size(),
                 branch.name, owner);
    return std::nullopt;
  }
  cache_comments(repo, *pr);
  return pr_status(*pr, head);
}

std::optional<PrStatus> fetch_check_runs(const git::Repository& repo, const CiBranch& branch, std::string_view head) {
  if (!remote_branch_for_head(branch, repo, head)) return std::nullopt;
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::nullopt;
  auto url = branch_remote_url(repo, branch);
  if (!url) return std::nullopt;
  auto owner_repo = git::url::parse_owner_repo(*url);
  if (!owner_repo) return std::nullopt;
  auto cmd = forge_command("gh");
  cmd.args({"api", fmt::format("repos/{}/{}/commits/{}/check-runs", owner_repo->first, owner_repo->second, head)});
  // Without a configured forge host the flag is omitted and `gh` uses its default host.
  if (auto host = git::forge_hostname(repo)) cmd.args({"--hostname", *host});
  // The filter reduces the reply to a bare array, the shape parse_json reads below; `state` is
  // therefore absent from these checks.
  cmd.args({"--jq", ".check_runs | map({status, conclusion})"}).current_dir(*root);
  auto out = cmd.run();
  if (!out) return status_of_unanswered("gh api check-runs", head, out.error());
  if (out->status.code == 4) return std::nullopt;
  if (!out->status.success()) return error_status();
  auto checks = parse_json<std::vector<GitHubCheck>>(out->stdout_bytes, "gh api check-runs", head);
  // No check runs at all gives none, while runs that set no flag still give a status of NoCi.
  if (!checks || checks->empty()) return std::nullopt;
  PrStatus s;
  s.ci_status = parse_check_conclusion(*checks);
  s.source = cache::CiSource::Branch;
  return s;
}

}  // namespace qv::commands::listing::ci_status::github
