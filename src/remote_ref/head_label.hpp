#pragma once
// The head branch of a resolved pull or merge request, qualified by the repository it
// comes from, as `qv switch` shows and uses it.

#include <optional>
#include <string>
#include <string_view>

#include <cstdint>

#include "git/url.hpp"

namespace qv::remote_ref {

// What names a fork's branch: the head repository's owner, the namespace of the fork's clone
// URL (its labels "{namespace}:{branch}"), or the repository name of that URL (its labels the
// bare branch).
enum class ForkQualifier : uint8_t { Owner, UrlNamespace, UrlRepository };

// The parts of a resolved request that the labels read.
struct RequestHead {
  ForkQualifier qualifier = ForkQualifier::Owner;
  std::string head_branch;
  bool is_fork = false;
  std::optional<std::string> head_owner;     // qualified by the owner
  std::optional<std::string> head_repo_url;  // the fork's clone URL, qualified by the URL
};

// "{owner}:{branch}" or "{namespace}:{branch}" for a fork, else the branch.
std::string head_label(const RequestHead& head);
// "{qualifier}/{branch}": the owner, the URL's owner or its repository name.
std::optional<std::string> head_owner_branch(const RequestHead& head);
// "group/sub/repo.git" → "group/sub"; none with fewer than two parts.
std::optional<std::string> namespace_of_url_path(std::string_view path);

}  // namespace qv::remote_ref
