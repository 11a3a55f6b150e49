/*
 * Asks a Gitea server about a branch by running `tea api` and reading its JSON into the records
 * whose tables stand first. fetch_pr_status lists the open pull requests of the primary remote's
 * repository, picks the one whose head fits the branch, then queries that head's combined commit
 * status and merges both in pr_status. fetch_commit_status skips the pull requests and queries the
 * branch's own remote for the local head. Both go through run_tea_api and query_combined_status,
 * which keep "no answer to show" (none) apart from "could not be fetched" (Error).
 */
#include "commands/listing/ci_status/gitea.hpp"

#include <fmt/format.h>

#include "git/repository/remotes.hpp"
#include "remote_ref/gitea.hpp"
#include "utils/text.hpp"

namespace qv::commands::listing::ci_status {

namespace {

using json::field;

constexpr json::Field<GiteaOwner> kOwnerFields[] = {field<&GiteaOwner::login>("login").required()};
constexpr json::Field<GiteaPrRepo> kRepoFields[] = {field<&GiteaPrRepo::owner>("owner").required()};
// None of these is required: without `repo` the owner is unknown, which matches() accepts.
constexpr json::Field<GiteaPrBranch> kBranchFields[] = {
    field<&GiteaPrBranch::ref>("ref"),
    field<&GiteaPrBranch::sha>("sha"),
    field<&GiteaPrBranch::repo>("repo"),
};
constexpr json::Field<GiteaPr> kGiteaPrFields[] = {
    field<&GiteaPr::number>("number"),
    field<&GiteaPr::mergeable>("mergeable"),
    field<&GiteaPr::html_url>("html_url").required(),
    field<&GiteaPr::head>("head").required(),
    field<&GiteaPr::title>("title"),
    field<&GiteaPr::body>("body"),
    field<&GiteaPr::comments>("comments"),
};
constexpr json::Field<GiteaCombinedStatus> kStatusFields[] = {
    field<&GiteaCombinedStatus::state>("state"),
    field<&GiteaCombinedStatus::total_count>("total_count"),
};

}  // namespace

QV_JSON_TABLE(GiteaOwner, kOwnerFields)
QV_JSON_TABLE(GiteaPrRepo, kRepoFields)
QV_JSON_TABLE(GiteaPrBranch, kBranchFields)
QV_JSON_TABLE(GiteaPr, kGiteaPrFields)
QV_JSON_TABLE(GiteaCombinedStatus, kStatusFields)

}  // namespace qv::commands::listing::ci_status

namespace qv::commands::listing::ci_status::gitea {

namespace {

using cache::CiStatus;
using cache::PrStatus;

// A run that answered: exit 0 and an HTTP status below 400 on stderr.
bool answered(const shell_exec::Output& out) {
  if (!out.status.success()) return false;
  // The exit code alone is not enough: a run without a readable HTTP status on stderr counts as
  // unanswered too.
  auto code = remote_ref::gitea::split_http_response(out.stderr_bytes);
  return code && *code < 400;
}

bool matches(const GiteaPr& pr, const CiBranch& branch, std::string_view head_owner) {
  if (pr.head.ref != branch.name_on_remote) return false;
  // Owners compare without regard to ASCII case, branch names exactly.
  return !pr.head.repo || utils::ascii_ieq(pr.head.repo->owner.login, head_owner);
}

}  // namespace

Result<shell_exec::Output> run_tea_api(const git::Repository& repo, const std::string& path) {
  // A worktree root that cannot be resolved returns here as an error, so callers handle it just
  // like a `tea` that failed to run.
  QV_TRY(auto root, repo.current_worktree().root_checked());
  auto cmd = forge_command("tea");
  cmd.args({"api", "--include", path}).current_dir(root);
  return cmd.run();
}

std::optional<CiStatus> query_combined_status(const git::Repository& repo, std::string_view owner,
                                              std::string_view name, std::string_view commit) {
  auto out = run_tea_api(repo, fmt::format("repos/{}/{}/commits/{}/status", owner, name, commit));
  if (!out) {
    // The optional serves as a yes/no here: it is set when the answer was lost (timeout, oversized
    // output) and empty when `tea` could not start.
    if (status_of_unanswered("tea api commit status", commit, out.error())) return CiStatus::Error;
    return std::nullopt;
  }
  if (!answered(*out)) return CiStatus::Error;
  auto status = parse_json<GiteaCombinedStatus>(out->stdout_bytes, "tea api commit status", commit);
  // The count is tested before the state, so a commit with no statuses yields none whatever state
  // comes with it.
  if (!status || status->total_count == 0) return std::nullopt;
  const std::string& state = status->state;
  if (state == "success") return CiStatus::Passed;
  if (state == "pending") return CiStatus::Running;
  if (state == "failure" || state == "error" || state == "warning") return CiStatus::Failed;
  return std::nullopt;
}

PrStatus pr_status(const GiteaPr& pr, std::optional<CiStatus> queried, std::string_view head) {
  PrStatus s;
  // Only an explicit false means conflicts, and it outranks the queried state; an absent
  // `mergeable` leaves the commit status to decide.
  s.ci_status = pr.mergeable == false ? CiStatus::Conflicts : queried.value_or(CiStatus::NoCi);
  s.source = cache::CiSource::PullRequest;
  // Stale means the request's head is another commit than the branch's; with no sha to compare, it
  // is not stale.
  s.is_stale = pr.head.sha && *pr.head.sha != head;
  s.url = pr.html_url;
  if (pr.number) s.number = cache::PrRef{*pr.number, '#'};
  s.title = pr.title;
  s.body = pr.body;
  if (pr.comments && *pr.comments > 0) s.comment_count = pr.comments;
  return s;
}

std::optional<PrStatus> fetch_pr_status(const git::Repository& repo, const CiBranch& branch, std::string_view head) {
  // Two repositories are involved: the primary remote's, where the requests are listed, and the
  // branch's, whose owner tells a fork's request from a namesake's.
  auto primary = git::primary_remote(repo);
  if (!primary) return std::nullopt;
  auto base_url = git::effective_remote_url(repo, *primary);
  auto base = base_url ? git::url::parse_owner_repo(*base_url) : std::nullopt;
  if (!base) return std::nullopt;
  auto head_url = branch_remote_url(repo, branch);
  auto head_repo = head_url ? git::url::parse_owner_repo(*head_url) : std::nullopt;
  if (!head_repo) return std::nullopt;
  auto out = run_tea_api(repo, fmt::format("repos/{}/{}/pulls?state=open&limit=20", base->first, base->second));
  if (!out) return status_of_unanswered("tea api pulls", "branch " + branch.name, out.error());
  if (!answered(*out)) return error_status();
  auto prs = parse_json<std::vector<GiteaPr>>(out->stdout_bytes, "tea api pulls", branch.name);
  if (!prs) return std::nullopt;
  for (const auto& pr : *prs) {
    if (!matches(pr, branch, head_repo->first)) continue;
    // The request's own head commit is queried, not the local one, so the state belongs to what
    // the server has; pr_status marks the difference as stale.
    std::string commit = pr.head.sha.value_or(std::string(head));
    return pr_status(pr, query_combined_status(repo, base->first, base->second, commit), head);
  }
  return std::nullopt;
}

std::optional<PrStatus> fetch_commit_status(const git::Repository& repo, const CiBranch& branch,
                                            std::string_view head) {
  // Asked before any `tea` run: a commit found on no remote has no status to look up.
  if (!remote_branch_for_head(branch, repo, head)) return std::nullopt;
  auto url = branch_remote_url(repo, branch);
  auto owner_repo = url ? git::url::parse_owner_repo(*url) : std::nullopt;
  if (!owner_repo) return std::nullopt;
  auto status = query_combined_status(repo, owner_repo->first, owner_repo->second, head);
  if (!status) return std::nullopt;
  // Number and url stay unset, which the cell shows as a bare "#" unless the state is Error.
  PrStatus s;
  s.ci_status = *status;
  s.source = cache::CiSource::Branch;
  return s;
}

}  // namespace qv::commands::listing::ci_status::gitea
