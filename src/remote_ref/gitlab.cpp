/*
 * Reads merge requests and their projects through `glab api`. The work comes in two stages:
 * fetch_mr runs one request and stores the two numeric project ids in platform_data, and
 * fetch_gitlab_project_urls takes those ids to look up each project's clone URLs. The host kept
 * beside the ids, taken from the request's web address, decides whose git_protocol setting picks
 * between ssh and https. The JSON is read into records that follow the reply, and the merge
 * request's is then flattened into MrResponse.
 */
#include "remote_ref/gitlab.hpp"

#include <array>

#include <fmt/format.h>

#include "remote_ref/wire.hpp"
#include "git/repository/repository.hpp"
#include "utils/text.hpp"
#include "remote_ref/forge_tool.hpp"

namespace qv::remote_ref::gitlab {

namespace {

constexpr std::string_view kNotInstalled =
    "GitLab CLI (glab) not installed; install from https://gitlab.com/gitlab-org/cli";

struct MrResponse {
  std::string title, author, state, source_branch;
  uint64_t source_project_id = 0, target_project_id = 0;
  std::string web_url;
  bool draft = false;
};

// The replies' records as `glab api` prints them.
struct GlabAuthor {
  std::string username;
};
struct GlabMrResponse {
  std::string title;
  GlabAuthor author;
  std::string state, source_branch;
  uint64_t source_project_id = 0, target_project_id = 0;
  std::string web_url;
  bool draft = false;
};

using json::field;
constexpr json::Field<GlabAuthor> kAuthorFields[] = {field<&GlabAuthor::username>("username").required()};
constexpr json::Field<GlabMrResponse> kMrFields[] = {
    field<&GlabMrResponse::title>("title").required(),
    field<&GlabMrResponse::author>("author").required(),
    field<&GlabMrResponse::state>("state").required(),
    field<&GlabMrResponse::source_branch>("source_branch").required(),
    field<&GlabMrResponse::source_project_id>("source_project_id").required(),
    field<&GlabMrResponse::target_project_id>("target_project_id").required(),
    field<&GlabMrResponse::web_url>("web_url").required(),
    field<&GlabMrResponse::draft>("draft"),
};
// Neither URL is required, so a reply with one or none still parses; fetch_gitlab_project_urls
// copes with the gaps.
constexpr json::Field<GlabProject> kProjectFields[] = {field<&GlabProject::ssh_url_to_repo>("ssh_url_to_repo"),
                                                       field<&GlabProject::http_url_to_repo>("http_url_to_repo")};

QV_JSON_TABLE(GlabAuthor, kAuthorFields, false)
QV_JSON_TABLE(GlabMrResponse, kMrFields, false)

}  // namespace

QV_JSON_TABLE(GlabProject, kProjectFields, false)

namespace {

Result<MrResponse> read_response(std::string_view text) {
  QV_TRY(GlabMrResponse r, json::read_document<GlabMrResponse>(text));
  return MrResponse{std::move(r.title),        std::move(r.author.username), std::move(r.state),
                    std::move(r.source_branch), r.source_project_id,           r.target_project_id,
                    std::move(r.web_url),       r.draft};
}

Result<GlabProject> read_project(std::string_view text) { return json::read_document<GlabProject>(text); }

}  // namespace

Result<RemoteRefInfo> fetch_mr(uint32_t number, const git::Repository& repo) {
  QV_TRY(auto root, repo.worktree_root());
  // `glab` replaces `:id` with the project of the repository in its working directory, so the
  // command has to run in the worktree root.
  std::vector<std::string> args{"api", fmt::format("projects/:id/merge_requests/{}", number)};
  QV_TRY(auto out,
         run_forge_cli({"glab", args, root, "GLAB_NO_PROMPT", "1", kNotInstalled, "Failed to run glab api"}));
  if (!out.status.success())
    return forge_cli_error(RemoteRefType::Mr, fmt::format("glab api failed for MR !{}", number), out, std::nullopt);
  auto parsed = read_response(out.stdout_bytes);
  if (!parsed) return gitlab_mr_response_parse_error(std::move(parsed).error(), number);
  MrResponse& mr = *parsed;
  if (mr.source_branch.empty())
    return Error::msg(fmt::format("MR !{} has empty branch name; the MR may be in an invalid state", number));
  size_t sep = mr.web_url.find("/-/");
  if (sep == std::string::npos) return Error::msg("GitLab MR URL missing /-/ separator: " + utils::escape_for_display(mr.web_url));
  // A copy, taken before web_url is moved into the result.
  std::string project_url = mr.web_url.substr(0, sep);
  auto project = git::url::parse_remote_url(project_url);
  if (!project) return Error::msg("Failed to parse GitLab project from MR URL: " + utils::escape_for_display(project_url));
  RemoteRefInfo info;
  info.platform_data =
      platform::GitLab{mr.source_project_id, mr.target_project_id, project->host, project->owner, project->repo};
  info.title = std::move(mr.title);
  info.author = std::move(mr.author);
  info.state = std::move(mr.state);
  info.source_branch = std::move(mr.source_branch);
  info.url = std::move(mr.web_url);
  info.number = number;
  info.is_draft = mr.draft;
  // Ids, not names, tell a fork: equal ids mean that the branch lives in the target project.
  info.is_cross_repo = mr.source_project_id != mr.target_project_id;
  return info;
}

// The id alone selects the project; `role` goes into the error text and nowhere else.
Result<GlabProject> project_api(uint64_t project_id, std::string_view role, const std::filesystem::path& working_dir) {
  std::vector<std::string> args{"api", fmt::format("projects/{}", project_id)};
  QV_TRY(auto out,
         run_forge_cli({"glab", args, working_dir, "GLAB_NO_PROMPT", "1", kNotInstalled, "Failed to run glab api"}));
  if (!out.status.success())
    return forge_cli_error(RemoteRefType::Mr, fmt::format("glab api failed for {} project {}", role, project_id), out,
                           std::nullopt);
  auto parsed = read_project(out.stdout_bytes);
  if (!parsed) return gitlab_project_response_parse_error(std::move(parsed).error(), project_id);
  return parsed;
}

std::string git_protocol(std::string_view host) {
  auto value = cli_config_get("glab", {"git_protocol", "--host", std::string(host)});
  // Any answer but an exact "ssh" becomes "https", so the result is one of two words.
  return value == "ssh" ? "ssh" : "https";
}

std::string clone_url(std::string_view host, std::string_view owner, std::string_view repo) {
  if (git_protocol(host) == "ssh") return fmt::format("git@{}:{}/{}.git", host, owner, repo);
  return fmt::format("https://{}/{}/{}.git", host, owner, repo);
}

bool auth_token(std::string_view host) {
  auto out = forge_tool("glab").args({"config", "get", "token", "--host", host}).redact_output().run();
  // A run that succeeds but prints only white space counts as no token, so the exit status alone
  // does not decide.
  return out && out->status.success() && !utils::trim_unicode(out->stdout_text()).empty();
}

}  // namespace qv::remote_ref::gitlab

namespace qv::remote_ref {

Result<std::pair<std::optional<std::string>, std::optional<std::string>>> fetch_gitlab_project_urls(
    const RemoteRefInfo& info, const std::filesystem::path& working_dir) {
  // get_if gives null when the info belongs to another platform, which is reported before any
  // project is looked up.
  const auto* gl = std::get_if<platform::GitLab>(&info.platform_data);
  if (!gl) return Error::msg("fetch_gitlab_project_urls called on non-GitLab ref");
  // A failed source lookup returns before the target is asked for, and the added context names the
  // project that failed.
  auto source = gitlab::project_api(gl->source_project_id, "source", working_dir);
  if (!source)
    return std::move(source).error().context(
        fmt::format("Failed to fetch source project {} for MR !{}", gl->source_project_id, info.number));
  auto target = gitlab::project_api(gl->target_project_id, "target", working_dir);
  if (!target)
    return std::move(target).error().context(
        fmt::format("Failed to fetch target project {} for MR !{}", gl->target_project_id, info.number));
  // Asked once, so both URLs follow the same preference.
  bool ssh = gitlab::git_protocol(gl->host) == "ssh";
  // The preferred form wins when present and the other stands in for it: with ssh set, a project
  // that has just an http URL still yields that one. The result is empty when the project has
  // neither, so callers must check each half of the pair.
  auto pick = [&](const gitlab::GlabProject& p) {
    return ssh ? (p.ssh_url_to_repo ? p.ssh_url_to_repo : p.http_url_to_repo)
               : (p.http_url_to_repo ? p.http_url_to_repo : p.ssh_url_to_repo);
  };
  return std::make_pair(pick(*source), pick(*target));
}

}  // namespace qv::remote_ref
