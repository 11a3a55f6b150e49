/*
 * Writes a request's head branch in two forms from one RequestHead: head_label with a colon,
 * head_owner_branch with a slash. The qualifier picks the field that names the fork. head_label
 * gives a string in each case, falling back to the bare branch when the URL has no usable
 * namespace, whereas head_owner_branch gives none when its qualifier cannot be found.
 */
#include "remote_ref/head_label.hpp"

#include <span>
#include <vector>

#include "utils/text.hpp"

namespace qv::remote_ref {

namespace {

std::string_view strip_git(std::string_view s) {
  if (s.size() >= 4 && s.substr(s.size() - 4) == ".git") s.remove_suffix(4);
  return s;
}

}  // namespace

std::optional<std::string> namespace_of_url_path(std::string_view path) {
  auto parts = utils::split(strip_git(path), '/');
  if (parts.size() < 2) return std::nullopt;
  return utils::join(std::span(parts).first(parts.size() - 1), "/");
}

namespace {
std::optional<std::string> url_namespace(const std::optional<std::string>& url) {
  if (!url || url->size() < 4) return std::nullopt;
  std::string_view u = *url;
  if (u.rfind("git@", 0) == 0) {
    // "git@host:group/sub/tool.git" has its path after the first colon, which gives "group/sub".
    size_t colon = u.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return namespace_of_url_path(u.substr(colon + 1));
  }
  for (std::string_view prefix : {"https://", "http://"}) {
    if (u.rfind(prefix, 0) == 0) {
      auto parts = utils::split(u.substr(prefix.size()), '/');
      return namespace_of_url_path(utils::join(std::span(parts).subspan(1), "/"));
    }
  }
  return std::nullopt;
}
}  // namespace

std::string head_label(const RequestHead& head) {
  if (!head.is_fork) return head.head_branch;
  switch (head.qualifier) {
    case ForkQualifier::Owner: return head.head_owner.value_or("") + ":" + head.head_branch;
    case ForkQualifier::UrlNamespace:
      if (auto ns = url_namespace(head.head_repo_url)) return *ns + ":" + head.head_branch;
      return head.head_branch;
    case ForkQualifier::UrlRepository: return head.head_branch;
  }
  return head.head_branch;
}

std::optional<std::string> head_owner_branch(const RequestHead& head) {
  // is_fork is not read here, so a branch of the same repository is qualified too when the owner
  // or URL is set.
  if (head.qualifier == ForkQualifier::Owner) {
    if (!head.head_owner) return std::nullopt;
    return *head.head_owner + "/" + head.head_branch;
  }
  if (!head.head_repo_url) return std::nullopt;
  auto parsed = git::url::parse_remote_url(*head.head_repo_url);
  if (!parsed) return std::nullopt;
  return (head.qualifier == ForkQualifier::UrlNamespace ? parsed->owner : parsed->repo) + "/" + head.head_branch;
}

}  // namespace qv::remote_ref
