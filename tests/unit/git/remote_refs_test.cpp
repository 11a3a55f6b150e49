// Remote refs: a remote's HEAD, ls-remote output, remote-tracking names, fetch refspecs,
// and the user part of URLs kept out of project identifiers.

#include <gtest/gtest.h>

#include "config/state_keys.hpp"
#include "git/remote_refs.hpp"
#include "git/url.hpp"

namespace {

using namespace qv::git;

TEST(RemoteRefs, BranchOfARemoteHead) {
  using qv::git::parse::branch_from_remote_head;
  const std::pair<const char*, const char*> found[] = {
      {"origin/main\n", "main"},          {" origin/develop\n", "develop"}, {"origin/feature/x", "feature/x"},
      {"main", "main"},                    {"originx/main", "originx/main"},
  };
  for (auto [output, branch] : found) EXPECT_EQ(branch_from_remote_head("origin", output).value(), branch) << output;
  for (const char* empty : {"origin/\n", "  \n", ""})
    EXPECT_EQ(branch_from_remote_head("origin", empty).error().message(), "Empty branch name from origin/HEAD")
        << empty;
}

TEST(RemoteRefs, BranchOfASymrefAnswer) {
  using qv::git::parse::branch_from_symref_output;
  const std::pair<const char*, const char*> found[] = {
      {"ref: refs/heads/main\tHEAD\nabc\tHEAD\n", "main"},
      {"ref: refs/heads/trunk\tHEAD\r\nabc\tHEAD\r\n", "trunk"},
      {"ref: refs/tags/x\tHEAD\nref: refs/heads/b\tHEAD", "b"},
      // A "ref: " line without a tab is no answer; a later one still counts.
      {"ref: refs/heads/notab\nref: refs/heads/real\tHEAD\n", "real"},
  };
  for (auto [output, branch] : found) EXPECT_EQ(branch_from_symref_output(output).value(), branch) << output;
  for (const char* none : {"abc\tHEAD\n", "ref: refs/tags/v1\tHEAD\n", "ref: refs/heads/main\n",
                           "ref: refs/heads/main", "REF: refs/heads/main\tHEAD\n", "ref:refs/heads/main\tHEAD\n", ""})
    EXPECT_EQ(branch_from_symref_output(none).error().message(), "Could not find symbolic ref in ls-remote output")
        << none;
}

TEST(RemoteRefs, SplitRemoteTrackingNames) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(split_remote_ref("origin/feature/x", {"origin", "origin/feature"}), (P{"origin/feature", "x"}));
  EXPECT_EQ(split_remote_ref("origin/feature/x", {}), (P{"origin", "feature/x"}));
  EXPECT_EQ(split_remote_ref("main", {"origin"}), std::nullopt);
}

TEST(RemoteRefs, RefspecsTrackARef) {
  using qv::git::repository::remotes::refspecs_track_ref;
  using Specs = std::vector<std::string>;
  const Specs all = {"+refs/heads/*:refs/remotes/origin/*"};
  struct Case {
    Specs specs;
    const char* ref;
    bool tracked;
  };
  const Case cases[] = {
      {all, "refs/heads/main", true},
      {all, "refs/heads/feature/x", true},
      {all, "refs/heads/", true},  // the "*" may stand for nothing
      {all, "refs/tags/v1", false},
      {{"+refs/heads/main:refs/remotes/origin/main"}, "refs/heads/main", true},
      {{"+refs/heads/main:refs/remotes/origin/main"}, "refs/heads/dev", false},
      {{"refs/heads/main:refs/remotes/origin/main"}, "refs/heads/mainx", false},
      {{"+refs/heads/*:refs/remotes/origin/*", "^refs/heads/wip/*"}, "refs/heads/wip/x", false},
      {{"^refs/heads/wip/*", "+refs/heads/*:refs/remotes/origin/*"}, "refs/heads/wip/x", false},
      {{"^refs/heads/wip/*", "+refs/heads/*:refs/remotes/origin/*"}, "refs/heads/main", true},
      {{"refs/heads/*:refs/tags/*"}, "refs/heads/main", false},
      {{"refs/heads/main"}, "refs/heads/main", false},
      {{}, "refs/heads/main", false},
      {{"refs/*/x*:refs/remotes/o/*"}, "refs/a/x*", true},
      {{"refs/*/x*:refs/remotes/o/*"}, "refs/a/xy", false},
      // The "+" is removed only from positive refspecs.
      {{"+refs/heads/*:refs/remotes/origin/*", "^+refs/heads/main"}, "refs/heads/main", true},
  };
  for (const auto& c : cases) EXPECT_EQ(refspecs_track_ref(c.specs, c.ref), c.tracked) << c.ref;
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
  using qv::config::parse_marker_key;
  EXPECT_EQ(parse_marker_key("quorvel.state.feature/x.marker"), "feature/x");
  EXPECT_EQ(parse_marker_key("quorvel.state.a.marker.marker"), "a.marker");
  EXPECT_EQ(parse_marker_key("quorvel.state.a.vars.marker"), "a.vars");
  EXPECT_EQ(parse_marker_key("quorvel.state..marker"), std::nullopt);
  EXPECT_EQ(parse_marker_key("quorvel.state.a.vars.k"), std::nullopt);
  EXPECT_EQ(parse_marker_key("other.state.a.marker"), std::nullopt);
}

}  // namespace
