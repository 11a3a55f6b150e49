// The tool's state in git config and the project identity, against real repositories.

#include <gtest/gtest.h>

#include <filesystem>

#include "config/state_keys.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"
#include "path/canonical.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::git::Repository;

namespace {

class ToolState : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = sb.make_repo();
  }
  Repository open() { return *Repository::at(repo); }
  std::string git_get(const std::string& key) {
    auto r = sb.run({"git", "config", "--get", key}, repo);
    return r.ok() ? std::string(qv::utils::trim(r.out)) : "<unset>";
  }
  qvtest::Sandbox sb;
  fs::path repo;
};

TEST_F(ToolState, BranchVariablesKeepBranchNamesAndSplitAtTheLastVars) {
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"quorvel.state.release.1.0.vars.Env", "prod"},
           {"quorvel.state.feature/x.vars.port", "8080"},
           {"quorvel.state.a.vars.b.vars.k", "deep"},
           {"quorvel.state.a+b.vars.k", "plus"},
           {"quorvel.state.aab.vars.k", "other"},
           {"quorvel.state.main.marker", R"({"marker":"🚧","set_at":0})"}})
    sb.git({"config", key, value}, repo);
  Repository r = open();
  qv::git::BranchState want = {{"a+b", {{"k", "plus"}}},
                                  {"a.vars.b", {{"k", "deep"}}},
                                  {"aab", {{"k", "other"}}},
                                  {"feature/x", {{"port", "8080"}}},
                                  {"release.1.0", {{"env", "prod"}}}};
  EXPECT_EQ(qv::git::all_branch_vars(r), want);
  EXPECT_EQ(qv::git::collect_branch_state(r, qv::config::parse_vars_key).value(), want);
  EXPECT_EQ(qv::git::branch_vars(r, "a+b"), (std::map<std::string, std::string>{{"k", "plus"}}));
  EXPECT_EQ(qv::git::branch_vars(r, "nothing"), (std::map<std::string, std::string>{}));
  EXPECT_TRUE(qv::git::config_get_regexp(r, "^nomatch\\.").value().empty());
  EXPECT_EQ(qv::git::branch_marker(r, "main")->marker, "🚧");
}

TEST_F(ToolState, HintsCountSaturateAndClear) {
  qvtest::CountingGit git(sb);
  Repository r = open();
  git.take();
  EXPECT_EQ(qv::git::clear_hints(r).value(), 0u);
  EXPECT_EQ(git.count(), 1u);  // the snapshot only: no removal ran
  ASSERT_TRUE(qv::git::record_hint_shown(r, "worktree-path"));
  ASSERT_TRUE(qv::git::record_hint_shown(r, "worktree-path"));
  EXPECT_EQ(qv::git::hint_count(r, "worktree-path"), 2u);  // read back without reloading
  EXPECT_EQ(git.count(), 0u);                     // written without git
  ASSERT_TRUE(r.set_config_value("quorvel.hints.shell-integration", "4294967295"));
  ASSERT_TRUE(qv::git::record_hint_shown(r, "shell-integration"));
  EXPECT_EQ(git_get("quorvel.hints.shell-integration"), "4294967295");
  ASSERT_TRUE(r.set_config_value("quorvel.hints.b", "lots"));
  EXPECT_TRUE(qv::git::has_shown_hint(r, "b"));
  ASSERT_TRUE(qv::git::record_hint_shown(r, "b"));
  EXPECT_EQ(git_get("quorvel.hints.b"), "1");
  EXPECT_EQ(qv::git::shown_hints(r), (std::vector<std::string>{"b", "shell-integration", "worktree-path"}));
  EXPECT_EQ(qv::git::clear_hints(r).value(), 3u);
  EXPECT_TRUE(qv::git::shown_hints(r).empty());
  EXPECT_EQ(git_get("quorvel.hints.b"), "<unset>");
}

TEST_F(ToolState, MarkersHistoryAndUnset) {
  sb.git({"config", "quorvel.state.topic.marker", "not json"}, repo);
  sb.git({"config", "quorvel.state.main.marker", R"({"marker":"x","set_at":3})"}, repo);
  Repository r = open();
  EXPECT_EQ(qv::git::branch_marker(r, "topic"), std::nullopt);
  qv::git::clear_branch_marker(r, "topic");  // unreadable markers are left alone
  EXPECT_EQ(git_get("quorvel.state.topic.marker"), "not json");
  qv::git::clear_branch_marker(r, "main");
  EXPECT_EQ(git_get("quorvel.state.main.marker"), "<unset>");
  EXPECT_EQ(qv::git::branch_marker(r, "main"), std::nullopt);

  EXPECT_EQ(r.unset_config_value("quorvel.nothing").value(), false);
  ASSERT_TRUE(qv::git::record_switch_history(r, "/some/where", std::string("topic")));
  EXPECT_EQ(git_get("quorvel.history"), "topic");
  ASSERT_TRUE(qv::git::record_switch_history(r, "/detached/one", std::nullopt));
  EXPECT_EQ(git_get("quorvel.history"), "<unset>");
  EXPECT_EQ(git_get("quorvel.history-path"), "/detached/one");
  EXPECT_EQ(r.config_value("quorvel.history").value(), std::nullopt);

  ASSERT_TRUE(r.set_config_value("quorvel.default-branch", "  trunk \t"));
  EXPECT_EQ(qv::git::stored_default_branch(r), "trunk");
  ASSERT_TRUE(r.set_config_value("quorvel.default-branch", " "));
  EXPECT_EQ(qv::git::stored_default_branch(r), std::nullopt);
}

TEST(ProjectIdentity, FromThePrimaryRemoteWithoutCredentialsElseTheRoot) {
  qvtest::Sandbox sb;
  sb.enter();
  struct Row {
    std::string url, identifier;
    std::optional<std::string> second;
  };
  const Row rows[] = {
      {"ssh://git@H:2222/team/project.git", "H:2222/team/project", std::nullopt},
      {"ssh://git@H:22/team/project.git", "H/team/project", std::nullopt},
      {"git@github.com:Owner/Repo.git", "github.com/Owner/Repo", std::nullopt},
      {"https://gitlab.example.com:8443/g/sub/r.git", "gitlab.example.com:8443/g/sub/r", std::nullopt},
      {"https://bot:s3cret@git.example.com/o/r.git", "git.example.com/o/r", std::nullopt},
      {"https://bot:s3cret@nopath.example.com", "https://nopath.example.com", std::nullopt},
  };
  int i = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    fs::path repo = sb.make_repo("r" + std::to_string(i++));
    sb.git({"remote", "add", "origin", row.url}, repo);
    auto id = Repository::at(repo)->project_identifier();
    ASSERT_TRUE(id) << id.error().full_message();
    EXPECT_EQ(id->identifier, row.identifier);
    EXPECT_EQ(id->alternative, row.second);
    EXPECT_EQ(id->identifier.find("s3cret"), std::string::npos);
  }
  fs::path plain = sb.make_repo("plain");
  EXPECT_EQ(Repository::at(plain)->project_identifier()->identifier, qv::path::canonicalize(plain)->string());
}

TEST(Remotes, PrimaryRemoteFetchesAndForgePlatform) {
  qvtest::Sandbox sb;
  sb.enter();
  fs::path repo = sb.make_repo();
  sb.git({"remote", "add", "upstream", "git@gitlab.example.com:g/r.git"}, repo);
  sb.git({"remote", "add", "origin", "https://github.com/o/r.git"}, repo);
  sb.git({"config", "checkout.defaultRemote", "nosuch"}, repo);
  Repository r = *Repository::at(repo);
  EXPECT_EQ(qv::git::primary_remote(r).value(), "upstream");
  EXPECT_EQ(qv::git::detect_forge_platform(r), qv::git::RefType::Mr);
  EXPECT_TRUE(qv::git::remote_fetches_branch(r, "origin", "feature"));
  EXPECT_FALSE(qv::git::remote_fetches_branch(r, "nosuch", "feature"));
  EXPECT_EQ(qv::git::find_remote_by_url(r, "git@GitHub.com:O/R.git"), "origin");
  EXPECT_EQ(qv::git::primary_remote_url_parts(r)->owner, "g");
}

}  // namespace

namespace {

// The same switch again writes nothing; a change writes only the key that changed.
TEST_F(ToolState, SwitchHistoryWritesOnlyChangedValues) {
  qvtest::CountingGit git(sb);
  Repository r = open();
  ASSERT_TRUE(qv::git::record_switch_history(r, "/some/where", std::string("topic"), true));
  git.take();
  ASSERT_TRUE(qv::git::record_switch_history(r, "/some/where", std::string("topic"), true));
  EXPECT_EQ(git.count(), 0u);
  ASSERT_TRUE(qv::git::record_switch_history(r, "/else/where", std::string("topic"), true));
  auto calls = git.take();
  ASSERT_EQ(calls.size(), 1u) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(calls[0], "config quorvel.history-path /else/where");
  ASSERT_TRUE(qv::git::record_switch_history(r, "/else/where", std::nullopt, true));
  ASSERT_TRUE(qv::git::record_switch_history(r, "/else/where", std::nullopt, true));
  EXPECT_EQ(git.count(), 1u);  // one removal, then nothing to remove
  EXPECT_EQ(git_get("quorvel.history"), "<unset>");
  // Another process's write is seen by a fresh handle, which then writes again.
  sb.git({"config", "quorvel.history-path", "/moved"}, repo);
  ASSERT_TRUE(qv::git::record_switch_history(open(), "/else/where", std::nullopt, true));
  EXPECT_EQ(git_get("quorvel.history-path"), "/else/where");
  // Without `unless_unchanged` (a command may have written since the read) both are written.
  Repository again = open();
  git.take();
  ASSERT_TRUE(qv::git::record_switch_history(again, "/else/where", std::string("topic")));
  ASSERT_TRUE(qv::git::record_switch_history(again, "/else/where", std::string("topic")));
  EXPECT_EQ(git.count(), 4u);
}

// The in-process branch-name check gives git's answer.
TEST_F(ToolState, BranchNameCheckAgreesWithGit) {
  sb.git({"switch", "-q", "-c", "previous"}, repo);
  sb.git({"switch", "-q", "main"}, repo);
  Repository r = open();
  for (std::string name : {"feature", "a/b", "HEAD", "a/HEAD", "HEAD/x", "@", "@a", "a@b", "@{-1}", "a@{u}", "-", "-a",
                           "a//b", "/a", "a/", "a.", "a.lock", "x.lock/y", ".a", "a/.b", "a..b", "a b", "a~b", "a^b",
                           "a:b", "a?b", "a*b", "a[b", "a\\b", "a{b", "é", "a\tb", "a\x7f" "b", "a\xff" "b", "",
                           "FETCH_HEAD", "refs/heads/x"}) {
    auto git = sb.run({"git", "check-ref-format", "--branch", name}, repo);
    bool git_accepts = git.ok() && qv::utils::trim(git.out) == name;  // not expanded to another name
    EXPECT_EQ(r.branch(name).validate_name().ok(), git_accepts) << "[" << name << "]";
  }
}

}  // namespace
