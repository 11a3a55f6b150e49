#pragma once
// Remote URLs: their forge coordinates (host, owner, repository) and forges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "forge/forge.hpp"

namespace qv::git {

// The forge of a host name as written (any case, with a port).
std::optional<forge::Kind> forge_kind_from_host(std::string_view host);

struct ParsedRemoteUrl {
  std::string host;  // as written; for git/http/https with a port, "host:port"
  std::string owner;  // namespace path, segments joined by "/"
  std::string repo;   // without a final ".git"
  std::optional<uint16_t> ssh_port;  // an ssh URL's port other than 22
  bool operator==(const ParsedRemoteUrl&) const = default;
};

struct AzureRemoteParts {
  std::string host;
  std::string organization;
  std::string project;
  bool operator==(const AzureRemoteParts&) const = default;
};

}  // namespace qv::git

namespace qv::git::url {

std::string normalize_host(std::string_view host);
std::optional<ParsedRemoteUrl> parse_remote_url(std::string_view url);
// The owner and repository name of a remote URL (every form `parse_remote_url` reads).
std::optional<std::pair<std::string, std::string>> parse_owner_repo(std::string_view url);
// Owner and repository from a URL path.
std::optional<std::pair<std::string, std::string>> split_owner_repo(std::string_view path);
std::optional<forge::Kind> forge_kind_of_url(std::string_view url);
std::optional<AzureRemoteParts> azure_remote_parts(const ParsedRemoteUrl& url);
// The URL without a `user[:password]@` part (of the authority, or before an scp-like ":").
std::string without_user_info(std::string_view url);
// The identifier of a URL that names no owner and repository: the text without its user
// part and without a final ".git".
std::string project_key_fallback(std::string_view url);
// The second form of the project identifier (host/owner/repo read from the text itself).
std::optional<std::string> alternate_project_identifier(std::string_view url);
bool host_in_domain(std::string_view host, std::string_view domain);
std::optional<std::string> authority_host(std::string_view authority);
bool is_valid_azure_org(std::string_view name);
// Every "%" followed by two hex digits as the byte they name; the result may not be UTF-8.
std::string percent_decode(std::string_view text);
// A name as a canonical percent-encoded path segment (not encoded twice).
std::string encode_azure_segment(std::string_view name);

}  // namespace qv::git::url

namespace qv::git::url {
// Two Azure DevOps names (project, repository) are the same once canonically
// percent-encoded, ASCII case ignored.
bool azure_segments_equal(std::string_view a, std::string_view b);
}  // namespace qv::git::url
