#pragma once
// The head branch of a resolved pull or merge request, qualified by the repository it
// comes from, as `qv switch` shows and uses it.

#include <optional>
#include <string>
#include <string_view>

#include "git/url.hpp"

namespace qv::remote_ref {

// The parts of a resolved request that the labels read.
struct RequestHead {
  git::ForgeKind forge = git::ForgeKind::GitHub;
  std::string head_branch;
  bool is_fork = false;
  std::optional<std::string> head_owner;     // GitHub and Gitea
  std::optional<std::string> head_repo_url;  // GitLab and Azure DevOps clone URL
};

// "{owner}:{branch}" for a fork (GitLab: "{namespace}:{branch}"), else the branch.
std::string head_label(const RequestHead& head);
// "{qualifier}/{branch}": owner (GitHub, Gitea, GitLab) or repository name (Azure DevOps).
std::optional<std::string> head_owner_branch(const RequestHead& head);
// "group/sub/repo.git" → "group/sub"; none with fewer than two parts.
std::optional<std::string> namespace_of_url_path(std::string_view path);

}  // namespace qv::remote_ref
