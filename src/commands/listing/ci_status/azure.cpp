/*
 * Asks `az` for a branch's active pull request or its pipeline run and turns the answer into a
 * `PrStatus`. Both fetches go through `query`, which works out the Azure context, runs the
 * command, parses the JSON list by the key tables and passes its first element on. `pr_status` and
 * `run_status` then map that element without running anything, and mark it stale unless its commit
 * equals the head asked about.
 */
#include "commands/listing/ci_status/azure.hpp"

#include <filesystem>
#include <vector>

#include "logging/logging.hpp"
#include "remote_ref/azure.hpp"

namespace qv::commands::listing::ci_status {

namespace {

using json::field;

constexpr json::Field<AzPrProject> kProjectFields[] = {field<&AzPrProject::name>("name").required()};
constexpr json::Field<AzPrRepository> kRepositoryFields[] = {
    field<&AzPrRepository::name>("name").required(),
    field<&AzPrRepository::project>("project").required(),
};
constexpr json::Field<AzCommitRef> kCommitFields[] = {field<&AzCommitRef::commit_id>("commitId")};
// Keys without `required()` fill optional fields, so a request that lacks them can still be
// mapped: no merge status reads as no CI, and no source commit as stale.
constexpr json::Field<AzPrListEntry> kPrFields[] = {
    field<&AzPrListEntry::pull_request_id>("pullRequestId").required(),
    field<&AzPrListEntry::merge_status>("mergeStatus"),
    field<&AzPrListEntry::last_merge_source_commit>("lastMergeSourceCommit"),
    field<&AzPrListEntry::repository>("repository").required(),
    field<&AzPrListEntry::title>("title"),
    field<&AzPrListEntry::description>("description"),
};
constexpr json::Field<AzPipelineRun> kRunFields[] = {
    field<&AzPipelineRun::id>("id").required(),
    field<&AzPipelineRun::status>("status"),
    field<&AzPipelineRun::result>("result"),
    field<&AzPipelineRun::source_version>("sourceVersion"),
};

}  // namespace

QV_JSON_TABLE(AzPrProject, kProjectFields)
QV_JSON_TABLE(AzPrRepository, kRepositoryFields)
QV_JSON_TABLE(AzCommitRef, kCommitFields)
QV_JSON_TABLE(AzPrListEntry, kPrFields)
QV_JSON_TABLE(AzPipelineRun, kRunFields)

}  // namespace qv::commands::listing::ci_status

namespace qv::commands::listing::ci_status::azure {

namespace {

using cache::CiStatus;
using cache::PrStatus;

// A commit that is absent is stale too: nothing says the run saw the head.
bool stale(const std::optional<std::string>& commit, std::string_view head) { return !commit || *commit != head; }

// The result counts only once the run is completed. A completed run that `partiallySucceeded` is
// Failed, while one with no result, or with a word not named here, is NoCi. An absent status
// equals none of the words and so ends as NoCi too.
CiStatus run_ci_status(const AzPipelineRun& run) {
  const auto& status = run.status;
  if (status == "inProgress" || status == "notStarted" || status == "cancelling" || status == "postponed")
    return CiStatus::Running;
  if (status != "completed") return CiStatus::NoCi;
  if (run.result == "succeeded") return CiStatus::Passed;
  if (run.result == "failed" || run.result == "canceled" || run.result == "partiallySucceeded") return CiStatus::Failed;
  return CiStatus::NoCi;
}

// One `az` query: the first element of its list, the error status, or none.
template <class T, class Build>
std::optional<PrStatus> query(const git::Repository& repo, const CiBranch& branch, std::string_view label,
                              std::vector<std::string> (*arguments)(const AzureRepoContext&, const std::string&),
                              Build&& build) {
  // Without a worktree root to run in, or a remote that names an Azure repository, `az` is not
  // started and the answer is none.
  auto root = repo.worktree_root();
  if (!root) return std::nullopt;
  auto context = azure_repo_context(repo, branch);
  if (!context) return std::nullopt;
  auto cmd = forge_command("az");
  cmd.args(arguments(*context, "refs/heads/" + branch.name_on_remote)).current_dir(*root);
  auto out = cmd.run();
  // No result from `run` is logged, and gives an error status only when the answer was lost on the
  // way; otherwise it gives none. An `az` that ran and exited non-zero is an error status below,
  // whatever it printed.
  if (!out) return status_of_unanswered(label, "branch " + branch.name, out.error());
  if (!out->status.success()) return error_status();
  auto list = parse_json<std::vector<T>>(out->stdout_bytes, label, branch.name);
  // An unreadable reply and an empty list both give none, so a caller can't tell them apart.
  if (!list || list->empty()) return std::nullopt;
  return build(list->front(), *context);
}

// Only active requests are asked for, so a completed or abandoned one for the same branch is not
// reported. `ref` is the full name, such as `refs/heads/main`.
std::vector<std::string> pr_list_arguments(const AzureRepoContext& c, const std::string& ref) {
  return {"repos", "pr", "list", "--source-branch", ref, "--status", "active", "--project", c.project,
          "--repository", c.repository, "--org", c.org_url, "--output", "json"};
}

// `--top 1` keeps the reply to the single run that `query` reads.
std::vector<std::string> runs_list_arguments(const AzureRepoContext& c, const std::string& ref) {
  return {"pipelines", "runs", "list", "--branch", ref, "--top", "1", "--project", c.project,
          "--org", c.org_url, "--output", "json"};
}

}  // namespace

// Merge status is the only source of the CI state here: `queued` is Running, `conflicts` is
// Conflicts, and everything else, an absent value included, is NoCi.
PrStatus pr_status(const AzPrListEntry& pr, const AzureRepoContext& context, std::string_view head) {
  PrStatus s;
  if (pr.merge_status == "queued")
    s.ci_status = CiStatus::Running;
  else if (pr.merge_status == "conflicts")
    s.ci_status = CiStatus::Conflicts;
  else
    s.ci_status = CiStatus::NoCi;
  s.source = cache::CiSource::PullRequest;
  // A missing commit object and a commit object without an id both become an empty optional, which
  // counts as stale.
  s.is_stale = stale(pr.last_merge_source_commit ? pr.last_merge_source_commit->commit_id : std::nullopt, head);
  // Project and repository names come from the request itself; only host and organization come
  // from the context.
  s.url = remote_ref::azure::pr_web_url(context.host, context.organization, pr.repository.project.name,
                                             pr.repository.name, pr.pull_request_id);
  s.number = cache::PrRef{pr.pull_request_id, '#'};
  s.title = pr.title;
  s.body = pr.description;
  return s;
}

// Number, title and body keep their defaults, since a run belongs to no request here. The link
// takes its project from the context, because the run's record carries none.
PrStatus run_status(const AzPipelineRun& run, const AzureRepoContext& context, std::string_view head) {
  PrStatus s;
  s.ci_status = run_ci_status(run);
  s.source = cache::CiSource::Branch;
  s.is_stale = stale(run.source_version, head);
  s.url = remote_ref::azure::pipeline_web_url(context.host, context.organization, context.project, run.id);
  return s;
}

// The lambda holds `head` by reference, which is sound because `query` calls it before returning.
std::optional<PrStatus> fetch_pr_status(const git::Repository& repo, const CiBranch& branch, std::string_view head) {
  return query<AzPrListEntry>(repo, branch, "az repos pr list", pr_list_arguments,
                              [&](const AzPrListEntry& pr, const AzureRepoContext& c) { return pr_status(pr, c, head); });
}

std::optional<PrStatus> fetch_pipeline_status(const git::Repository& repo, const CiBranch& branch,
                                              std::string_view head) {
  return query<AzPipelineRun>(repo, branch, "az pipelines runs list", runs_list_arguments,
                              [&](const AzPipelineRun& r, const AzureRepoContext& c) { return run_status(r, c, head); });
}

}  // namespace qv::commands::listing::ci_status::azure
