// The local branches' upstream fields the library derives from the configuration, against the
// same fields as git's own `for-each-ref` prints them, on a table of real clones; and which
// configurations leave the fields to git.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/parse.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using qv::git::LocalBranch;
using qv::git::Repository;

namespace {

using Commands = std::vector<std::vector<std::string>>;

struct UpstreamCase {
  const char* name;
  Commands setup;        // git commands run in the clone
  bool git_answers;      // the configuration leaves the fields to git's own listing
};

// Branches t1 … tN, each tracking a local branch of its own.
Commands local_upstreams(int n) {
  Commands out;
  for (int i = 1; i <= n; ++i) {
    out.push_back({"branch", "l" + std::to_string(i)});
    out.push_back({"branch", "--track", "t" + std::to_string(i), "l" + std::to_string(i)});
  }
  return out;
}

// Branches r1 … rN, each tracking a remote-tracking branch of its own on origin.
Commands remote_upstreams(int n) {
  Commands out;
  for (int i = 1; i <= n; ++i) {
    std::string name = "r" + std::to_string(i);
    out.push_back({"update-ref", "refs/remotes/origin/" + name, "HEAD"});
    out.push_back({"branch", "--track", name, "origin/" + name});
  }
  return out;
}

// main tracks origin/main after the clone; `feature` and `old` exist on the remote.
const std::vector<UpstreamCase> kCases = {
    {"cloned branch tracks its remote branch", {{"branch", "plain"}}, false},
    {"gone upstream, remote without merge, merge without remote",
     {{"branch", "--track", "gone", "origin/old"},
      {"update-ref", "-d", "refs/remotes/origin/old"},
      {"branch", "only-remote"},
      {"config", "branch.only-remote.remote", "origin"},
      {"branch", "only-merge"},
      {"config", "branch.only-merge.merge", "refs/heads/feature"}},
     false},
    {"local upstream", {{"branch", "--track", "local", "main"}}, false},
    {"push remotes: the branch's, the default, the branch's remote",
     {{"remote", "add", "fork", "../origin"},
      {"branch", "--track", "pushed", "origin/feature"},
      {"config", "branch.pushed.pushRemote", "fork"},
      {"branch", "--track", "defaulted", "origin/feature"},
      {"config", "remote.pushDefault", "fork"}},
     false},
    {"custom refspec, several merge refs, a refspec that does not map",
     {{"remote", "add", "up", "../origin"},
      {"config", "--replace-all", "remote.up.fetch", "+refs/heads/*:refs/upstream/up/*"},
      {"update-ref", "refs/upstream/up/feature", "HEAD"},
      {"branch", "custom"},
      {"config", "branch.custom.remote", "up"},
      {"config", "branch.custom.merge", "refs/heads/feature"},
      {"config", "--add", "branch.custom.merge", "refs/heads/main"},
      {"branch", "unmapped"},
      {"config", "branch.unmapped.remote", "up"},
      {"config", "branch.unmapped.merge", "refs/tags/v1"}},
     false},
    {"names in a directory of the branch namespace",
     {{"branch", "nested/deep"},
      {"update-ref", "refs/remotes/origin/nested/deep", "HEAD"},
      {"config", "branch.nested/deep.remote", "origin"},
      {"config", "branch.nested/deep.merge", "refs/heads/nested/deep"}},
     false},
    // The short name "origin/main" also names this tag: git spells the upstream longer.
    {"upstream's short name also a tag", {{"tag", "origin/main"}}, true},
    // A remote-tracking ref named like a local upstream: ambiguous only when git is strict.
    {"strict ambiguity", {{"branch", "--track", "x-local", "main"}, {"update-ref", "refs/remotes/main", "HEAD"}}, true},
    {"lax ambiguity",
     {{"config", "core.warnAmbiguousRefs", "false"},
      {"branch", "--track", "x-local", "main"},
      {"update-ref", "refs/remotes/main", "HEAD"}},
     false},
    {"negative refspec", {{"config", "--add", "remote.origin.fetch", "^refs/heads/old"}}, true},
    {"per-worktree configuration", {{"config", "extensions.worktreeConfig", "true"}}, true},
    {"a few local upstreams", local_upstreams(3), false},
    // Listed by their directory rather than by name.
    {"many upstreams on one remote", remote_upstreams(12), false},
    // More names to check than one listing takes cheaply.
    {"many local upstreams", local_upstreams(30), true},
    {"merge ref given by a short name",
     {{"branch", "short-merge"}, {"config", "branch.short-merge.remote", "."}, {"config", "branch.short-merge.merge", "main"}},
     true},
};

class UpstreamFields : public ::testing::TestWithParam<UpstreamCase> {
 protected:
  void SetUp() override { sb.enter(); }
  qvtest::Sandbox sb;
};

std::vector<LocalBranch> by_name(std::vector<LocalBranch> list) {
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& b : list) b.committer_time = 0;
  return list;
}

std::string describe(const std::vector<LocalBranch>& list) {
  std::string s;
  for (const auto& b : list)
    s += b.name + " upstream=" + b.upstream.value_or("-") + " remote=" + b.upstream_remote.value_or("-") +
         " push=" + b.push_remote.value_or("-") + "\n";
  return s;
}

TEST_P(UpstreamFields, SameAsGitsOwnFields) {
  const UpstreamCase& c = GetParam();
  fs::path origin = sb.make_repo("origin");
  sb.git({"branch", "feature"}, origin);
  sb.git({"branch", "old"}, origin);
  fs::path clone = sb.root() / "clone";
  sb.git({"clone", "-q", origin.string(), clone.string()}, sb.root());
  for (const auto& command : c.setup) sb.git(command, clone);

  auto git_fields = sb.run({"git", "for-each-ref",
                            "--format=%(refname:lstrip=2)%00%(objectname)%000%00%(upstream:short)%00%(upstream:track)"
                            "%00%(push:remotename)%00%(upstream:remotename)",
                            "refs/heads/"},
                           clone);
  ASSERT_EQ(git_fields.exit_code, 0) << git_fields.err;
  auto expected = by_name(qv::git::parse::parse_local_branches(git_fields.out));

  qvtest::CountingGit git(sb);
  auto tips = qv::git::list_local_branch_tips(*Repository::at(clone));  // the local listing
  ASSERT_TRUE(tips) << tips.error().full_message();
  auto listed = git.take();
  auto undated_handle = Repository::at(clone);
  qv::git::skip_local_branch_dates(*undated_handle);
  auto undated = qv::git::list_local_branch_tips(*undated_handle);  // the refs the rules read in the one listing
  ASSERT_TRUE(undated) << undated.error().full_message();
  git.take();
  auto snapshot = qv::git::all_branches(*Repository::at(clone));  // both kinds at once
  ASSERT_TRUE(snapshot) << snapshot.error().full_message();
  git.take();

  EXPECT_EQ(describe(by_name(*tips)), describe(expected));
  EXPECT_EQ(describe(by_name(*undated)), describe(expected));
  EXPECT_EQ(describe(by_name(snapshot->local())), describe(expected));

  // Each branch by name, as a removal reads its target: the tip, git's name of the
  // upstream, and the upstream's tip.
  auto repo = Repository::at(clone);
  auto worktrees = qv::git::list_worktrees(*repo);
  ASSERT_TRUE(worktrees);
  for (const auto& b : expected) {
    auto named = qv::git::snapshot_of_named_branches(*repo, **worktrees, {b.name}, b.name);
    ASSERT_TRUE(named) << named.error().full_message();
    const auto* got = named->get(b.name);
    ASSERT_NE(got, nullptr) << b.name;
    EXPECT_EQ(got->commit_sha, b.commit_sha) << b.name;
    EXPECT_EQ(got->upstream, b.upstream) << b.name;
    if (b.upstream) {
      auto tip = sb.run({"git", "rev-parse", b.name + "@{upstream}"}, clone);
      EXPECT_EQ(named->commit_of(*b.upstream).value_or("") + "\n", tip.out) << b.name;
      EXPECT_EQ(got->upstream_remote, b.upstream_remote) << b.name;
    }
  }

  auto listings = std::count_if(listed.begin(), listed.end(),
                                [](const std::string& l) { return l.starts_with("for-each-ref"); });
  auto asks_git = std::any_of(listed.begin(), listed.end(),
                              [](const std::string& l) { return l.find("%(upstream:short)") != std::string::npos; });
  EXPECT_EQ(asks_git, c.git_answers) << qvtest::CountingGit::joined(listed);
  if (!c.git_answers) {  // the dated tips, and beside them the refs the upstreams depend on
    EXPECT_LE(listings, 2) << qvtest::CountingGit::joined(listed);
  }
}

INSTANTIATE_TEST_SUITE_P(Configurations, UpstreamFields, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<UpstreamCase>& info) {
                           std::string name;
                           for (char ch : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
