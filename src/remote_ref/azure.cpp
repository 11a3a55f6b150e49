/*
 * Looks up a pull request by running `az` and reshaping its JSON reply into the common request
 * record, and builds and takes apart Azure DevOps web addresses. The lookup first asks the local
 * remotes for an organisation to pass to the tool, then reads the reply through nested records
 * that mirror the JSON and a flat one used from there on. Host and organisation for the result
 * come from the reply's web address, with the local remote as a fallback. The extension check runs
 * only after a failed lookup, to choose a more useful error.
 */
#include "remote_ref/azure.hpp"

#include <array>

#include <fmt/format.h>

#include "git/repository/remotes.hpp"
#include "remote_ref/wire.hpp"
#include "git/repository/repository.hpp"
#include "utils/text.hpp"
#include "remote_ref/forge_tool.hpp"

namespace qv::remote_ref::azure {

namespace {

constexpr std::string_view kNotInstalled =
    "Azure CLI (az) not installed; install from https://learn.microsoft.com/cli/azure/install-azure-cli";

// The flattened reply. `fork` and `fork_url` are separate because a reply can name a fork and give
// no address for it.
struct PrResponse {
  std::string title, created_by, status;
  bool draft = false;
  std::string source_ref;
  std::string repo_name, project_name;
  std::optional<std::string> web_url;
  bool fork = false;
  std::optional<std::string> fork_url;
};

// The replies' records as `az` prints them.
struct AzIdentity {
  std::string unique_name;
};
struct AzProject {
  std::string name;
};
struct AzRepository {
  std::string name;
  AzProject project;
  std::optional<std::string> web_url;
};
// Either address may be absent; read_response chooses between them.
struct AzForkRepository {
  std::optional<std::string> remote_url, ssh_url;
};
struct AzForkRef {
  AzForkRepository repository;
};
struct AzPrResponse {
  std::string title;
  AzIdentity created_by;
  std::string status;
  bool is_draft = false;
  std::string source_ref_name;
  AzRepository repository;
  std::optional<AzForkRef> fork_source;
};
struct AzExtension {
  std::string name;
};

using json::field;
constexpr json::Field<AzIdentity> kIdentityFields[] = {field<&AzIdentity::unique_name>("uniqueName").required()};
constexpr json::Field<AzProject> kProjectFields[] = {field<&AzProject::name>("name").required()};
// webUrl is not marked required, as fetch_pr can take host and organisation from the local remote
// instead.
constexpr json::Field<AzRepository> kRepositoryFields[] = {field<&AzRepository::name>("name").required(),
                                                           field<&AzRepository::project>("project").required(),
                                                           field<&AzRepository::web_url>("webUrl")};
constexpr json::Field<AzForkRepository> kForkRepositoryFields[] = {field<&AzForkRepository::remote_url>("remoteUrl"),
                                                                   field<&AzForkRepository::ssh_url>("sshUrl")};
constexpr json::Field<AzForkRef> kForkFields[] = {field<&AzForkRef::repository>("repository").required()};
// isDraft and forkSource are not marked required: without them the request counts as no draft and
// as not coming from a fork.
constexpr json::Field<AzPrResponse> kPrFields[] = {
    field<&AzPrResponse::title>("title").required(),
    field<&AzPrResponse::created_by>("createdBy").required(),
    field<&AzPrResponse::status>("status").required(),
    field<&AzPrResponse::is_draft>("isDraft"),
    field<&AzPrResponse::source_ref_name>("sourceRefName").required(),
    field<&AzPrResponse::repository>("repository").required(),
    field<&AzPrResponse::fork_source>("forkSource"),
};
constexpr json::Field<AzExtension> kExtensionFields[] = {field<&AzExtension::name>("name").required()};
QV_JSON_TABLE(AzIdentity, kIdentityFields, false)
QV_JSON_TABLE(AzProject, kProjectFields, false)
QV_JSON_TABLE(AzRepository, kRepositoryFields, false)
QV_JSON_TABLE(AzForkRepository, kForkRepositoryFields, false)
QV_JSON_TABLE(AzForkRef, kForkFields, false)
QV_JSON_TABLE(AzPrResponse, kPrFields, false)
QV_JSON_TABLE(AzExtension, kExtensionFields, false)

Result<PrResponse> read_response(std::string_view text) {
  QV_TRY(AzPrResponse pr, json::read_document<AzPrResponse>(text));
  PrResponse r;
  r.title = std::move(pr.title);
  r.created_by = std::move(pr.created_by.unique_name);
  r.status = std::move(pr.status);
  r.draft = pr.is_draft;
  r.source_ref = std::move(pr.source_ref_name);
  r.repo_name = std::move(pr.repository.name);
  r.project_name = std::move(pr.repository.project.name);
  r.web_url = std::move(pr.repository.web_url);
  // The presence of forkSource alone decides that this is a fork, whether or not an address came
  // with it.
  if (pr.fork_source) {
    r.fork = true;
    auto& fork = pr.fork_source->repository;
    // The SSH address wins over the HTTPS one; with neither, fork_url stays empty.
    r.fork_url = fork.ssh_url ? fork.ssh_url : fork.remote_url;
  }
  return r;
}

// Host and organisation of the repository's local Azure remote: the primary remote's
// resolved URL, else the first configured remote with Azure DevOps parts.
std::optional<std::pair<std::string, std::string>> local_azure_remote(const git::Repository& repo) {
  // A miss at any of these four steps falls through to the scan of the configured remotes below,
  // so a primary remote on another forge does not end the search.
  if (auto primary = git::primary_remote(repo))
    if (auto resolved = git::effective_remote_url(repo, *primary))
      if (auto parsed = git::url::parse_remote_url(*resolved))
        if (auto parts = git::url::azure_remote_parts(*parsed)) return std::make_pair(parts->host, parts->organization);
  return git::url::first_azure_remote(git::remotes(repo));
}

// The two address forms: a legacy host carries the organisation in its name.
std::string project_base(std::string_view host, std::string_view organization, std::string_view project) {
  // The host only selects the form. A legacy one is written into the address and the organisation
  // dropped, as the name already holds it; for another host the address is built on
  // azure_service_host() with the organisation as first segment, so an SSH host never ends up in a
  // web link.
  std::string p = git::url::encode_azure_segment(project);
  if (git::url::is_azure_legacy_host(host)) return fmt::format("https://{}/{}", host, p);
  return fmt::format("https://{}/{}/{}", git::url::azure_service_host(), git::url::encode_azure_segment(organization), p);
}

}  // namespace

std::string pr_web_url(std::string_view host, std::string_view organization, std::string_view project,
                       std::string_view repo, uint32_t number) {
  // Repository "tool" and number 7 append "/_git/tool/pullrequest/7" to the project's base; the
  // repository name is encoded here because project_base sees only the project.
  return fmt::format("{}/_git/{}/pullrequest/{}", project_base(host, organization, project),
                     git::url::encode_azure_segment(repo), number);
}

std::string pipeline_web_url(std::string_view host, std::string_view organization, std::string_view project,
                             uint32_t run_id) {
  // The run id goes in as the buildId query value; no repository is needed, as the address hangs
  // on the project.
  return fmt::format("{}/_build/results?buildId={}", project_base(host, organization, project), run_id);
}

std::optional<std::pair<std::string, std::string>> host_and_org_of_web_url(std::string_view address) {
  std::string_view rest;
  // The scheme is matched in lower case only, and other schemes give no result.
  if (address.starts_with("https://")) rest = address.substr(8);
  else if (address.starts_with("http://")) rest = address.substr(7);
  else return std::nullopt;
  size_t slash = rest.find('/');
  // A slash must follow the host, even for a legacy host whose path is not used afterwards.
  if (slash == std::string_view::npos) return std::nullopt;
  auto host = git::url::authority_host(rest.substr(0, slash));
  if (!host) return std::nullopt;
  if (git::url::is_azure_service_host(*host)) {
    std::string_view path = rest.substr(slash + 1);
    // Without a second slash the whole rest of the path is the organisation: "acme" and
    // "acme/web/_git/tool" both give "acme". An empty first segment gives no result.
    std::string_view org = path.substr(0, path.find('/'));
    if (org.empty()) return std::nullopt;
    return std::make_pair(*host, std::string(org));
  }
  if (git::url::is_azure_legacy_host(*host)) {
    // The organisation is what stands before the first dot of the host name; the full host is
    // returned beside it.
    std::string org = host->substr(0, host->find('.'));
    if (org.empty()) return std::nullopt;
    return std::make_pair(*host, org);
  }
  return std::nullopt;
}

bool extension_list(const std::filesystem::path& working_dir) {
  auto out = forge_tool("az")
                 .args({"extension", "list", "--output", "json"})
                 .current_dir(working_dir)
                 .env("AZURE_CORE_NO_COLOR", "true")
                 .run();
  // Doubt counts as installed: if the list can't be run or read, fetch_pr reports the original
  // failure instead of blaming the extension.
  if (!out || !out->status.success()) return true;
  auto extensions = json::read_document<std::vector<AzExtension>>(out->stdout_bytes);
  if (!extensions) return true;
  for (const auto& e : *extensions)
    if (e.name == "azure-devops") return true;
  return false;
}

bool account_show() {
  auto out = forge_tool("az").args({"account", "show"}).redact_output().run();
  // Only the exit status counts; a tool that can't be run gives false as well.
  return out && out->status.success();
}

// Runs the tool in the worktree root, checks its exit status before reading any JSON, and fills
// the record only once branch, host and organisation are known.
Result<RemoteRefInfo> fetch_pr(uint32_t number, const git::Repository& repo) {
  QV_TRY(auto root, repo.worktree_root());
  std::vector<std::string> args{"repos", "pr", "show", "--id", std::to_string(number), "--output", "json"};
  auto local = local_azure_remote(repo);
  // Without a local Azure remote --org is left out, and `az` has to find the organisation by
  // itself.
  if (local) {
    args.emplace_back("--org");
    args.push_back(git::url::web_base_url(local->first, local->second));
  }
  QV_TRY(auto out, run_forge_cli({"az", args, root, "AZURE_CORE_NO_COLOR", "true", kNotInstalled,
                                  "Failed to run az repos pr show"}));
  if (!out.status.success()) {
    // Asked only now, so a lookup that succeeds costs no second child process.
    if (!extension_list(root))
      return Error::msg("azure-devops extension not installed; run az extension add --name azure-devops");
    return forge_cli_error(RemoteRefType::Pr, fmt::format("az repos pr show failed for PR #{}", number), out,
                           std::nullopt);
  }
  auto parsed = read_response(out.stdout_bytes);
  if (!parsed) return azure_response_parse_error(std::move(parsed).error(), number);
  PrResponse& pr = *parsed;
  // The prefix is 11 characters long: "refs/heads/feature/x" gives "feature/x". A ref without it
  // is kept whole, and a bare "refs/heads/" gives the empty name refused below.
  std::string branch = pr.source_ref.starts_with("refs/heads/") ? pr.source_ref.substr(11) : pr.source_ref;
  if (branch.empty())
    return Error::msg(
        fmt::format("Azure DevOps PR #{} has empty branch name; the PR may be in an invalid state", number));
  // The reply's own address goes first, since the local remote may belong to another organisation
  // than the request.
  auto host_org = pr.web_url ? host_and_org_of_web_url(*pr.web_url) : std::nullopt;
  if (!host_org) host_org = local;
  if (!host_org)
    return Error::msg(fmt::format("Could not determine Azure DevOps org/host for PR #{}: response had no web_url and "
                                  "no local Azure remote is configured.",
                                  number));
  RemoteRefInfo info;
  // The address is built from the parts rather than taken from web_url, which is the repository's
  // address and not the request's.
  info.url = pr_web_url(host_org->first, host_org->second, pr.project_name, pr.repo_name, number);
  info.platform_data = platform::Azure{host_org->first, host_org->second, pr.project_name, pr.repo_name};
  info.title = std::move(pr.title);
  info.author = std::move(pr.created_by);
  info.state = std::move(pr.status);
  info.source_branch = std::move(branch);
  // Can be empty while is_cross_repo is true, when the fork came without an address.
  info.fork_push_url = pr.fork_url;
  info.number = number;
  info.is_draft = pr.draft;
  info.is_cross_repo = pr.fork;
  return info;
}

}  // namespace qv::remote_ref::azure
