/*
 * Checks how a configured word or a remote's host name is turned into a kind of forge, and the
 * texts built from the same table. Lookups by word want the exact spelling, while hosts are tried
 * against known domains first and then searched for the words. The order of the table matters to
 * host lookups and to the listed texts.
 */
#include "forge/forge.hpp"

#include <gtest/gtest.h>

namespace {

using qv::forge::Kind;

TEST(ForgeTable, WordsAreExactAndAliasesCount) {
  struct Case {
    std::string_view word;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"github", Kind::GitHub},           {"gitlab", Kind::GitLab},          {"gitea", Kind::Gitea},
      {"azure-devops", Kind::AzureDevOps}, {"azuredevops", Kind::AzureDevOps}, {"GitHub", std::nullopt},
      {"", std::nullopt},                  {"forgejo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::forge::from_word(c.word), c.kind) << c.word;
  // Every entry's main word must lead back to that entry's own kind.
  for (const auto& f : qv::forge::kForges) EXPECT_EQ(qv::forge::from_word(f.word), f.kind);
}

// "gitlab-github.example" contains two words and gives GitHub, because that entry comes before
// GitLab in the table.
TEST(ForgeTable, HostsMatchDomainsBeforeWords) {
  struct Case {
    std::string_view host;
    std::optional<Kind> kind;
  };
  const Case cases[] = {
      {"dev.azure.com", Kind::AzureDevOps},
      {"org.visualstudio.com", Kind::AzureDevOps},
      {"github.visualstudio.com", Kind::AzureDevOps},  // the domain wins over the word
      {"notvisualstudio.com", std::nullopt},           // a domain matches whole labels only
      {"gitlab-github.example", Kind::GitHub},         // words are tried in table order
      {"git.gitea.io", Kind::Gitea},
      {"example.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::forge::from_host(c.host), c.kind) << c.host;
}

TEST(ForgeTable, TextsListEveryForge) {
  EXPECT_EQ(qv::forge::names_in_prose(), "GitHub, GitLab, Gitea, or Azure DevOps");
  EXPECT_EQ(qv::forge::quoted_words_in_prose(), "'github', 'gitlab', 'gitea', or 'azure-devops'");
  EXPECT_EQ(qv::forge::words_listed(), "github, gitlab, gitea, azure-devops");
  constexpr auto words = qv::forge::words_then("unknown");
  EXPECT_EQ(words.back(), "unknown");
  // Indexing by the enumerator works only while the table keeps the order of Kind, so the two must
  // be changed together. The extra word goes after all of them.
  EXPECT_EQ(words[static_cast<size_t>(Kind::AzureDevOps)], "azure-devops");
  EXPECT_EQ(qv::forge::merge_request_forge(), Kind::GitLab);
}

}  // namespace
