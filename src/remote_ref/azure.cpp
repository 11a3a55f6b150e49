#include "remote_ref/azure.hpp"

#include <array>

#include <fmt/format.h>

#include "remote_ref/wire.hpp"
#include "git/repository/mod.hpp"
#include "utils/text.hpp"

namespace qv::git::remote_ref::azure {

namespace {

constexpr std::string_view kNotInstalled =
    "Azure CLI (az) not installed; install from https://learn.microsoft.com/cli/azure/install-azure-cli";

using wire::Node;

struct PrResponse {
  std::string title, created_by, status;
  bool draft = false;
  std::string source_ref;
  std::string repo_name, project_name;
  std::optional<std::string> web_url;
  bool fork = false;
  std::optional<std::string> fork_url;
};

Result<PrResponse> read_response(std::string_view text) {
  static constexpr std::array<std::string_view, 7> keys{"title",         "createdBy",  "status",    "isDraft",
                                                        "sourceRefName", "repository", "forkSource"};
  static constexpr std::array<std::string_view, 1> identity_keys{"uniqueName"};
  static constexpr std::array<std::string_view, 3> repo_keys{"name", "project", "webUrl"};
  static constexpr std::array<std::string_view, 1> project_keys{"name"};
  static constexpr std::array<std::string_view, 1> fork_keys{"repository"};
  static constexpr std::array<std::string_view, 2> fork_repo_keys{"remoteUrl", "sshUrl"};
  QV_TRY(Node root, json::parse(text));
  QV_TRY(auto f, wire::record(root, "AzPrResponse", keys));
  PrResponse r;
  QV_TRY(r.title, wire::required_string(f, 0, keys));
  QV_TRY(const Node* by, json::required(f, 1, keys));
  QV_TRY(auto bf, wire::record(*by, "AzIdentity", identity_keys));
  QV_TRY(r.created_by, wire::required_string(bf, 0, identity_keys));
  QV_TRY(r.status, wire::required_string(f, 2, keys));
  QV_TRY(r.draft, wire::bool_or(f, 3, false));
  QV_TRY(r.source_ref, wire::required_string(f, 4, keys));
  QV_TRY(const Node* repo, json::required(f, 5, keys));
  QV_TRY(auto rf, wire::record(*repo, "AzRepository", repo_keys));
  QV_TRY(r.repo_name, wire::required_string(rf, 0, repo_keys));
  QV_TRY(const Node* project, json::required(rf, 1, repo_keys));
  QV_TRY(auto pf, wire::record(*project, "AzProject", project_keys));
  QV_TRY(r.project_name, wire::required_string(pf, 0, project_keys));
  QV_TRY(r.web_url, wire::nullable_string(rf, 2));
  if (const Node* fork = json::optional(f, 6)) {
    r.fork = true;
    QV_TRY(auto ff, wire::record(*fork, "AzForkRef", fork_keys));
    QV_TRY(const Node* fork_repo, json::required(ff, 0, fork_keys));
    QV_TRY(auto frf, wire::record(*fork_repo, "AzForkRepository", fork_repo_keys));
    QV_TRY(auto remote_url, wire::nullable_string(frf, 0));
    QV_TRY(auto ssh_url, wire::nullable_string(frf, 1));
    r.fork_url = ssh_url ? ssh_url : remote_url;
  }
  return r;
}

// Host and organisation of the repository's local Azure remote: the primary remote's
// resolved URL, else the first configured remote with Azure DevOps parts.
std::optional<std::pair<std::string, std::string>> local_azure_remote(const Repository& repo) {
  if (auto primary = repo.primary_remote())
    if (auto resolved = repo.effective_remote_url(*primary))
      if (auto parsed = url::parse_remote_url(*resolved))
        if (auto parts = url::azure_remote_parts(*parsed)) return std::make_pair(parts->host, parts->organization);
  return url::first_azure_remote(repo.remotes());
}

// The two address forms: a legacy host carries the organisation in its name.
std::string project_base(std::string_view host, std::string_view organization, std::string_view project) {
  std::string p = url::encode_azure_segment(project);
  if (url::is_azure_legacy_host(host)) return fmt::format("https://{}/{}", host, p);
  return fmt::format("https://{}/{}/{}", url::azure_service_host(), url::encode_azure_segment(organization), p);
}

}  // namespace

std::string pr_web_url(std::string_view host, std::string_view organization, std::string_view project,
                       std::string_view repo, uint32_t number) {
  return fmt::format("{}/_git/{}/pullrequest/{}", project_base(host, organization, project),
                     url::encode_azure_segment(repo), number);
}

std::string pipeline_web_url(std::string_view host, std::string_view organization, std::string_view project,
                             uint32_t run_id) {
  return fmt::format("{}/_build/results?buildId={}", project_base(host, organization, project), run_id);
}

std::optional<std::pair<std::string, std::string>> host_and_org_of_web_url(std::string_view address) {
  std::string_view rest;
  if (address.starts_with("https://")) rest = address.substr(8);
  else if (address.starts_with("http://")) rest = address.substr(7);
  else return std::nullopt;
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = url::authority_host(rest.substr(0, slash));
  if (!host) return std::nullopt;
  if (url::is_azure_service_host(*host)) {
    std::string_view path = rest.substr(slash + 1);
    std::string_view org = path.substr(0, path.find('/'));
    if (org.empty()) return std::nullopt;
    return std::make_pair(*host, std::string(org));
  }
  if (url::is_azure_legacy_host(*host)) {
    std::string org = host->substr(0, host->find('.'));
    if (org.empty()) return std::nullopt;
    return std::make_pair(*host, org);
  }
  return std::nullopt;
}

bool extension_list(const std::filesystem::path& working_dir) {
  auto out = shell_exec::Cmd("az")
                 .args({"extension", "list", "--output", "json"})
                 .current_dir(working_dir)
                 .env("AZURE_CORE_NO_COLOR", "true")
                 .run();
  if (!out || !out->status.success()) return true;
  auto root = json::parse(out->stdout_bytes);
  if (!root) return true;
  static constexpr std::array<std::string_view, 1> keys{"name"};
  auto names = json::read_list<std::string>(*root, [](const Node& node) -> Result<std::string> {
    QV_TRY(auto f, wire::record(node, "AzExtension", keys));
    return wire::required_string(f, 0, keys);
  });
  if (!names) return true;
  for (const auto& name : *names)
    if (name == "azure-devops") return true;
  return false;
}

bool account_show() {
  auto out = shell_exec::Cmd("az").args({"account", "show"}).redact_output().run();
  return out && out->status.success();
}

Result<RemoteRefInfo> fetch_pr(uint32_t number, const Repository& repo) {
  QV_TRY(auto root, repo.worktree_root());
  std::vector<std::string> args{"repos", "pr", "show", "--id", std::to_string(number), "--output", "json"};
  auto local = local_azure_remote(repo);
  if (local) {
    args.emplace_back("--org");
    args.push_back(url::web_base_url(local->first, local->second));
  }
  QV_TRY(auto out, run_forge_cli({"az", args, root, "AZURE_CORE_NO_COLOR", "true", kNotInstalled,
                                  "Failed to run az repos pr show"}));
  if (!out.status.success()) {
    if (!extension_list(root))
      return Error::msg("azure-devops extension not installed; run az extension add --name azure-devops");
    return forge_cli_error(RemoteRefType::Pr, fmt::format("az repos pr show failed for PR #{}", number), out,
                           std::nullopt);
  }
  auto parsed = read_response(out.stdout_bytes);
  if (!parsed) return azure_response_parse_error(std::move(parsed).error(), number);
  PrResponse& pr = *parsed;
  std::string branch = pr.source_ref.starts_with("refs/heads/") ? pr.source_ref.substr(11) : pr.source_ref;
  if (branch.empty())
    return Error::msg(
        fmt::format("Azure DevOps PR #{} has empty branch name; the PR may be in an invalid state", number));
  auto host_org = pr.web_url ? host_and_org_of_web_url(*pr.web_url) : std::nullopt;
  if (!host_org) host_org = local;
  if (!host_org)
    return Error::msg(fmt::format("Could not determine Azure DevOps org/host for PR #{}: response had no web_url and "
                                  "no local Azure remote is configured.",
                                  number));
  RemoteRefInfo info;
  info.url = pr_web_url(host_org->first, host_org->second, pr.project_name, pr.repo_name, number);
  info.platform_data = platform::Azure{host_org->first, host_org->second, pr.project_name, pr.repo_name};
  info.title = std::move(pr.title);
  info.author = std::move(pr.created_by);
  info.state = std::move(pr.status);
  info.source_branch = std::move(branch);
  info.fork_push_url = pr.fork_url;
  info.number = number;
  info.is_draft = pr.draft;
  info.is_cross_repo = pr.fork;
  return info;
}

}  // namespace qv::git::remote_ref::azure
