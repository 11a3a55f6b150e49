/*
 * Runs `glab` to learn the CI state of a branch and turns its JSON replies into a PrStatus. The
 * merge-request route finds the worktree's project id, lists the requests of the source branch,
 * chooses one, fetches its details and maps both to a status. The pipeline route reads a single
 * listed pipeline. The commands run in the worktree's top directory, so both routes give no status
 * when that can't be found. No matching request or pipeline also gives none, while a listing
 * command that ran and failed gives an error status.
 */
#include "commands/listing/ci_status/gitlab.hpp"

#include <fmt/format.h>

#include "git/concurrent_map.hpp"
#include "logging/logging.hpp"

namespace qv::commands::listing::ci_status::gitlab {

namespace {

using cache::CiStatus;
using cache::PrStatus;

// A single page is requested, so with 25 requests from forks sharing the branch name, five are
// never seen by `choose`.
constexpr size_t kMrListLimit = 20;

// A worktree's top directory to its project id; a key without id is a failed lookup, not
// asked again in this process.
git::PathOnceMap<std::optional<uint64_t>>& project_id_memo() {
  static git::PathOnceMap<std::optional<uint64_t>> memo;
  return memo;
}

// The top directory is both the memo key and the directory `glab` runs in, so two worktrees of one
// repository ask separately.
std::optional<uint64_t> project_id(const git::Repository& repo) {
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::nullopt;
  return project_id_memo().get_or_init(*root, [&] { return repo_view(*root); });
}

// The repository's own MR: by project id, else the only one listed.
const GitLabMrListEntry* choose(const std::vector<GitLabMrListEntry>& mrs, std::optional<uint64_t> id,
                                const CiBranch& branch) {
  if (mrs.empty()) return nullptr;
  if (id) {
    // Both sides are optionals, but `id` holds a value here, so an entry without a source project
    // never matches.
    for (const auto& mr : mrs)
      if (mr.source_project_id == id) return &mr;
    logging::log(logging::Level::Debug, kLogTarget, "Found {} MRs for branch {} but none from project ID {}",
                 mrs.size(), branch.name, *id);
    // With a known id even a lone request is refused when it comes from another project, such as a
    // fork with an equally named branch.
    return nullptr;
  }
  // Without an id one request is taken as it is; two or more can't be told apart and give none.
  if (mrs.size() == 1) return &mrs.front();
  logging::log(logging::Level::Debug, kLogTarget,
               "Found {} MRs for branch {} but no project ID to filter - skipping to avoid ambiguity", mrs.size(),
               branch.name);
  return nullptr;
}

// The list entry carries no pipeline, so a second command per chosen request reads them. A command
// that can't run or exits with a failure gives none, which `mr_status` has to handle.
std::optional<GitLabMrInfo> mr_details(const std::filesystem::path& root, uint64_t iid) {
  auto cmd = forge_command("glab");
  cmd.args({"mr", "view", std::to_string(iid), "--output", "json"}).current_dir(root);
  auto out = cmd.run();
  if (!out) return std::nullopt;
  if (!out->status.success()) {
    logging::log(logging::Level::Debug, kLogTarget, "glab mr view {} failed", iid);
    return std::nullopt;
  }
  return parse_json<GitLabMrInfo>(out->stdout_bytes, "glab mr view", std::to_string(iid));
}

}  // namespace

// A pipeline still on its way to an end counts as running, including one that waits for a manual
// step. So "canceling" gives Running and "canceled" gives Failed, while "skipped" matches nothing
// and gives NoCi.
CiStatus pipeline_ci_status(const std::optional<std::string>& status) {
  if (!status) return CiStatus::NoCi;
  const std::string& s = *status;
  if (s == "success") return CiStatus::Passed;
  for (std::string_view w : {"running", "pending", "created", "manual", "preparing", "scheduled", "canceling",
                             "waiting_for_resource", "waiting_for_callback"})
    if (s == w) return CiStatus::Running;
  if (s == "failed" || s == "canceled") return CiStatus::Failed;
  return CiStatus::NoCi;
}

std::optional<uint64_t> repo_view(const std::filesystem::path& dir) {
  auto cmd = forge_command("glab");
  // Should `glab` page its output, `cat` passes the JSON through without waiting for a key.
  cmd.args({"repo", "view", "--output", "json"}).current_dir(dir).env("PAGER", "cat");
  auto out = cmd.run();
  if (!out || !out->status.success()) return std::nullopt;
  auto info = json::read_document<RepoInfo>(out->stdout_bytes);
  if (!info) return std::nullopt;
  return info->id;
}

// The first matching case wins, and the list entry is asked before the details. A request with
// `has_conflicts` and a successful head pipeline is therefore shown as Conflicts, not Passed.
PrStatus mr_status(const GitLabMrListEntry& mr, const std::optional<GitLabMrInfo>& details, std::string_view head) {
  PrStatus s;
  const auto& merge = mr.detailed_merge_status;
  if (mr.has_conflicts) {
    s.ci_status = CiStatus::Conflicts;
  } else if (merge == "ci_still_running") {
    s.ci_status = CiStatus::Running;
  } else if (merge == "conflict") {
    s.ci_status = CiStatus::Conflicts;
  } else if (!details) {
    logging::log(logging::Level::Debug, kLogTarget, "Could not fetch MR details for !{}", mr.iid);
    s.ci_status = CiStatus::Error;
  } else if (details->head_pipeline) {
    // A head pipeline that is present decides alone: if its status is missing the result is NoCi,
    // and `pipeline` is not consulted.
    s.ci_status = pipeline_ci_status(details->head_pipeline->status);
  } else if (details->pipeline) {
    s.ci_status = pipeline_ci_status(details->pipeline->status);
  } else {
    s.ci_status = CiStatus::NoCi;
  }
  s.source = cache::CiSource::PullRequest;
  // The request's commit differs from the local head, for example after a local commit that isn't
  // pushed yet, so its CI result belongs to other code.
  s.is_stale = mr.sha != head;
  s.url = mr.web_url;
  s.number = cache::PrRef{mr.iid, '!'};
  s.review_state = mr.review_state();
  s.title = mr.title;
  if (mr.author) s.author = mr.author->username;
  s.body = mr.description;
  // Zero notes leave the count unset, the same as a reply without the field.
  if (mr.user_notes_count && *mr.user_notes_count > 0) s.comment_count = mr.user_notes_count;
  return s;
}

std::optional<PrStatus> fetch_mr_status(const git::Repository& repo, const CiBranch& branch, std::string_view head) {
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::nullopt;
  auto id = project_id(repo);
  // A missing id doesn't end the lookup; it only makes `choose` stricter about several requests.
  if (!id) logging::log(logging::Level::Debug, kLogTarget, "Could not determine GitLab project ID");
  auto cmd = forge_command("glab");
  cmd.args({"mr", "list", "--source-branch", branch.name_on_remote, fmt::format("--per-page={}", kMrListLimit),
            "--output", "json"})
      .current_dir(*root);
  auto out = cmd.run();
  if (!out) return status_of_unanswered("glab mr list", "branch " + branch.name, out.error());
  if (!out->status.success()) return error_status();
  auto mrs = parse_json<std::vector<GitLabMrListEntry>>(out->stdout_bytes, "glab mr list", branch.name);
  if (!mrs) return std::nullopt;
  // Points into `mrs`, which must stay alive and unchanged until the status is built.
  const GitLabMrListEntry* mr = choose(*mrs, id, branch);
  if (!mr) return std::nullopt;
  return mr_status(*mr, mr_details(*root, mr->iid), head);
}

std::optional<PrStatus> fetch_pipeline_status(const git::Repository& repo, std::string_view branch,
                                              std::string_view head) {
  auto root = repo.current_worktree().root_checked();
  if (!root) return std::nullopt;
  auto cmd = forge_command("glab");
  cmd.args({"ci", "list", "--ref", branch, "--per-page", "1", "--output", "json"}).current_dir(*root);
  auto out = cmd.run();
  if (!out) return status_of_unanswered("glab ci list", "branch " + std::string(branch), out.error());
  if (!out->status.success()) return error_status();
  auto pipelines = parse_json<std::vector<GitLabPipeline>>(out->stdout_bytes, "glab ci list", branch);
  if (!pipelines || pipelines->empty()) return std::nullopt;
  const GitLabPipeline& p = pipelines->front();
  PrStatus s;
  s.ci_status = pipeline_ci_status(p.status);
  s.source = cache::CiSource::Branch;
  s.url = p.web_url;
  // A pipeline without a commit can't be tied to `head`, so it counts as stale.
  s.is_stale = !p.sha || *p.sha != head;
  return s;
}

}  // namespace qv::commands::listing::ci_status::gitlab
