// Remote refs: a remote's HEAD, ls-remote output, remote-tracking names, fetch refspecs,
// and the user part of URLs kept out of project identifiers.

#include <gtest/gtest.h>

#include "config/state_keys.hpp"
#include "git/remote_refs.hpp"
#include "git/url.hpp"

namespace {

using namespace qv::git;

TEST(RemoteRefs, RemoteHeadAndSymref) {
  EXPECT_EQ(parse_remote_head_output(" origin/develop\n", "origin").value(), "develop");
  EXPECT_EQ(parse_remote_head_output("develop", "origin").value(), "develop");
  EXPECT_EQ(parse_remote_head_output("origin/\n", "origin").error().message(), "Empty branch name from origin/HEAD");
  EXPECT_EQ(parse_ls_remote_symref("ref: refs/heads/trunk\tHEAD\r\nabc\tHEAD\n").value(), "trunk");
  EXPECT_EQ(parse_ls_remote_symref("ref: refs/tags/x\tHEAD\nref: refs/heads/b\tHEAD\n").value(), "b");
  EXPECT_EQ(parse_ls_remote_symref("abc\tHEAD\n").error().message(), "Could not find symbolic ref in ls-remote output");
}

TEST(RemoteRefs, SplitAndRefspecs) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_remote_ref("origin/feature/x", {"origin", "origin/feature"}), (P{"origin/feature", "x"}));
  EXPECT_EQ(split_remote_ref("origin/feature/x", {}), (P{"origin", "feature/x"}));
  EXPECT_EQ(split_remote_ref("main", {"origin"}), std::nullopt);
  EXPECT_TRUE(refspec_fetches_branch({"+refs/heads/*:refs/remotes/origin/*"}, "feature"));
  EXPECT_TRUE(refspec_fetches_branch({"refs/heads/main:refs/remotes/origin/main"}, "main"));
  EXPECT_FALSE(refspec_fetches_branch({"refs/heads/main:refs/remotes/origin/main"}, "mainx"));
  EXPECT_FALSE(refspec_fetches_branch({"+refs/heads/*:refs/remotes/origin/*", "^refs/heads/wip-*"}, "wip-1"));
  EXPECT_FALSE(refspec_fetches_branch({"+refs/heads/*:refs/tags/*"}, "feature"));
}

TEST(RemoteRefs, UserPartNeverReachesAProjectKey) {
  EXPECT_EQ(url::without_user_info("https://u:secret@host/x"), "https://host/x");
  EXPECT_EQ(url::without_user_info("u@host:path"), "host:path");
  EXPECT_EQ(url::without_user_info("/srv/a@b/repo"), "/srv/a@b/repo");
  EXPECT_EQ(url::project_key_fallback("https://u:secret@host.git"), "https://host");
  EXPECT_EQ(url::alternate_project_identifier("https://u:secret@host"), "https://host");
}

TEST(StateKeys, SplitAtTheLastSeparator) {
  using P = std::pair<std::string, std::string>;
  using qv::config::parse_branch_key;
  using qv::config::parse_vars_key;
  EXPECT_EQ(parse_vars_key("quorvel.state.a.vars.b.vars.k"), (P{"a.vars.b", "k"}));
  EXPECT_EQ(parse_vars_key("quorvel.state.release.1.0.vars.env"), (P{"release.1.0", "env"}));
  EXPECT_EQ(parse_vars_key("quorvel.state.main.marker"), std::nullopt);
  EXPECT_EQ(parse_vars_key("other.state.a.vars.k"), std::nullopt);
  EXPECT_EQ(parse_branch_key("branch.feature/x.y.remote"), (P{"feature/x.y", "remote"}));
  EXPECT_EQ(parse_branch_key("branch.main"), std::nullopt);
}

}  // namespace
