// The CI machinery against real repositories: the list's read-ahead from the CI cache, the
// remote URL, API host and Azure DevOps context of a lookup, whether a head reached a remote,
// the forge command's environment and the tool probe, and the cache rules of
// `ci_status_for_branch` with a fake `gh`.

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "cache/kinds.hpp"
#include "commands/listing/ci_status/ci_status.hpp"
#include "commands/listing/ci_status/forge.hpp"
#include "commands/listing/collect/collect.hpp"
#include "git/repository/repository.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"
#include "utils/test_variables.hpp"

namespace {

namespace fs = std::filesystem;
namespace cache = qv::cache;
namespace ci = qv::commands::listing::ci_status;
using qv::commands::listing::collect::prefill_ci_from_cache;
using qv::commands::listing::model::CiCell;
using qv::commands::listing::model::ListItem;
using qv::git::Repository;

class CiMachinery : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    root = fs::canonical(sb.make_repo());
    repo = *Repository::at(root);
    head = git({"rev-parse", "HEAD"});
  }
  std::string git(const std::vector<std::string>& args) {
    std::string out = sb.git(args, root);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // A repository handle that sees configuration and branches written since the fixture
  // opened it.
  Repository reopened() {
    Repository r = *Repository::at(root);
    EXPECT_TRUE(r.reload_config_snapshot());
    return r;
  }
  uint64_t ttl() const { return cache::ci_cache_ttl_secs(root.string()); }
  static cache::PrStatus numbered(uint64_t number) {
    cache::PrStatus s;
    s.ci_status = cache::CiStatus::Passed;
    s.number = cache::PrRef{number, '#'};
    return s;
  }

  qvtest::Sandbox sb;
  fs::path root;
  std::optional<Repository> repo;
  std::string head;
};

TEST_F(CiMachinery, ReadAheadFromTheCache) {
  const uint64_t now = 1700000000;
  setenv("QUORVEL_TEST_EPOCH", std::to_string(now).c_str(), 1);
  qv::utils::reread_test_variables();
  const fs::path common = repo->git_common_dir();
  std::vector<ListItem> items;
  // Without the cache directory nothing is read.
  items.push_back(ListItem::local_branch("fresh", head));
  prefill_ci_from_cache(*repo, items);
  EXPECT_FALSE(items[0].ci.known());

  cache::PrStatus branch_status;  // a branch workflow: no number
  branch_status.ci_status = cache::CiStatus::Failed;
  cache::write_ci_status(common, {numbered(1), now - 1, head, "fresh"});
  cache::write_ci_status(common, {std::nullopt, now + 100, head, "none-fresh"});
  cache::write_ci_status(common, {numbered(2), now - ttl(), head, "expired"});
  cache::write_ci_status(common, {numbered(3), now, "other", "moved"});
  cache::write_ci_status(common, {branch_status, now - ttl(), head, "expired-branch"});
  cache::write_ci_status(common, {std::nullopt, now - ttl(), head, "expired-none"});
  cache::write_ci_status(common, {numbered(4), now, head, "origin/remote"});
  items.clear();
  for (const char* name : {"fresh", "none-fresh", "expired", "moved", "expired-branch", "expired-none", "missing"})
    items.push_back(ListItem::local_branch(name, head));
  items.push_back(ListItem::from_remote_branch("origin", "remote", head));
  prefill_ci_from_cache(*repo, items);

  auto cell = [&](size_t i) { return items[i].ci.value(); };
  ASSERT_TRUE(cell(0));
  EXPECT_EQ(*cell(0), (CiCell{numbered(1), false}));
  EXPECT_TRUE(items[1].ci.known());
  EXPECT_FALSE(items[1].ci.has_value());  // a fresh answer of none: no CI status
  ASSERT_TRUE(cell(2));
  EXPECT_EQ(*cell(2), (CiCell{numbered(2), true}));
  ASSERT_TRUE(cell(3));
  EXPECT_EQ(*cell(3), (CiCell{numbered(3), true}));
  for (size_t i : {4u, 5u, 6u}) EXPECT_FALSE(items[i].ci.known()) << i;
  ASSERT_TRUE(cell(7));
  EXPECT_EQ(*cell(7), (CiCell{numbered(4), false}));
}

TEST_F(CiMachinery, RemoteUrlHostAndHeadOnARemote) {
  const ci::CiBranch local{"topic", "topic", std::nullopt};
  EXPECT_EQ(ci::branch_remote_url(*repo, local), std::nullopt);  // no remotes at all

  git({"remote", "add", "origin", "https://github.com/team/app.git"});
  git({"remote", "add", "fork", "git@github.com:me/app.git"});
  git({"branch", "topic"});
  Repository r = reopened();
  EXPECT_EQ(ci::branch_remote_url(r, local), "https://github.com/team/app.git");  // the primary remote
  EXPECT_EQ(ci::branch_remote_url(r, {"fork/x", "x", std::string("fork")}), "git@github.com:me/app.git");

  git({"config", "branch.topic.remote", "fork"});
  git({"config", "branch.topic.merge", "refs/heads/topic"});
  EXPECT_EQ(ci::branch_remote_url(reopened(), local), "git@github.com:me/app.git");
  // An upstream that is a URL is taken as it is.
  git({"config", "branch.topic.remote", "git@gitea.example.com:me/app.git"});
  EXPECT_EQ(ci::branch_remote_url(reopened(), local), "git@gitea.example.com:me/app.git");

  r = reopened();
  EXPECT_EQ(ci::resolve_repo_info(r, std::string("git@gitlab.example.com:team/app.git")), "gitlab.example.com");
  EXPECT_EQ(ci::resolve_repo_info(r, std::string("not a url")), std::nullopt);
  EXPECT_EQ(ci::resolve_repo_info(r, std::nullopt), std::nullopt);
  qvtest::write_file(root / ".config" / "qv.toml", "[forge]\nhostname = \"ghe.example\"\n");
  r = reopened();
  EXPECT_EQ(ci::resolve_repo_info(r, std::string("https://github.com/team/app.git")), "ghe.example");
  EXPECT_EQ(ci::resolve_repo_info(r, std::nullopt), "ghe.example");

  // A remote-tracking branch is on its remote; a local head only when a remote-tracking
  // branch contains it.
  EXPECT_TRUE(ci::remote_branch_for_head({"origin/x", "x", std::string("origin")}, r, "0000"));
  EXPECT_FALSE(ci::remote_branch_for_head(local, r, head));
  git({"update-ref", "refs/remotes/origin/main", head});
  EXPECT_TRUE(ci::remote_branch_for_head(local, reopened(), head));
  EXPECT_FALSE(ci::remote_branch_for_head(local, reopened(), std::string(40, 'f')));
}

TEST_F(CiMachinery, AzureDevOpsContext) {
  git({"remote", "add", "origin", "https://github.com/team/app.git"});
  git({"remote", "add", "ado", "https://org@dev.azure.com/org/proj/_git/my%20repo"});
  Repository r = reopened();
  auto c = ci::azure_repo_context(r, {"main", "main", std::nullopt});
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (ci::AzureRepoContext{"dev.azure.com", "org", "proj", "my repo", "https://dev.azure.com/org"}));
  auto legacy = ci::azure_context_from_url("https://acme.visualstudio.com/DefaultCollection/proj/_git/repo");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->organization, "acme");
  EXPECT_EQ(legacy->project, "proj");
  EXPECT_EQ(legacy->org_url, "https://acme.visualstudio.com");
  auto ssh = ci::azure_context_from_url("git@ssh.dev.azure.com:v3/org/proj/repo");
  ASSERT_TRUE(ssh);
  EXPECT_EQ(ssh->repository, "repo");
  EXPECT_EQ(ci::azure_context_from_url("https://github.com/team/app.git"), std::nullopt);
  EXPECT_EQ(ci::azure_context_from_url("::"), std::nullopt);
  EXPECT_EQ(ci::azure_repo_context(reopened(), {"main", "main", std::string("origin")})->repository, "my repo");
}

TEST_F(CiMachinery, ForgeCommandAndToolProbe) {
  auto cmd = ci::forge_command("gh");
  EXPECT_EQ(cmd.get_program(), "gh");
  EXPECT_TRUE(cmd.get_args().empty());

  qvtest::FakeForge forge(sb);
  forge.reply("gh --version", "gh 2\n");
  // The forge tool runs here, without colour, prompts or a forced terminal.
  setenv("CLICOLOR_FORCE", "1", 1);
  setenv("GH_FORCE_TTY", "1", 1);
  ASSERT_TRUE(cmd.arg("--version").run());
  unsetenv("GH_FORCE_TTY");
  unsetenv("CLICOLOR_FORCE");
  auto seen = forge.take_forge_env();
  ASSERT_EQ(seen.size(), 1u);
  const std::string settings = " NO_COLOR=1 CLICOLOR=0 GH_PROMPT_DISABLED=1 CLICOLOR_FORCE=unset GH_FORCE_TTY=unset ";
  auto at = seen[0].find(settings);
  ASSERT_NE(at, std::string::npos) << seen[0];
  ASSERT_TRUE(seen[0].starts_with("gh PWD=")) << seen[0];
  EXPECT_TRUE(fs::equivalent(seen[0].substr(7, at - 7), fs::current_path())) << seen[0];

  forge.reply("glab --version", "", "broken", 3);
  EXPECT_TRUE(ci::tool_available("gh", {"--version"}));
  EXPECT_FALSE(ci::tool_available("glab", {"--version"}));
  forge.remove("tea");
  EXPECT_FALSE(ci::tool_available("tea", {"--version"}));
  forge.make_unstartable("az");
  EXPECT_FALSE(ci::tool_available("az", {"--version"}));
  setenv("CLICOLOR_FORCE", "1", 1);
  forge.take_forge_env();
  ci::tool_available("gh", {"--version"});  // a plain command: the parent's environment
  auto env = forge.take_forge_env();
  ASSERT_EQ(env.size(), 1u);
  EXPECT_NE(env[0].find("CLICOLOR_FORCE=1"), std::string::npos) << env[0];
}

TEST_F(CiMachinery, CacheRulesOfALookup) {
  setenv("QUORVEL_TEST_EPOCH", "1700000000", 1);
  qv::utils::reread_test_variables();
  git({"remote", "add", "origin", "https://github.com/team/app.git"});
  git({"update-ref", "refs/remotes/origin/main", head});
  git({"config", "branch.main.remote", "origin"});
  git({"config", "branch.main.merge", "refs/heads/main"});
  qvtest::FakeForge forge(sb);  // no replies: any lookup would fail and show
  Repository r = reopened();
  const ci::CiBranch main{"main", "main", std::nullopt};
  const fs::path common = r.git_common_dir();

  // Checked "in the future": age 0, fresh until the head moves; a cached none is an answer.
  cache::write_ci_status(common, {std::nullopt, 1700000500, head, "main"});
  EXPECT_EQ(ci::ci_status_for_branch(r, main, head), std::nullopt);
  EXPECT_TRUE(forge.take().empty());
  cache::write_ci_status(common, {numbered(3035), 1700000000, head, "main"});
  EXPECT_EQ(ci::ci_status_for_branch(r, main, head), numbered(3035));
  EXPECT_EQ(cache::read_max_pr_number(common), 3035u);  // raised by a fresh answer too
  EXPECT_TRUE(forge.take().empty());

  // Another head: looked up (the tool is missing here) and the none cached for this head.
  forge.remove("gh");
  EXPECT_EQ(ci::ci_status_for_branch(r, main, std::string(40, 'a')), std::nullopt);
  auto stored = cache::read_ci_status(common, "main");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, (cache::CachedCiStatus{std::nullopt, 1700000000, std::string(40, 'a'), "main"}));
}

}  // namespace
