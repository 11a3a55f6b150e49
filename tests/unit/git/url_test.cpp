#include "git/url.hpp"

#include <gtest/gtest.h>

using namespace qv::git;
using namespace qv::git::url;

namespace {
ParsedRemoteUrl P(std::string h, std::string o, std::string r, std::optional<uint16_t> port = {}) {
  return ParsedRemoteUrl{std::move(h), std::move(o), std::move(r), port};
}
}  // namespace

TEST(GitUrl, ParsesRemoteForms) {
  struct Case {
    const char* url;
    std::optional<ParsedRemoteUrl> want;
  } cases[] = {
      {"git@H:O/R.git", P("H", "O", "R")},
      {"  ssh://git@H/O/R.git\n", P("H", "O", "R")},
      {"ssh://git@H:2222/O/R", P("H", "O", "R", 2222)},
      {"ssh://git@H:22/O/R", P("H", "O", "R")},
      {"https://H:8443/group/sub/project.git", P("H:8443", "group/sub", "project")},
      {"https://user@Host/Own/Repo", P("Host", "Own", "Repo")},
      {"https://H//O//R/", P("H", "O", "R")},
      {"https://H/O/R.GIT", P("H", "O", "R.GIT")},
      {"ssh://git@[::1]:2222/O/R", P("[::1]", "O", "R", 2222)},
      {"https://dev.azure.com/org/My%20Project/_git/repo", P("dev.azure.com", "org/My%20Project/_git", "repo")},
      {"git://H/O/R", P("H", "O", "R")},
      {"H:O/R", std::nullopt},
      {"file:///srv/repo.git", std::nullopt},
      {"/srv/repo.git", std::nullopt},
      {"https://H/onlyone", std::nullopt},
      {"https://H/O/.git", std::nullopt},
      {"ssh://git@[nothex]/O/R", std::nullopt},
      {"https://-H/O/R", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(parse_remote_url(c.url), c.want) << c.url;
}

TEST(GitUrl, NormalizeHostAndForgeKinds) {
  EXPECT_EQ(normalize_host("  GitHub.COM.:443 "), "github.com");
  EXPECT_EQ(normalize_host("host:"), "host:");
  EXPECT_EQ(normalize_host("[::1]:22"), "[::1]");
  EXPECT_EQ(forge_kind_from_host("dev.azure.com"), qv::forge::Kind::AzureDevOps);
  EXPECT_EQ(forge_kind_from_host("org.visualstudio.com"), qv::forge::Kind::AzureDevOps);
  EXPECT_EQ(forge_kind_from_host("ssh.dev.azure.com"), qv::forge::Kind::AzureDevOps);
  EXPECT_EQ(forge_kind_from_host("gitea.example.org"), qv::forge::Kind::Gitea);
  EXPECT_EQ(forge_kind_from_host("gitlab-github.example"), qv::forge::Kind::GitHub);
  EXPECT_EQ(forge_kind_from_host("GitLab.com"), qv::forge::Kind::GitLab);
  EXPECT_EQ(forge_kind_from_host("example.com"), std::nullopt);
  EXPECT_EQ(forge_kind_of_url("git@github.com:o/r"), qv::forge::Kind::GitHub);
  EXPECT_EQ(forge_kind_of_url("not a url"), std::nullopt);
  EXPECT_EQ(qv::forge::from_word("azuredevops"), qv::forge::Kind::AzureDevOps);
  EXPECT_EQ(qv::forge::from_word("GitHub"), std::nullopt);
  EXPECT_EQ(qv::forge::of(qv::forge::Kind::AzureDevOps).word, "azure-devops");
}

TEST(GitUrl, AzureParts) {
  auto svc = azure_remote_parts(*parse_remote_url("https://me@org.dev.azure.com/ORG/PROJ/_git/REPO"));
  EXPECT_EQ(svc, (AzureRemoteParts{"dev.azure.com", "ORG", "PROJ"}));
  auto legacy = azure_remote_parts(*parse_remote_url("https://acme.visualstudio.com/DefaultCollection/PROJ/_git/REPO"));
  EXPECT_EQ(legacy, (AzureRemoteParts{"acme.visualstudio.com", "acme", "PROJ"}));
  auto ssh = azure_remote_parts(*parse_remote_url("git@ssh.dev.azure.com:v3/ORG/PROJ/REPO"));
  EXPECT_EQ(ssh, (AzureRemoteParts{"dev.azure.com", "ORG", "PROJ"}));
  EXPECT_FALSE(azure_remote_parts(*parse_remote_url("git@ssh.dev.azure.com:v3/ORG/REPO")));
  auto vs = azure_remote_parts(*parse_remote_url("Acme@vs-ssh.visualstudio.com:v3/Acme/PROJ/REPO"));
  EXPECT_EQ(vs, (AzureRemoteParts{"acme.visualstudio.com", "Acme", "PROJ"}));
  EXPECT_FALSE(azure_remote_parts(*parse_remote_url("https://github.com/o/r")));
}

TEST(GitUrl, ComponentEqualityAndEncoding) {
  EXPECT_EQ(encode_azure_segment("My Project"), "My%20Project");
  EXPECT_EQ(encode_azure_segment("My%20Project"), "My%20Project");
  EXPECT_TRUE(qv::git::url::azure_segments_equal("My Project", "my%20project"));
  EXPECT_TRUE(qv::git::url::azure_segments_equal("a%2f", "A/"));
  EXPECT_FALSE(qv::git::url::azure_segments_equal("Über", "über"));
}

TEST(GitUrl, AlternateProjectIdentifier) {
  EXPECT_EQ(alternate_project_identifier("https://H/O/R.git"), "H/O/R");
  EXPECT_EQ(alternate_project_identifier("git@H:O/R"), "H/O/R");
  EXPECT_EQ(alternate_project_identifier("ssh://git@H:2222/O/R"), std::nullopt);
  EXPECT_EQ(alternate_project_identifier("ssh://git@H/O/R"), "H/O/R");
  EXPECT_EQ(alternate_project_identifier("/srv/repo.git"), "/srv/repo");
  EXPECT_EQ(alternate_project_identifier("https://User@GitHub.com/O/R"), "GitHub.com/O/R");
}
