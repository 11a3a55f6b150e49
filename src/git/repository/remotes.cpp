/*
 * Reads the remotes from the config snapshot and matches their URLs against repositories and
 * forges. The lookups build on `remotes` and `primary_remote` and parse the configured URL, while
 * `effective_remote_url` asks git for the URL after its `insteadOf` rewriting. Config callbacks
 * run under the snapshot's read lock, so they gather a result and leave further work until after.
 * Outside `primary_remote`, which returns an error, a failed read comes back as none, false or an
 * empty list.
 */
#include "git/git.hpp"
#include "git/parse.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "utils/text.hpp"
#include "git/repository/repository.hpp"
#include "git/remote_refs.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/url.hpp"

namespace qv::git {

namespace {
using utils::ascii_ieq;

// The name of a "remote.<name>.url" key, or none.
std::optional<std::string> remote_name_of_key(const std::string& key) {
  // `remote..url` has 11 characters and an empty name, and in `remote.url` the prefix and suffix
  // share the dot; the length test refuses both. `remote.origin.url` has 17, so the name is the 6
  // characters from position 7.
  if (key.size() <= 11 || !key.starts_with("remote.") || !key.ends_with(".url")) return std::nullopt;
  return key.substr(7, key.size() - 11);
}
}  // namespace

// Keeps the snapshot's order and takes the last value of a URL key that has several. A remote
// whose URL is blank is left out.
std::vector<std::pair<std::string, std::string>> remotes(const Repository& repo) {
  std::vector<std::pair<std::string, std::string>> out;
  (void)repo.with_config([&](const GitConfigSnapshot& snap) {
    for (const auto& [key, values] : snap.entries()) {
      auto name = remote_name_of_key(key);
      if (!name || values.empty()) continue;
      std::string url(utils::trim(values.back()));
      if (!url.empty()) out.emplace_back(std::move(*name), std::move(url));
    }
  });
  return out;
}

std::optional<std::string> remote_url(const Repository& repo, std::string_view name) {
  auto v = repo.config_value("remote." + std::string(name) + ".url");
  if (!v || !*v || (*v)->empty()) return std::nullopt;
  return **v;
}

// A `checkout.defaultRemote` that names no remote with a URL is passed over, and the first
// `remote.<name>.url` key in the snapshot decides. A config that cannot be loaded gives its own
// error, distinct from having no remotes.
Result<std::string> primary_remote(const Repository& repo) {
  QV_TRY(auto configured, repo.config_value("checkout.defaultRemote"));
  if (configured) {
    std::string name(utils::trim(*configured));
    if (!name.empty() && remote_url(repo, name)) return name;
  }
  std::optional<std::string> first;
  QV_TRY_VOID(repo.with_config([&](const GitConfigSnapshot& snap) {
    for (const auto& [key, values] : snap.entries())
      if (auto name = remote_name_of_key(key)) {
        first = std::move(name);
        return;
      }
  }));
  if (first) return *first;
  return Error::msg("No remotes configured");
}

std::optional<std::string> effective_remote_url(const Repository& repo, const std::string& remote) {
  // Memoized by remote name in the cells that copies of the handle share, so a known URL does not
  // start git again. The `--` keeps a name beginning with a dash from being read as an option.
  return repo.cache().remote_url_memo.get_or_insert_with(remote, [&]() -> std::optional<std::string> {
    auto out = repo.run_git({"remote", "get-url", "--", remote});
    if (!out) return std::nullopt;
    std::string url(utils::trim(*out));
    if (url.empty()) return std::nullopt;
    return url;
  });
}

std::optional<std::string> upstream_remote_url(const Repository& repo, const std::string& branch) {
  // Checked first, so a `branch.<name>.remote` setting left over from a deleted branch gives
  // nothing.
  auto local = local_branch_ref(repo, branch);
  if (!local || !*local) return std::nullopt;
  std::optional<std::string> remote = (*local)->upstream_remote;
  // git names no remote for an upstream set to a URL: the configured value tells.
  if (!remote)
    if (auto configured = repo.config_value("branch." + branch + ".remote"); configured && *configured)
      remote = **configured;
  if (!remote || remote->empty()) return std::nullopt;
  // A branch set to push to a URL names that URL in place of a remote.
  if (remote->find("://") != std::string::npos || remote->starts_with("git@")) return remote;
  return effective_remote_url(repo, *remote);
}

namespace {
// The first remote that matches wins, tested by its configured URL and then by the one git
// resolves. The resolved URL is fetched only when the configured one does not match, as that may
// start a git process.
template <class Match>
std::optional<std::string> search_remotes(const Repository& repo, Match&& match) {
  for (const auto& [name, url] : git::remotes(repo)) {
    if (auto parsed = url::parse_remote_url(url); parsed && match(*parsed)) return name;
    auto effective = git::effective_remote_url(repo, name);
    if (effective && *effective != url)
      if (auto parsed = url::parse_remote_url(*effective); parsed && match(*parsed)) return name;
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> find_remote_for_repo(const Repository& repo, const std::optional<std::string>& host, const std::string& owner,
                                                            const std::string& repository) {
  // Without a host, the same owner and repository match on any host.
  return search_remotes(repo, [&](const ParsedRemoteUrl& u) {
    return ascii_ieq(u.owner, owner) && ascii_ieq(u.repo, repository) && (!host || ascii_ieq(u.host, *host));
  });
}

std::optional<std::string> find_remote_for_azure_repo(const Repository& repo, const std::string& organization,
                                                                  const std::string& project,
                                                                  const std::string& repository) {
  return search_remotes(repo, [&](const ParsedRemoteUrl& u) {
    // A URL without Azure parts does not match. The host itself is not compared here.
    auto parts = url::azure_remote_parts(u);
    return parts && ascii_ieq(parts->organization, organization) &&
           url::azure_segments_equal(parts->project, project) && url::azure_segments_equal(u.repo, repository);
  });
}

// Prefers the primary remote when its host is of `kind`, then the first remote that is. Otherwise
// the primary remote's URL is still returned, so the result does not prove the forge: a host that
// `forge_kind_from_host` does not know can end up here.
std::optional<ParsedRemoteUrl> forge_remote_url_parts(const Repository& repo, forge::Kind kind) {
  auto primary_parsed = [&]() -> std::optional<ParsedRemoteUrl> {
    auto primary = primary_remote(repo);
    if (!primary) return std::nullopt;
    auto u = remote_url(repo, *primary);
    if (!u) return std::nullopt;
    return url::parse_remote_url(*u);
  };
  if (auto p = primary_parsed(); p && forge_kind_from_host(p->host) == kind) return p;
  for (const auto& [name, u] : remotes(repo))
    if (auto p = url::parse_remote_url(u); p && forge_kind_from_host(p->host) == kind) return p;
  return primary_parsed();
}

std::optional<std::string> find_remote_by_url(const Repository& repo, std::string_view url) {
  auto parsed = url::parse_remote_url(url);
  if (!parsed) return std::nullopt;
  return find_remote_for_repo(repo, parsed->host, parsed->owner, parsed->repo);
}

std::optional<std::pair<std::string, std::string>> split_remote_branch(const Repository& repo, std::string_view name) {
  // A remote's name may hold a slash, so cutting at the first one is not enough: with remotes
  // `team` and `team/x`, `team/x/fix` splits into `team/x` and `fix`.
  std::vector<std::string> names;
  for (auto& [remote, url] : remotes(repo)) names.push_back(remote);
  return split_remote_ref(name, names);
}

bool remote_fetches_branch(const Repository& repo, const std::string& remote, std::string_view branch) {
  bool fetched = false;
  (void)repo.with_config([&](const GitConfigSnapshot& snap) {
    // A remote without a fetch setting leaves the answer false.
    if (const auto* specs = snap.values(normalize_config_key("remote." + remote + ".fetch")))
      fetched = repository::remotes::refspecs_track_ref(*specs, "refs/heads/" + std::string(branch));
  });
  return fetched;
}

std::optional<std::string> branch_of_remote_ref(const Repository& repo, std::string_view name) {
  // Answers from the cached listing, so a name that is not listed gives none, even where
  // `split_remote_branch` could take it apart.
  auto table = detail::cached_remote_tips(repo);
  if (!table) return std::nullopt;
  for (const auto& b : **table)
    if (b.short_name == name) return b.branch;
  return std::nullopt;
}

std::optional<ParsedRemoteUrl> primary_remote_url_parts(const Repository& repo) {
  auto primary = primary_remote(repo);
  if (!primary) return std::nullopt;
  auto u = remote_url(repo, *primary);
  if (!u) return std::nullopt;
  return url::parse_remote_url(*u);
}

std::optional<RefType> detect_forge_platform(const Repository& repo) {
  auto primary = primary_remote(repo);
  if (!primary) return std::nullopt;
  // The resolved URL is used because a configured shorthand may show its real host only after git
  // rewrites it; `primary_remote_url_parts` stays with the configured one.
  auto u = effective_remote_url(repo, *primary);
  if (!u) return std::nullopt;
  auto parsed = url::parse_remote_url(*u);
  if (!parsed) return std::nullopt;
  auto kind = forge_kind_from_host(parsed->host);
  if (!kind) return std::nullopt;
  return forge::of(*kind).merge_requests ? RefType::Mr : RefType::Pr;
}

}  // namespace qv::git

namespace qv::git {

std::optional<GitRepoInfo> git_repo_info(const Repository& repo) {
  auto remote = primary_remote(repo);
  if (!remote) return std::nullopt;
  auto configured = remote_url(repo, *remote);
  if (!configured) return std::nullopt;
  auto parsed = url::parse_remote_url(*configured);
  if (!parsed) return std::nullopt;
  auto info = repo_info_from_remote_url(*parsed, forge_platform(repo));
  if (!info) return std::nullopt;
  // The parsed URL does not tell which remote it came from, so the name is filled in here.
  info->remote = *remote;
  return info;
}

}  // namespace qv::git
