#include "remote_ref/gitlab.hpp"

#include <array>

#include <fmt/format.h>

#include "remote_ref/wire.hpp"
#include "git/repository/mod.hpp"
#include "utils/text.hpp"

namespace qv::git::remote_ref::gitlab {

namespace {

constexpr std::string_view kNotInstalled =
    "GitLab CLI (glab) not installed; install from https://gitlab.com/gitlab-org/cli";

using wire::Node;

struct MrResponse {
  std::string title, author, state, source_branch;
  uint64_t source_project_id = 0, target_project_id = 0;
  std::string web_url;
  bool draft = false;
};

Result<MrResponse> read_response(std::string_view text) {
  static constexpr std::array<std::string_view, 8> keys{
      "title", "author", "state", "source_branch", "source_project_id", "target_project_id", "web_url", "draft"};
  static constexpr std::array<std::string_view, 1> author_keys{"username"};
  QV_TRY(Node root, json::parse(text));
  QV_TRY(auto f, wire::record(root, "GlabMrResponse", keys));
  MrResponse r;
  QV_TRY(r.title, wire::required_string(f, 0, keys));
  QV_TRY(const Node* author, json::required(f, 1, keys));
  QV_TRY(auto af, wire::record(*author, "GlabAuthor", author_keys));
  QV_TRY(r.author, wire::required_string(af, 0, author_keys));
  QV_TRY(r.state, wire::required_string(f, 2, keys));
  QV_TRY(r.source_branch, wire::required_string(f, 3, keys));
  QV_TRY(r.source_project_id, wire::required_u64(f, 4, keys));
  QV_TRY(r.target_project_id, wire::required_u64(f, 5, keys));
  QV_TRY(r.web_url, wire::required_string(f, 6, keys));
  QV_TRY(r.draft, wire::bool_or(f, 7, false));
  return r;
}

Result<GlabProject> read_project(std::string_view text) {
  static constexpr std::array<std::string_view, 2> keys{"ssh_url_to_repo", "http_url_to_repo"};
  QV_TRY(Node root, json::parse(text));
  QV_TRY(auto f, wire::record(root, "GlabProject", keys));
  GlabProject p;
  QV_TRY(p.ssh_url_to_repo, wire::nullable_string(f, 0));
  QV_TRY(p.http_url_to_repo, wire::nullable_string(f, 1));
  return p;
}

}  // namespace

Result<RemoteRefInfo> fetch_mr(uint32_t number, const Repository& repo) {
  QV_TRY(auto root, repo.worktree_root());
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
  std::string project_url = mr.web_url.substr(0, sep);
  auto project = url::parse_remote_url(project_url);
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
  info.is_cross_repo = mr.source_project_id != mr.target_project_id;
  return info;
}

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
  return value == "ssh" ? "ssh" : "https";
}

std::string clone_url(std::string_view host, std::string_view owner, std::string_view repo) {
  if (git_protocol(host) == "ssh") return fmt::format("git@{}:{}/{}.git", host, owner, repo);
  return fmt::format("https://{}/{}/{}.git", host, owner, repo);
}

bool auth_token(std::string_view host) {
  auto out = shell_exec::Cmd("glab").args({"config", "get", "token", "--host", host}).redact_output().run();
  return out && out->status.success() && !utils::trim_unicode(out->stdout_text()).empty();
}

}  // namespace qv::git::remote_ref::gitlab

namespace qv::git::remote_ref {

Result<std::pair<std::optional<std::string>, std::optional<std::string>>> fetch_gitlab_project_urls(
    const RemoteRefInfo& info, const std::filesystem::path& working_dir) {
  const auto* gl = std::get_if<platform::GitLab>(&info.platform_data);
  if (!gl) return Error::msg("fetch_gitlab_project_urls called on non-GitLab ref");
  auto source = gitlab::project_api(gl->source_project_id, "source", working_dir);
  if (!source)
    return std::move(source).error().context(
        fmt::format("Failed to fetch source project {} for MR !{}", gl->source_project_id, info.number));
  auto target = gitlab::project_api(gl->target_project_id, "target", working_dir);
  if (!target)
    return std::move(target).error().context(
        fmt::format("Failed to fetch target project {} for MR !{}", gl->target_project_id, info.number));
  bool ssh = gitlab::git_protocol(gl->host) == "ssh";
  auto pick = [&](const gitlab::GlabProject& p) {
    return ssh ? (p.ssh_url_to_repo ? p.ssh_url_to_repo : p.http_url_to_repo)
               : (p.http_url_to_repo ? p.http_url_to_repo : p.ssh_url_to_repo);
  };
  return std::make_pair(pick(*source), pick(*target));
}

}  // namespace qv::git::remote_ref
