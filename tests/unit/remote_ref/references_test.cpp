/*
 * Checks the path from user text or a remote URL to a repository record and a named request. Short
 * references and web addresses are parsed into a number and type, addresses are split into
 * segments, and the host, path shape and an optional platform word then decide the forge and the
 * repository fields. Further tests cover the reverse direction, building Azure DevOps addresses
 * and JSON from such records. The last ones check that RemoteRefInfo takes its forge, wording and
 * fork prefix from its platform data, and that bad source branch names are refused.
 */
#include <gtest/gtest.h>

#include "remote_ref/azure.hpp"
#include "remote_ref/remote_ref.hpp"
#include "utils/text.hpp"

using namespace qv::git;
using namespace qv::remote_ref;

namespace {

// Numbers are unsigned 32-bit with at most one leading plus: 4294967295 parses and 4294967296 does
// not. The prefix is case-sensitive and must open the text. In these cases a host is recorded only
// for /pull/ addresses, without the user part but with its port and letter case kept.
TEST(RemoteRef, ParsesPrAndMrReferences) {
  struct Case {
    const char* text;
    std::optional<RemoteRef> want;
  } cases[] = {
      {"pr:7", RemoteRef{7, RefType::Pr, std::nullopt}},
      {"pr:0007", RemoteRef{7, RefType::Pr, std::nullopt}},
      {"pr:+7", RemoteRef{7, RefType::Pr, std::nullopt}},
      {"pr:4294967295", RemoteRef{4294967295u, RefType::Pr, std::nullopt}},
      {"mr:12", RemoteRef{12, RefType::Mr, std::nullopt}},
      {"pr:", std::nullopt},
      {"pr:+", std::nullopt},
      {"pr:-7", std::nullopt},
      {"PR:7", std::nullopt},
      {"pr:7x", std::nullopt},
      {"pr: 12", std::nullopt},
      {"pr:4294967296", std::nullopt},
      {"pr:++7", std::nullopt},
      {"feature/pr:7", std::nullopt},
      {"https://github.com/o/r/pull/5", RemoteRef{5, RefType::Pr, "github.com"}},
      {"https://user@GHE.example:8443/o/r/pull/5/files", RemoteRef{5, RefType::Pr, "GHE.example:8443"}},
      {"https://gitea.example/o/r/pulls/5", RemoteRef{5, RefType::Pr, std::nullopt}},
      {"https://dev.azure.com/org/proj/_git/repo/pullrequest/5", RemoteRef{5, RefType::Pr, std::nullopt}},
      {"https://gitlab.example/group/sub/project/-/merge_requests/12", RemoteRef{12, RefType::Mr, std::nullopt}},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoteRef::parse(c.text), c.want) << c.text;
}

TEST(RemoteRef, DisplaysAndHeadRefs) {
  EXPECT_EQ(display_reference(RefType::Pr, 123), "PR #123");
  EXPECT_EQ(display_reference(RefType::Mr, 101), "MR !101");
  // The path leaves out the leading refs/, which the refspec message includes.
  EXPECT_EQ(head_ref_path(RefType::Pr, 123), "pull/123/head");
  EXPECT_EQ(fetch_refspec_message(RefType::Pr, 123), "refs/pull/123/head");
  EXPECT_EQ(fetch_refspec_message(RefType::Mr, 101), "refs/merge-requests/101/head");
}

TEST(PrUrl, RecognisesRequestAddresses) {
  auto p = parse_pr_url("https://H/O/R/pull/42");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->word, "pr");
  EXPECT_EQ(p->number, 42u);
  // The host counts as segment 0, so H, O, R put the keyword at index 3 and the number at index 4.
  EXPECT_EQ(p->keyword_index, 3u);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->segments, (std::vector<std::string>{"H", "O", "R", "pull", "42"}));

  struct Case {
    const char* text;
    std::optional<uint32_t> number;
  } cases[] = {
      {"  https://H/O/R/pull/3?tab=checks\n", 3},
      {"http://H/O/R/pull/3#x", 3},
      {"https://H//O/R//pull/+5", 5},
      {"https://H/group/sub/proj/-/merge_requests/7", 7},
      {"https://H/O/R/issues/3", std::nullopt},
      {"https://H/pull/3", std::nullopt},
      {"ftp://H/O/R/pull/3", std::nullopt},
      {"HTTPS://H/O/R/pull/3", std::nullopt},
      {"https://H/O/R/pull/-3", std::nullopt},
      {"https://H/O/R/pull/4294967296", std::nullopt},
      {"https://H/O/R/pull/3x", std::nullopt},
      {"H/O/R/pull/3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parts = parse_pr_url(c.text);
    // Only the number is compared, with a failed parse turned into an empty optional.
    EXPECT_EQ(parts ? std::optional<uint32_t>(parts->number) : std::nullopt, c.number) << c.text;
  }
}

TEST(PrUrl, Hosts) {
  EXPECT_EQ(github_pr_url_host("https://H/O/R/pull/42"), "H");
  // The plural form belongs to Gitea, so it gives no GitHub host.
  EXPECT_EQ(github_pr_url_host("https://H/O/R/pulls/42"), std::nullopt);
  // User information ends at the last @, so a@b is dropped and Host:1 remains.
  EXPECT_EQ(github_pr_url_host("https://a@b@Host:1/O/R/pull/1"), "Host:1");
  EXPECT_EQ(host_from_pr_url("https://user@H:8443/O/R/pull/1").value(), "H:8443");
  // Finding a host needs no request path; a question mark ends the host just as a slash does.
  EXPECT_EQ(host_from_pr_url("http://H?x").value(), "H");
  for (const char* bad : {"ssh://H/O/R/pull/1", "https:///O/R", "HTTPS://H/O", "https://user@/O"}) {
    auto host = host_from_pr_url(bad);
    ASSERT_FALSE(host) << bad;
    // The message repeats the input unchanged, including any user part.
    EXPECT_EQ(host.error().full_message(), std::string("Failed to parse host from PR URL: ") + bad);
  }
}

TEST(PrUrl, RepositoryRecords) {
  auto gh = repo_info_from_pr_url("https://github.com/O/R/pull/42", std::nullopt);
  ASSERT_TRUE(gh);
  // The fields run url, provider, host, owner, name, project, remote; the last two are empty for a
  // GitHub address.
  EXPECT_EQ(*gh, (GitRepoInfo{"https://github.com/O/R", qv::forge::Kind::GitHub, "github.com", "O", "R", {}, {}}));
  // /pull/ on an unknown host does not prove which forge it is, so the provider stays empty unless
  // the platform word supplies it.
  EXPECT_EQ(repo_info_from_pr_url("https://H/O/R/pull/42", std::nullopt)->provider, std::nullopt);
  EXPECT_EQ(repo_info_from_pr_url("https://H/O/R/pull/42", "github")->provider, qv::forge::Kind::GitHub);
  // The /pulls/ form is enough to identify Gitea without a platform word.
  EXPECT_EQ(repo_info_from_pr_url("https://H/O/R/pulls/3", std::nullopt)->provider, qv::forge::Kind::Gitea);
  // The last segment before the dash is the name and everything between the host and it is the
  // owner, so nested groups stay together as group/sub.
  EXPECT_EQ(*repo_info_from_pr_url("https://H/group/sub/proj/-/merge_requests/7", std::nullopt),
            (GitRepoInfo{"https://H/group/sub/proj", qv::forge::Kind::GitLab, "H", "group/sub", "proj", {}, {}}));
  EXPECT_EQ(*repo_info_from_pr_url("https://dev.azure.com/ORG/PROJ/_git/REPO/pullrequest/9", std::nullopt),
            (GitRepoInfo{"https://dev.azure.com/ORG/PROJ/_git/REPO", qv::forge::Kind::AzureDevOps, "dev.azure.com",
                         "ORG", "REPO", "PROJ", {}}));
  auto legacy = repo_info_from_pr_url("https://ORG.visualstudio.com/PROJ/_git/REPO/pullrequest/9", std::nullopt);
  ASSERT_TRUE(legacy);
  // On the older host form the organization comes from the first label of the host name, and the
  // path starts at the project.
  EXPECT_EQ(legacy->owner, "ORG");
  EXPECT_EQ(legacy->project, "PROJ");
  EXPECT_EQ(legacy->name, "REPO");
  // Another host counts as Azure DevOps only when the platform says so.
  EXPECT_EQ(repo_info_from_pr_url("https://H/ORG/PROJ/_git/REPO/pullrequest/9", std::nullopt)->provider,
            std::nullopt);
  EXPECT_EQ(repo_info_from_pr_url("https://H/ORG/PROJ/_git/REPO/pullrequest/9", "azure-devops")->project, "PROJ");
  // One segment before the dash cannot supply both an owner and a name.
  EXPECT_EQ(repo_info_from_pr_url("https://H/x/-/merge_requests/7", std::nullopt), std::nullopt);
  EXPECT_EQ(repo_info_from_pr_url("https://H/O/R/issues/3", std::nullopt), std::nullopt);
}

TEST(RepoInfo, FromRemoteUrls) {
  // value() throws on a URL that does not parse, so a mistyped input fails the test instead of
  // yielding an empty record.
  auto parse = [](const char* u) { return url::parse_remote_url(u).value(); };
  EXPECT_EQ(*repo_info_from_remote_url(parse("git@github.com:O/R.git"), std::nullopt),
            (GitRepoInfo{"https://github.com/O/R", qv::forge::Kind::GitHub, "github.com", "O", "R", {}, {}}));
  // The web URL keeps the port and the whole group path but loses the .git ending.
  EXPECT_EQ(repo_info_from_remote_url(parse("https://H:8443/g/s/p.git"), std::nullopt)->url, "https://H:8443/g/s/p");
  EXPECT_EQ(repo_info_from_remote_url(parse("https://H/O/R"), std::nullopt)->provider, std::nullopt);
  EXPECT_EQ(repo_info_from_remote_url(parse("https://H/O/R"), "gitlab")->provider, qv::forge::Kind::GitLab);
  // An unknown platform word is ignored here.
  EXPECT_EQ(repo_info_from_remote_url(parse("https://gitea.x/O/R"), "GitHub")->provider, qv::forge::Kind::Gitea);
  // The user part and the organization subdomain both go, leaving the service host dev.azure.com.
  // The project stays percent-encoded, so it can go back into an address unchanged.
  auto az = repo_info_from_remote_url(parse("https://me@org.dev.azure.com/ORG/My%20Proj/_git/REPO"), std::nullopt);
  ASSERT_TRUE(az);
  EXPECT_EQ(*az, (GitRepoInfo{"https://dev.azure.com/ORG/My%20Proj/_git/REPO", qv::forge::Kind::AzureDevOps,
                              "dev.azure.com", "ORG", "REPO", "My%20Proj", {}}));
  // The platform word makes an unrelated host count as Azure DevOps, and the URL keeps that host.
  auto configured = repo_info_from_remote_url(parse("https://H/ORG/PROJ/_git/REPO"), "azure-devops");
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->url, "https://H/ORG/PROJ/_git/REPO");
  EXPECT_EQ(configured->project, "PROJ");
  // The word alone is not enough: without a _git segment the path has no Azure shape and the
  // provider stays empty.
  EXPECT_EQ(repo_info_from_remote_url(parse("https://H/O/R"), "azure-devops")->provider, std::nullopt);
  // Absent optional fields are left out instead of written as null: there is no remote here, and
  // no project in the GitHub record below.
  EXPECT_EQ(to_json(*az).dump(),
            R"({"url":"https://dev.azure.com/ORG/My%20Proj/_git/REPO","provider":"azure-devops","host":"dev.azure.com",)"
            R"("owner":"ORG","name":"REPO","project":"My%20Proj"})");
  GitRepoInfo own = *repo_info_from_remote_url(parse("git@github.com:O/R.git"), std::nullopt);
  own.remote = "origin";
  EXPECT_EQ(to_json(own).dump(),
            R"({"url":"https://github.com/O/R","provider":"github","host":"github.com","owner":"O","name":"R","remote":"origin"})");
}

TEST(AzureAddresses, LegacyAndServiceHosts) {
  EXPECT_EQ(qv::git::url::azure_clone_url("dev.azure.com", "org", "My Project", "repo"),
            "https://dev.azure.com/org/My%20Project/_git/repo");
  // An existing %20 is not encoded a second time. The organization is already in this host name,
  // so the path leaves it out.
  EXPECT_EQ(qv::git::url::azure_clone_url("org.visualstudio.com", "org", "My%20Project", "repo"),
            "https://org.visualstudio.com/My%20Project/_git/repo");
  EXPECT_EQ(azure::pr_web_url("org.visualstudio.com", "org", "P", "R", 9),
            "https://org.visualstudio.com/P/_git/R/pullrequest/9");
  // Web addresses of other hosts use the service host.
  EXPECT_EQ(azure::pr_web_url("onprem.example", "org", "P Q", "R", 9),
            "https://dev.azure.com/org/P%20Q/_git/R/pullrequest/9");
  EXPECT_EQ(azure::pipeline_web_url("dev.azure.com", "org", "P", 77),
            "https://dev.azure.com/org/P/_build/results?buildId=77");
  // The older host form is matched without regard to case, but its spelling is kept in the result.
  EXPECT_EQ(url::web_base_url("Org.VisualStudio.com", "org"), "https://Org.VisualStudio.com");
  EXPECT_EQ(url::web_base_url("dev.azure.com", "org"), "https://dev.azure.com/org");
  // The GitHub remote is skipped, and the SSH host is turned into the web host, with the
  // organization taken from the segment after v3.
  EXPECT_EQ(url::first_azure_remote({{"origin", "git@github.com:o/r"},
                                     {"az", "git@ssh.dev.azure.com:v3/org/proj/repo"}}),
            std::make_pair(std::string("dev.azure.com"), std::string("org")));
  EXPECT_EQ(url::first_azure_remote({{"origin", "git@github.com:o/r"}}), std::nullopt);

  using azure::host_and_org_of_web_url;
  EXPECT_EQ(host_and_org_of_web_url("https://me@dev.azure.com/org/proj/_git/r"),
            std::make_pair(std::string("dev.azure.com"), std::string("org")));
  EXPECT_EQ(host_and_org_of_web_url("https://org.visualstudio.com/proj/_git/r"),
            std::make_pair(std::string("org.visualstudio.com"), std::string("org")));
  // In turn: an uppercase scheme, a non-web scheme, no organization, a foreign host, and an empty
  // organization segment.
  for (const char* none : {"HTTPS://dev.azure.com/org/p", "ssh://dev.azure.com/org", "https://dev.azure.com",
                           "https://example.com/org/p", "https://dev.azure.com//p"})
    EXPECT_EQ(host_and_org_of_web_url(none), std::nullopt) << none;
}

TEST(RemoteRefInfo, LabelsAndBranchCheck) {
  RemoteRefInfo info;
  // The head owner alice supplies the prefix below, not the team that owns the target repository.
  info.platform_data = qv::remote_ref::platform::GitHub{"github.com", "alice", "widgets", "team", "widgets"};
  info.source_branch = "feature/x";
  info.number = 5;
  EXPECT_EQ(info.source_label(), "feature/x");
  // Until this flag is set the label is the bare branch, even though the owners differ.
  info.is_cross_repo = true;
  EXPECT_EQ(info.source_label(), "alice:feature/x");
  EXPECT_EQ(info.prefixed_branch_name(), "alice/feature/x");
  EXPECT_TRUE(check_source_branch(info));
  // Git forbids two dots, spaces, tildes and control characters in ref names, and a leading dash
  // could be read as an option.
  for (const char* bad : {"-rf", "a..b", "x y", "a~1", "\x1b[31mred"}) {
    info.source_branch = bad;
    auto checked = check_source_branch(info);
    ASSERT_FALSE(checked) << bad;
    // The expected name is escaped, so a control byte such as ESC is never printed raw to a
    // terminal.
    EXPECT_EQ(checked.error().full_message(),
              "PR #5 has source branch \"" + qv::utils::escape_for_display(bad) + "\", which is not a valid branch name");
  }
  info.platform_data = qv::remote_ref::platform::GitLab{1, 2, "gitlab.com", "g", "p"};
  // source_branch still holds the last bad name from the loop, so the check fails and error() is
  // valid. The wording follows the platform data, now GitLab.
  EXPECT_EQ(check_source_branch(info).error().full_message().substr(0, 6), "MR !5 ");
}

TEST(RemoteRefInfo, EachForgesRecordNamesItsForgeAndItsForks) {
  struct Case {
    PlatformData data;
    qv::forge::Kind forge;
    RefType type;
    std::string fork_label;
    // The prefix for a local branch name, which can differ from the label: Azure shows plain fix
    // but prefixes app/.
    std::optional<std::string> prefixed;
  };
  const Case cases[] = {
      {qv::remote_ref::platform::GitHub{"github.com", "alice", "w", "team", "w"}, qv::forge::Kind::GitHub, RefType::Pr, "alice:fix",
       "alice/fix"},
      {qv::remote_ref::platform::Gitea{"bob", "w", "team", "w", "c"}, qv::forge::Kind::Gitea, RefType::Pr, "bob:fix", "bob/fix"},
      {qv::remote_ref::platform::GitLab{1, 2, "gitlab.com", "g", "p"}, qv::forge::Kind::GitLab, RefType::Mr, "grp/sub:fix",
       "grp/sub/fix"},
      {qv::remote_ref::platform::Azure{"dev.azure.com", "org", "proj", "app"}, qv::forge::Kind::AzureDevOps, RefType::Pr, "fix",
       "app/fix"},
  };
  for (const auto& c : cases) {
    RemoteRefInfo info;
    info.platform_data = c.data;
    info.source_branch = "fix";
    info.is_cross_repo = true;
    // GitHub and Gitea get the same push URL as GitLab, yet must take the owner from their own
    // record; grp/sub in their labels would mean the URL was used instead.
    info.fork_push_url = c.forge == qv::forge::Kind::AzureDevOps ? "https://dev.azure.com/org/proj/_git/app"
                                                                 : "git@gitlab.com:grp/sub/app.git";
    EXPECT_EQ(info.forge(), c.forge) << c.fork_label;
    EXPECT_EQ(info.ref_type(), c.type) << c.fork_label;
    EXPECT_EQ(info.source_label(), c.fork_label);
    EXPECT_EQ(info.prefixed_branch_name(), c.prefixed) << c.fork_label;
  }
}

}  // namespace
