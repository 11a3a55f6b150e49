#pragma once
// The forges qv knows, one row each: the word configuration and the list output use, the
// name shown to the user, the command-line tool that speaks to it, whether its requests are
// merge requests (`mr:N`, "MR !N") or pull requests, and how a host name tells it. Every
// other place that tells forges apart asks this table.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qv::forge {

// In the order of the table below.
enum class Kind : uint8_t { GitHub, GitLab, Gitea, AzureDevOps };

struct Forge {
  Kind kind;
  std::string_view word;   // "github"
  std::string_view alias;  // another word configuration accepts, or empty
  std::string_view name;   // "GitHub"
  std::string_view tool;   // "gh"
  std::string_view login_command;
  bool merge_requests = false;
  bool login_per_host = true;  // the tool signs in to each host, not once for the service
  // A host naming the forge: one inside one of `domains`, else one holding `host_word`
  // (domains are tried for every forge before any word).
  std::string_view host_word;
  std::span<const std::string_view> domains;
};

// Azure DevOps' service host and the domain of its older per-organisation hosts.
inline constexpr std::string_view kAzureServiceHost = "dev.azure.com";
inline constexpr std::string_view kAzureLegacyDomain = "visualstudio.com";
inline constexpr std::string_view kAzureDomains[] = {kAzureServiceHost, kAzureLegacyDomain};

inline constexpr auto kForges = std::to_array<Forge>({
    {Kind::GitHub, "github", "", "GitHub", "gh", "gh auth login", false, true, "github", {}},
    {Kind::GitLab, "gitlab", "", "GitLab", "glab", "glab auth login", true, true, "gitlab", {}},
    {Kind::Gitea, "gitea", "", "Gitea", "tea", "tea login add", false, true, "gitea", {}},
    {Kind::AzureDevOps, "azure-devops", "azuredevops", "Azure DevOps", "az", "az login", false, false, "", kAzureDomains},
});

// Whether a table of the layers above (a forge's lookups) has one row per forge, its `kind`
// members in the order of Kind, so that a row is found by its kind.
template <class Rows>
constexpr bool one_row_per_kind(const Rows& rows) {
  size_t i = 0;
  for (const auto& row : rows)
    if (static_cast<size_t>(row.kind) != i++) return false;
  return i == kForges.size();
}
static_assert(one_row_per_kind(kForges));

constexpr const Forge& of(Kind kind) { return kForges[static_cast<size_t>(kind)]; }

// The words of every forge in table order, then `last` (the list output's "unknown").
constexpr std::array<std::string_view, kForges.size() + 1> words_then(std::string_view last) {
  std::array<std::string_view, kForges.size() + 1> words{};
  for (size_t i = 0; i < kForges.size(); ++i) words[i] = kForges[i].word;
  words[kForges.size()] = last;
  return words;
}

// A platform word of configuration (a forge's word or alias), compared exactly.
std::optional<Kind> from_word(std::string_view word);
// The forge of a host name already normalised (lower case, no port).
std::optional<Kind> from_host(std::string_view host);
// Whether a normalised host is `domain` or a name below it.
bool host_in_domain(std::string_view host, std::string_view domain);
// The forge whose requests are merge requests (`mr:N`).
Kind merge_request_forge();
// "GitHub, GitLab, Gitea, or Azure DevOps".
std::string names_in_prose();
// "'github', 'gitlab', 'gitea', or 'azure-devops'".
std::string quoted_words_in_prose();
// "github, gitlab, gitea, azure-devops".
std::string words_listed();

}  // namespace qv::forge
