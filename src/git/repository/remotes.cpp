#include "git/mod.hpp"
#include "git/parse.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/project_config.hpp"
#include "utils/text.hpp"
#include "git/repository/mod.hpp"
#include "git/remote_refs.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/url.hpp"

namespace qv::git {

namespace {
using utils::ascii_ieq;

// The name of a "remote.<name>.url" key, or none.
std::optional<std::string> remote_name_of_key(const std::string& key) {
  if (key.size() <= 11 || !key.starts_with("remote.") || !key.ends_with(".url")) return std::nullopt;
  return key.substr(7, key.size() - 11);
}
}  // namespace

std::vector<std::pair<std::string, std::string>> Repository::remotes() const {
  std::vector<std::pair<std::string, std::string>> out;
  (void)with_config([&](const GitConfigSnapshot& snap) {
    for (const auto& [key, values] : snap.entries()) {
      auto name = remote_name_of_key(key);
      if (!name || values.empty()) continue;
      std::string url(utils::trim(values.back()));
      if (!url.empty()) out.emplace_back(std::move(*name), std::move(url));
    }
  });
  return out;
}

std::optional<std::string> Repository::remote_url(std::string_view name) const {
  auto v = config_value("remote." + std::string(name) + ".url");
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  return **v;
}

Result<std::string> Repository::primary_remote() const {
  QV_TRY(auto configured, config_value("checkout.defaultRemote"));
  if (configured) {
    std::string name(utils::trim(*configured));
    if (!name.empty() && remote_url(name)) return name;
  }
  std::optional<std::string> first;
  QV_TRY_VOID(with_config([&](const GitConfigSnapshot& snap) {
    for (const auto& [key, values] : snap.entries())
      if (auto name = remote_name_of_key(key)) {
        first = std::move(name);
        return;
      }
  }));
  if (first) return *first;
  return Error::msg("No remotes configured");
}

std::optional<std::string> Repository::effective_remote_url(const std::string& remote) const {
  return cache_->remote_url_memo.get_or_insert_with(remote, [&]() -> std::optional<std::string> {
    auto out = run_git({"remote", "get-url", "--", remote});
    if (!out) return std::nullopt;
    std::string url(utils::trim(*out));
    if (url.empty()) return std::nullopt;
    return url;
  });
}

std::optional<std::string> Repository::upstream_remote_url(const std::string& branch) const {
  auto local = local_branch_ref(*this, branch);
  if (!local || !*local) return std::nullopt;
  std::optional<std::string> remote = (*local)->upstream_remote;
  // git names no remote for an upstream set to a URL: the configured value tells.
  if (!remote)
    if (auto configured = config_value("branch." + branch + ".remote"); configured && *configured)
      remote = **configured;
  if (!remote || remote->empty()) return std::nullopt;
  // A branch set to push to a URL names that URL in place of a remote.
  if (remote->find("://") != std::string::npos || remote->starts_with("git@")) return remote;
  return effective_remote_url(*remote);
}

namespace {
template <class Match>
std::optional<std::string> search_remotes(const Repository& repo, Match&& match) {
  for (const auto& [name, url] : repo.remotes()) {
    if (auto parsed = url::parse_remote_url(url); parsed && match(*parsed)) return name;
    auto effective = repo.effective_remote_url(name);
    if (effective && *effective != url)
      if (auto parsed = url::parse_remote_url(*effective); parsed && match(*parsed)) return name;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> Repository::find_remote_for_repo(const std::optional<std::string>& host, const std::string& owner,
                                                            const std::string& repository) const {
  return search_remotes(*this, [&](const ParsedRemoteUrl& u) {
    return ascii_ieq(u.owner, owner) && ascii_ieq(u.repo, repository) && (!host || ascii_ieq(u.host, *host));
  });
}

std::optional<std::string> Repository::find_remote_for_azure_repo(const std::string& organization,
                                                                  const std::string& project,
                                                                  const std::string& repository) const {
  return search_remotes(*this, [&](const ParsedRemoteUrl& u) {
    auto parts = url::azure_remote_parts(u);
    return parts && ascii_ieq(parts->organization, organization) &&
           url::azure_segments_equal(parts->project, project) && url::azure_segments_equal(u.repo, repository);
  });
}

std::optional<ParsedRemoteUrl> Repository::forge_remote_url_parts(ForgeKind kind) const {
  auto primary_parsed = [&]() -> std::optional<ParsedRemoteUrl> {
    auto primary = primary_remote();
    if (!primary) return std::nullopt;
    auto u = remote_url(*primary);
    if (!u) return std::nullopt;
    return url::parse_remote_url(*u);
  };
  if (auto p = primary_parsed(); p && forge_kind_from_host(p->host) == kind) return p;
  for (const auto& [name, u] : remotes())
    if (auto p = url::parse_remote_url(u); p && forge_kind_from_host(p->host) == kind) return p;
  return primary_parsed();
}

std::optional<std::string> Repository::find_remote_by_url(std::string_view url) const {
  auto parsed = url::parse_remote_url(url);
  if (!parsed) return std::nullopt;
  return find_remote_for_repo(parsed->host, parsed->owner, parsed->repo);
}

std::optional<std::pair<std::string, std::string>> Repository::split_remote_branch(std::string_view name) const {
  std::vector<std::string> names;
  for (auto& [remote, url] : remotes()) names.push_back(remote);
  return split_remote_ref(name, names);
}

bool Repository::remote_fetches_branch(const std::string& remote, std::string_view branch) const {
  bool fetched = false;
  (void)with_config([&](const GitConfigSnapshot& snap) {
    if (const auto* specs = snap.values(normalize_config_key("remote." + remote + ".fetch")))
      fetched = repository::remotes::refspecs_track_ref(*specs, "refs/heads/" + std::string(branch));
  });
  return fetched;
}

std::optional<std::string> Repository::branch_of_remote_ref(std::string_view name) const {
  auto table = detail::cached_remote_tips(*this);
  if (!table) return std::nullopt;
  for (const auto& b : **table)
    if (b.short_name == name) return b.branch;
  return std::nullopt;
}

std::optional<ParsedRemoteUrl> Repository::primary_remote_url_parts() const {
  auto primary = primary_remote();
  if (!primary) return std::nullopt;
  auto u = remote_url(*primary);
  if (!u) return std::nullopt;
  return url::parse_remote_url(*u);
}

std::optional<RefType> Repository::detect_forge_platform() const {
  auto primary = primary_remote();
  if (!primary) return std::nullopt;
  auto u = effective_remote_url(*primary);
  if (!u) return std::nullopt;
  auto parsed = url::parse_remote_url(*u);
  if (!parsed) return std::nullopt;
  auto kind = forge_kind_from_host(parsed->host);
  if (!kind) return std::nullopt;
  return *kind == ForgeKind::GitLab ? RefType::Mr : RefType::Pr;
}

}  // namespace qv::git

namespace qv::git {

std::optional<GitRepoInfo> Repository::git_repo_info() const {
  auto remote = primary_remote();
  if (!remote) return std::nullopt;
  auto configured = remote_url(*remote);
  if (!configured) return std::nullopt;
  auto parsed = url::parse_remote_url(*configured);
  if (!parsed) return std::nullopt;
  auto info = repo_info_from_remote_url(*parsed, forge_platform(*this));
  if (!info) return std::nullopt;
  info->remote = *remote;
  return info;
}

}  // namespace qv::git
