/*
 * Checks how a request's head branch is named for display and for a local branch, and the URL
 * parsing both depend on. The qualifier kind decides whether the prefix comes from the owner
 * field, from the namespace in the head repository's URL, or from its repository name. When no
 * prefix can be found, the display label falls back to the bare branch, while the owner/branch
 * form yields nothing.
 */
#include "remote_ref/head_label.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qv::remote_ref;
using qv::git::url::parse_remote_url;

TEST(HeadLabel, ForksAreQualifiedByTheirRepository) {
  RequestHead gl{ForkQualifier::UrlNamespace, "fix", true, std::nullopt, "git@gitlab.com:group/sub/app.git"};
  EXPECT_EQ(head_label(gl), "group/sub:fix");
  gl.head_repo_url = "https://gitlab.com/group/app.git";
  EXPECT_EQ(head_label(gl), "group:fix");
  // A path with only a repository has no namespace, so the label stays unqualified.
  gl.head_repo_url = "https://gitlab.com/app.git";
  EXPECT_EQ(head_label(gl), "fix");
  gl.head_repo_url = "git";
  EXPECT_EQ(head_label(gl), "fix");
  gl.head_repo_url = std::nullopt;
  EXPECT_EQ(head_label(gl), "fix");

  RequestHead gh{ForkQualifier::Owner, "fix", true, "alice", std::nullopt};
  EXPECT_EQ(head_label(gh), "alice:fix");
  // The repository qualifier adds nothing to the label, though head_owner_branch does use it as a
  // prefix.
  RequestHead az{ForkQualifier::UrlRepository, "fix", true, std::nullopt, "https://dev.azure.com/org/proj/_git/app"};
  EXPECT_EQ(head_label(az), "fix");
  // With the fork flag false, the owner and URL are ignored for each qualifier kind.
  for (auto qualifier : {ForkQualifier::Owner, ForkQualifier::UrlNamespace, ForkQualifier::UrlRepository}) {
    RequestHead same{qualifier, "fix", false, "alice", "https://gitlab.com/group/app.git"};
    EXPECT_EQ(head_label(same), "fix");
  }
}

TEST(HeadLabel, OwnerBranch) {
  // The fork flag is false here and the owner is still prefixed: unlike head_label, this function
  // does not depend on it.
  EXPECT_EQ(head_owner_branch({ForkQualifier::Owner, "b", false, "bob", std::nullopt}), "bob/b");
  EXPECT_EQ(head_owner_branch({ForkQualifier::UrlNamespace, "b", true, std::nullopt, "git@gitlab.com:grp/sub/app.git"}), "grp/sub/b");
  EXPECT_EQ(head_owner_branch({ForkQualifier::UrlRepository, "b", true, std::nullopt, "https://host/org/app.git"}), "app/b");
  EXPECT_EQ(head_owner_branch({ForkQualifier::UrlNamespace, "b", true, std::nullopt, std::nullopt}), std::nullopt);
  EXPECT_EQ(head_owner_branch({ForkQualifier::UrlNamespace, "b", true, std::nullopt, "not a url"}), std::nullopt);
}

TEST(HeadLabel, NamespaceAndUrls) {
  EXPECT_EQ(namespace_of_url_path("group/sub/repo.git"), "group/sub");
  EXPECT_EQ(namespace_of_url_path("repo.git"), std::nullopt);
  auto ssh = parse_remote_url("ssh://git@example.com:2222/o/r.git");
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->host, "example.com");
  // An SSH port is kept apart from the host, and the default 22 is dropped; an HTTPS port stays
  // part of the host.
  EXPECT_EQ(ssh->ssh_port, 2222u);
  EXPECT_EQ(parse_remote_url("ssh://git@example.com:22/o/r.git")->ssh_port, std::nullopt);
  auto https = parse_remote_url("https://example.com:8443/o/r");
  ASSERT_TRUE(https);
  EXPECT_EQ(https->host, "example.com:8443");
  EXPECT_EQ(https->owner, "o");
  EXPECT_EQ(https->repo, "r");
}

}  // namespace
