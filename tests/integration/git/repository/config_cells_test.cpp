// The repository's configuration cells against real repositories: the user configuration
// from the start-up copy, the project file loaded once, failures retried, the bare
// repository's copy on its default branch, and the forge settings read from both.

#include <gtest/gtest.h>

#include <algorithm>

#include "config/loading/load.hpp"
#include "config/loading/overrides.hpp"
#include "git/ci_platform.hpp"
#include "git/repo_info.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/repository.hpp"
#include "path/base_directory.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using qv::git::Repository;

// Each test writes user or project TOML files around a temporary repository, opens a handle with
// Repository::at or Repository::current, and checks what the configuration readers return for it.
// A successful answer is kept by the handle, so a test that changes a file on disk opens a second
// handle to see the change, while a failed read leaves the same handle able to try again. The
// prewarm test goes through process-wide state instead: the base directory and
// PREWARMED_USER_CONFIG are both filled before its handle is opened.
class ConfigCells : public ::testing::Test {
 protected:
  void SetUp() override { sb.enter(); }
  qvtest::Sandbox sb;
};

TEST_F(ConfigCells, UserConfigFromThePrewarmCopy) {
  fs::path repo = sb.make_repo();
  qvtest::write_file(sb.user_config_path(), "worktree-path = \"first\"\n[projects.\"" + repo.string() +
                                                "\".merge]\nsquash = true\n");
  qv::path::set_base_directory(repo);
  qv::git::prewarm();
  ASSERT_TRUE(qv::config::PREWARMED_USER_CONFIG.is_set());
  // Rewritten after the prewarm but before the handle exists, so reading "first" below proves that
  // the handle takes the copy and not the file.
  qvtest::write_file(sb.user_config_path(), "worktree-path = \"second\"\n");
  auto r = Repository::current();
  ASSERT_TRUE(r);
  EXPECT_EQ(qv::git::user_config(*r).worktree_path, "first");  // never reloaded
  // The entry is keyed by the path as make_repo gave it, but a repository without remotes is
  // identified by its canonical path. Behind a symlinked temporary directory the two differ and
  // the entry would not match.
  if (fs::canonical(repo) == repo) {
    EXPECT_EQ(qv::git::resolved_project_settings(*r).merge.squash, true);
  }
}

TEST_F(ConfigCells, UserConfigLoadedOnFirstUseWithWarnings) {
  fs::path repo = sb.make_repo();
  qv::config::CONFIG_SET_OVERRIDES.set({"list.full = ["});
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  // Capturing starts after the open, because the overrides are parsed, and the warning written, on
  // the first user_config call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(qv::git::user_config(*r).list.full, std::nullopt);
  qv::git::user_config(*r);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Ignoring --config-set overrides: list.full = ["), std::string::npos) << err;
  // The second search starts one character past the first hit. With no hit at all, npos + 1 wraps
  // to 0 and this check would still pass, so it needs the one above.
  EXPECT_EQ(err.find("Ignoring", err.find("Ignoring") + 1), std::string::npos);  // once
}

TEST_F(ConfigCells, ProjectFileOnceAndFailuresRetried) {
  fs::path repo = sb.make_repo();
  auto r = Repository::at(repo);
  ASSERT_TRUE(r);
  // Two layers: the result tells whether reading worked, the optional inside it whether there is a
  // project file. A missing file is a success holding nullopt.
  auto none = qv::git::project_config(*r);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  qvtest::write_file(repo / ".config" / "qv.toml", "[forge]\nplatform = \"gitlab\"\n");
  EXPECT_EQ(*qv::git::project_config(*r), std::nullopt);  // the empty answer is kept

  auto fresh = Repository::at(repo);
  qvtest::write_file(repo / ".config" / "qv.toml", "[forge\n");
  auto failed = qv::git::project_config(*fresh);
  ASSERT_FALSE(failed);
  auto chain = failed.error().chain();
  // Both entries are indexed below, outermost message first, so a shorter chain has to stop the
  // test here.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], "Failed to load project config");
  EXPECT_EQ(chain[1], "Project config @ " + qv::path::format_path_for_display(fs::canonical(repo) / ".config" / "qv.toml") +
                          " failed to parse");
  testing::internal::CaptureStderr();
  qv::git::load_project_config_or_warn(*fresh);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("failed to parse"), std::string::npos) << err;
  // The handle that failed twice now finds a valid file, which shows that an error does not fill
  // the cell.
  qvtest::write_file(repo / ".config" / "qv.toml", "[ci]\nplatform = \"gitea\"\n");
  auto retried = qv::git::project_config(*fresh);
  ASSERT_TRUE(retried);
  ASSERT_TRUE(*retried);
  EXPECT_EQ(qv::git::forge_platform(*fresh), "gitea");  // [ci] still counts
}

TEST_F(ConfigCells, ForgeSettingsFromProjectThenUserEntries) {
  // User entries combine key by key: the "*" entry supplies the platform "github", and the entry
  // for this repository replaces only the hostname, so "any" becomes "mine".
  fs::path repo = sb.make_repo();
  std::string id = fs::canonical(repo).string();
  qvtest::write_file(sb.user_config_path(), "[projects.\"*\".forge]\nplatform = \"github\"\nhostname = \"any\"\n"
                                            "[projects.\"" + id + "\".forge]\nhostname = \"mine\"\n");
  auto r = Repository::at(repo);
  EXPECT_EQ(qv::git::forge_platform(*r), "github");
  EXPECT_EQ(qv::git::forge_hostname(*r), "mine");
  // With the project file present, both of its keys win over both user entries.
  qvtest::write_file(repo / ".config" / "qv.toml", "[forge]\nplatform = \"gitlab\"\nhostname = \"h\"\n");
  auto fresh = Repository::at(repo);
  EXPECT_EQ(qv::git::forge_platform(*fresh), "gitlab");
  EXPECT_EQ(qv::git::forge_hostname(*fresh), "h");
}

TEST_F(ConfigCells, ConfiguredForgeKindAndTheRepositorysForgeRecord) {
  fs::path repo = sb.make_repo();
  // The host name points to no known forge, so a kind can come only from the configuration.
  sb.git({"remote", "add", "origin", "git@git.example.com:team/app.git"}, repo);
  struct Case {
    std::optional<std::string> platform;
    std::optional<qv::forge::Kind> kind;
    std::optional<qv::forge::Kind> provider;
    bool warned;
  };
  // The case without a platform has to stay first: the loop writes the file only for cases that
  // have one and does not remove it, so a later such case would read the platform of the case
  // before it.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, false},
      {"gitea", qv::forge::Kind::Gitea, qv::forge::Kind::Gitea, false},
      {"azuredevops", qv::forge::Kind::AzureDevOps, std::nullopt, false},  // no Azure parts in the URL
      {"GitHub", std::nullopt, std::nullopt, true},  // platform words are exact
  };
  for (const auto& c : cases) {
    if (c.platform)
      qvtest::write_file(repo / ".config" / "qv.toml", "[forge]\nplatform = \"" + *c.platform + "\"\n");
    auto r = Repository::at(repo);
    testing::internal::CaptureStderr();
    EXPECT_EQ(qv::git::ci_platform::configured_forge_kind(*r), c.kind);
    EXPECT_EQ(qv::git::ci_platform::configured_forge_kind(*r), c.kind);  // once per repository
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Invalid CI platform '" + c.platform.value_or("") + "'") != std::string::npos, c.warned) << err;
    // Two calls ran inside one capture, so a single newline means one warning for both, and
    // nothing else printed.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.warned ? 1 : 0) << err;
    if (c.warned)
      EXPECT_NE(err.find("' (from `[forge]` in project config or a `[projects]` entry in user config). Expected "
                         "'github', 'gitlab', 'gitea', or 'azure-devops'."),
                std::string::npos)
          << err;

    auto info = qv::git::git_repo_info(*r);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->provider, c.provider);
    EXPECT_EQ(info->remote, "origin");
    EXPECT_EQ(info->owner, "team");
    EXPECT_EQ(info->name, "app");
  }
  fs::path bare = sb.make_repo("no-remote");
  EXPECT_EQ(qv::git::git_repo_info(*Repository::at(bare)), std::nullopt);
}

TEST_F(ConfigCells, ProjectConfigPathVariable) {
  fs::path repo = sb.make_repo();
  setenv("QUORVEL_PROJECT_CONFIG_PATH", (sb.root() / "missing.toml").c_str(), 1);
  auto r = Repository::at(repo);
  EXPECT_EQ(*qv::git::project_config(*r), std::nullopt);
  // A relative value is found under the top directory of the repository.
  setenv("QUORVEL_PROJECT_CONFIG_PATH", "conf/qv.toml", 1);
  qvtest::write_file(repo / "conf" / "qv.toml", "[list]\nurl = \"http://x\"\n");
  auto fresh = Repository::at(repo);
  ASSERT_TRUE(*qv::git::project_config(*fresh));
  EXPECT_EQ((*qv::git::project_config(*fresh))->list.url, "http://x");
}

TEST_F(ConfigCells, BareRepositoryReadsTheDefaultBranch) {
  // The file must be committed, since a bare clone carries commits and no working files.
  fs::path repo = sb.make_repo();
  qvtest::write_file(repo / ".config" / "qv.toml", "[forge]\nplatform = \"gitea\"\n");
  sb.git({"add", "."}, repo);
  sb.git({"commit", "-qm", "project config"}, repo);
  fs::path bare = sb.root() / "bare.git";
  sb.git({"clone", "-q", "--bare", repo.string(), bare.string()}, sb.root());
  sb.git({"config", "quorvel.default-branch", "main"}, bare);
  auto r = Repository::at(bare);
  ASSERT_TRUE(r);
  auto direct = qv::config::ProjectConfig::load(*r, false);
  ASSERT_TRUE(direct) << direct.error().full_message();
  ASSERT_TRUE(*direct);
  EXPECT_EQ((*direct)->forge.platform, "gitea");
  // The cell, asked from the bare directory itself, has no worktree top directory.
  EXPECT_EQ(*qv::git::project_config(*r), std::nullopt);
}

}  // namespace
