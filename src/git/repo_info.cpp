/*
 * Turns a parsed remote URL into a forge record or a web address, treating Azure DevOps paths
 * apart from the plain host/owner/repo form. The forge kind is settled first; an Azure kind then
 * tries `azure_remote_parts`, two raw path shapes and last the general form. Azure addresses come
 * from `azure_clone_url`, which encodes the path segments.
 */
#include "git/repo_info.hpp"

#include "utils/text.hpp"

namespace qv::git {

namespace {

GitRepoInfo azure_record(const ParsedRemoteUrl& u, std::string host, std::string organization, std::string project) {
  GitRepoInfo info;
  // The address is built before the moves below, which leave the three strings unusable.
  info.url = git::url::azure_clone_url(host, organization, project, u.repo);
  info.provider = forge::Kind::AzureDevOps;
  info.host = std::move(host);
  info.owner = std::move(organization);
  info.name = u.repo;
  info.project = std::move(project);
  return info;
}

std::optional<GitRepoInfo> general_record(const ParsedRemoteUrl& u, std::optional<forge::Kind> provider) {
  auto web = url::repo_web_url(u);
  if (!web) return std::nullopt;
  return GitRepoInfo{std::move(*web), provider, u.host, u.owner, u.repo, std::nullopt, std::nullopt};
}

}  // namespace

std::optional<GitRepoInfo> repo_info_from_remote_url(const ParsedRemoteUrl& u,
                                                     const std::optional<std::string>& platform) {
  std::optional<forge::Kind> configured = platform ? forge::from_word(*platform) : std::nullopt;
  std::optional<forge::Kind> host_kind = forge_kind_from_host(u.host);
  // The setting wins over the host; a word that names no forge counts as no setting.
  std::optional<forge::Kind> kind = configured ? configured : host_kind;
  if (kind != forge::Kind::AzureDevOps) return general_record(u, kind);
  if (auto parts = url::azure_remote_parts(u)) return azure_record(u, parts->host, parts->organization, parts->project);
  auto pieces = utils::split(u.owner, '/');
  // Owner "org/proj/_git" and owner "v3/org/proj" both give organization "org" and project "proj".
  if (pieces.size() >= 3) {
    if (pieces[2] == "_git") return azure_record(u, u.host, std::string(pieces[0]), std::string(pieces[1]));
    if (pieces[0] == "v3") return azure_record(u, u.host, std::string(pieces[1]), std::string(pieces[2]));
  }
  // The host alone says Azure DevOps but its path fits no form: no address can be built.
  if (host_kind == forge::Kind::AzureDevOps) return std::nullopt;
  // Only the setting said Azure DevOps and the path fits none of its forms, so the record carries
  // no provider.
  return general_record(u, std::nullopt);
}

}  // namespace qv::git

namespace qv::git::url {

std::optional<std::string> repo_web_url(const ParsedRemoteUrl& u) {
  if (forge_kind_from_host(u.host) == forge::Kind::AzureDevOps) {
    auto parts = azure_remote_parts(u);
    if (!parts) return std::nullopt;
    return git::url::azure_clone_url(parts->host, parts->organization, parts->project, u.repo);
  }
  return "https://" + u.host + "/" + u.owner + "/" + u.repo;
}

std::optional<std::pair<std::string, std::string>> first_azure_remote(
    const std::vector<std::pair<std::string, std::string>>& remotes) {
  for (const auto& [name, configured] : remotes) {
    auto parsed = parse_remote_url(configured);
    if (!parsed) continue;
    if (auto parts = azure_remote_parts(*parsed)) return std::make_pair(parts->host, parts->organization);
  }
  return std::nullopt;
}

std::string web_base_url(std::string_view host, std::string_view organization) {
  // A legacy host already names the organization, so the path leaves it out.
  if (is_azure_legacy_host(host)) return "https://" + std::string(host);
  return "https://" + std::string(azure_service_host()) + "/" + std::string(organization);
}

std::string azure_clone_url(std::string_view host, std::string_view organization, std::string_view project,
                            std::string_view repo) {
  std::string p = url::encode_azure_segment(project), r = url::encode_azure_segment(repo);
  if (url::is_azure_legacy_host(host)) return "https://" + std::string(host) + "/" + p + "/_git/" + r;
  return "https://" + std::string(host) + "/" + url::encode_azure_segment(organization) + "/" + p + "/_git/" + r;
}

}  // namespace qv::git::url
