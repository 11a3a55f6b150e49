// Request web addresses: recognising them, their host, and the repository they belong to.
#include <fmt/format.h>

#include <span>

#include "git/parse.hpp"
#include "remote_ref/remote_ref.hpp"
#include "utils/text.hpp"

namespace qv::remote_ref {

namespace {

// Pairs a path piece, matched exactly, with the word that RemoteRef::parse puts before the number.
struct Keyword {
  std::string_view piece;
  std::string_view word;
};
constexpr Keyword kKeywords[] = {{"pull", "pr"}, {"pulls", "pr"}, {"pullrequest", "pr"}, {"merge_requests", "mr"}};

// The host of an authority piece (after its last "@"), as written; none when it is empty.
std::optional<std::string> host_of_authority(std::string_view authority) {
  // The last "@" counts, so "a@b@host" still yields "host".
  size_t at = authority.rfind('@');
  std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // Normalising serves only as a test for emptiness here; the caller gets the unnormalised text.
  if (host.empty() || git::url::normalize_host(host).empty()) return std::nullopt;
  return std::string(host);
}

}  // namespace

std::optional<PrUrlParts> parse_pr_url(std::string_view input) {
  std::string_view text = utils::trim_unicode(input);
  size_t sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view scheme = text.substr(0, sep);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  PrUrlParts parts;
  for (auto piece : utils::split(rest, '/'))
    if (!piece.empty()) parts.segments.emplace_back(piece);
  // Five pieces are the least that can name a request: authority, owner, repository, keyword and
  // number.
  if (parts.segments.size() < 5) return std::nullopt;
  for (size_t i = 0; i + 1 < parts.segments.size(); ++i) {
    auto number = git::parse::parse_u32(parts.segments[i + 1]);
    // A keyword without a number after it is passed over, so a repository that is itself called
    // "pull" does not end the search: in h/o/pull/pull/5 the match is at index 3.
    if (!number) continue;
    for (const auto& k : kKeywords) {
      if (parts.segments[i] != k.piece) continue;
      parts.scheme = std::string(scheme);
      parts.word = std::string(k.word);
      parts.keyword_index = i;
      parts.number = *number;
      return parts;
    }
  }
  return std::nullopt;
}

std::optional<std::string> github_pr_url_host(std::string_view text) {
  auto parts = parse_pr_url(text);
  // Looks at the piece itself because word is "pr" for "pulls" and "pullrequest" as well.
  if (!parts || parts->segments[parts->keyword_index] != "pull") return std::nullopt;
  return host_of_authority(parts->segments[0]);
}

// Needs only a scheme and an authority, so it also accepts addresses that parse_pr_url refuses for
// lack of a keyword or number.
Result<std::string> host_from_pr_url(std::string_view address) {
  std::string_view rest;
  if (address.starts_with("https://")) rest = address.substr(8);
  else if (address.starts_with("http://")) rest = address.substr(7);
  else return Error::msg(fmt::format("Failed to parse host from PR URL: {}", utils::escape_for_display(address)));
  if (auto host = host_of_authority(rest.substr(0, rest.find_first_of("/?#")))) return *host;
  return Error::msg(fmt::format("Failed to parse host from PR URL: {}", utils::escape_for_display(address)));
}

// Expects the path pieces without the host. The layouts are org/project/_git/repo on the service
// host, v3/org/project/repo on its SSH host, and project/_git/repo on a legacy host, whose first
// label is the organization. With platform_is_azure, any other host is read like the service host.
std::optional<AzurePrParts> azure_parts_from_pr_url(std::string_view host, const std::vector<std::string>& pieces,
                                                    bool platform_is_azure) {
  auto org_project_repo = [&]() -> std::optional<AzurePrParts> {
    if (pieces.size() < 4 || pieces[2] != "_git") return std::nullopt;
    return AzurePrParts{pieces[0], pieces[1], pieces[3]};
  };
  if (git::url::is_azure_service_ssh_host(host)) {
    if (pieces.size() < 4 || pieces[0] != "v3") return std::nullopt;
    return AzurePrParts{pieces[1], pieces[2], pieces[3]};
  }
  if (git::url::is_azure_service_host(host)) return org_project_repo();
  if (git::url::is_azure_legacy_host(host)) {
    if (pieces.size() < 3 || pieces[1] != "_git") return std::nullopt;
    return AzurePrParts{std::string(host.substr(0, host.find('.'))), pieces[0], pieces[2]};
  }
  if (platform_is_azure) return org_project_repo();
  return std::nullopt;
}

std::optional<config::GitRepoInfo> repo_info_from_pr_url(std::string_view address, const std::optional<std::string>& platform) {
  auto parts = parse_pr_url(address);
  if (!parts) return std::nullopt;
  const auto& pieces = parts->segments;
  size_t k = parts->keyword_index;
  if (k == 0) return std::nullopt;
  // Leaves out the "-" piece that may stand before the keyword. For h/g/s/r/-/merge_requests/5, k
  // is 5 and m is 4, so the repository path is g/s/r.
  size_t m = pieces[k - 1] == "-" ? k - 1 : k;
  // Guarantees at least an owner and a repository between the authority and m, which the split
  // into owner and last piece below relies on.
  if (m < 3) return std::nullopt;
  auto host = host_of_authority(pieces[0]);
  if (!host) return std::nullopt;
  auto repo_path = std::span(pieces).subspan(1, m - 1);  // from the owner to the repository
  std::string web = fmt::format("{}://{}/{}", parts->scheme, *host, utils::join(repo_path, "/"));
  std::optional<forge::Kind> configured = platform ? forge::from_word(*platform) : std::nullopt;
  std::optional<forge::Kind> host_kind = git::forge_kind_from_host(*host);
  const std::string& keyword = pieces[k];
  std::optional<forge::Kind> provider = std::nullopt;
  if (keyword == "pull") {
    // "pull" alone does not prove the forge: without a configured platform or a known host the
    // provider stays none.
    if (configured == forge::Kind::GitHub || host_kind == forge::Kind::GitHub) provider = forge::Kind::GitHub;
  } else if (keyword == "pulls") {
    provider = forge::Kind::Gitea;
  } else if (keyword == "merge_requests") {
    provider = forge::Kind::GitLab;
  } else if (configured == forge::Kind::AzureDevOps || host_kind == forge::Kind::AzureDevOps) {
    // When the path fits no Azure layout, control falls through to the general result with no
    // provider.
    std::vector<std::string> path(pieces.begin() + 1, pieces.begin() + static_cast<ptrdiff_t>(m));
    if (auto azure = azure_parts_from_pr_url(*host, path, configured == forge::Kind::AzureDevOps))
      return git::GitRepoInfo{web, forge::Kind::AzureDevOps, *host, azure->organization, azure->repo, azure->project,
                         std::nullopt};
  }
  // Everything before the last piece is the owner, so g/s/r gives owner "g/s" and repository "r".
  std::string owner = utils::join(repo_path.first(repo_path.size() - 1), "/");
  return git::GitRepoInfo{web, provider, *host, std::move(owner), repo_path.back(), std::nullopt, std::nullopt};
}

}  // namespace qv::remote_ref
