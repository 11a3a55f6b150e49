// Single settings written in place, the lock that serialises writers, the approvals file
// and the approvals listing's JSON.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <thread>

#include "config/loading/lock.hpp"
#include "config/loading/mutation.hpp"
#include "config/loading/project_identity.hpp"
#include "config/records/approvals.hpp"
#include "config/config_errors.hpp"
#include "output/approvals_json.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv::config;

// Runs the configuration writers against real files in a sandbox and compares the bytes left on
// disk. A setter receives the target path, works from what that file holds, and updates both the
// file and the caller's object. The sandbox must be entered before a path is used, which SetUp
// ensures for every test built on this fixture. Reading an absent file gives "<missing>", so an
// unwritten file can't be confused with an empty one.
class Writes : public ::testing::Test {
 protected:
  void SetUp() override { sb.enter(); }
  fs::path file() const { return sb.root() / "cfg" / "config.toml"; }
  std::string text() const { return qvtest::read_file(file()).value_or("<missing>"); }
  qvtest::Sandbox sb;
};

// The lock sits beside its file and ends in ".toml.lock" whatever the original extension: "x.conf"
// gives "x.toml.lock", and a name without an extension gains both parts.
TEST(ConfigLock, LockFileNames) {
  EXPECT_EQ(lock_path_for("/d/config.toml"), fs::path("/d/config.toml.lock"));
  EXPECT_EQ(lock_path_for("/d/approvals.toml"), fs::path("/d/approvals.toml.lock"));
  EXPECT_EQ(lock_path_for("/d/team-user"), fs::path("/d/team-user.toml.lock"));
  EXPECT_EQ(lock_path_for("/d/x.conf"), fs::path("/d/x.toml.lock"));
}

TEST_F(Writes, CreatesDirectoryLockAndFile) {
  UserConfig c;
  // The "cfg" directory doesn't exist yet, so the setter has to create it before it can place the
  // lock or the file.
  ASSERT_TRUE(c.set_skip_shell_integration_prompt(file()));
  EXPECT_EQ(text(), "skip-shell-integration-prompt = true\n");
  // The lock file stays on disk after the write has finished.
  EXPECT_TRUE(fs::exists(sb.root() / "cfg" / "config.toml.lock"));
  EXPECT_TRUE(c.skip_shell_integration_prompt);
}

TEST_F(Writes, EditsKeepEveryUntouchedByte) {
  struct Row {
    std::string before;
    std::function<qv::Result<void>(UserConfig&, const fs::path&)> write;
    std::string after;
  };
  const std::string keep = "# my settings\n\nworktree-path = \"{{ repo }}\"  # trailing\n\n[list]\nfull = true\n";
  // Where a new key lands depends on the file's style. An inline `commit` table must grow inside
  // its braces, since TOML doesn't let a later header extend it. A new root key goes before
  // `[merge]`, because below that header it would belong to `merge`.
  const Row rows[] = {
      {keep, [](UserConfig& c, const fs::path& p) { return c.set_project_worktree_path("github.com/o/r", "../w", p); },
       keep + "\n[projects.\"github.com/o/r\"]\nworktree-path = \"../w\"\n"},
      {"[commit.generation]\ncommand = \"old\"  # the agent\ntemplate = \"t\"\n",
       [](UserConfig& c, const fs::path& p) { return c.set_commit_generation_command("new", p); },
       "[commit.generation]\ncommand = \"new\"  # the agent\ntemplate = \"t\"\n"},
      {"commit = { stage = \"all\" }\n",
       [](UserConfig& c, const fs::path& p) { return c.set_commit_generation_command("llm", p); },
       "commit = { stage = \"all\", generation = { command = \"llm\" } }\n"},
      {"list.full = true\n\n[merge]\nsquash = true\n",
       [](UserConfig& c, const fs::path& p) { return c.set_skip_commit_generation_prompt(p); },
       "list.full = true\nskip-commit-generation-prompt = true\n\n[merge]\nsquash = true\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before);
    qvtest::write_file(file(), row.before);
    // The object starts empty for each row, so the settings that survive can only come from the
    // file.
    UserConfig c;
    auto r = row.write(c, file());
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_EQ(text(), row.after);
  }
}

TEST_F(Writes, UnchangedValueWritesNothing) {
  qvtest::write_file(file(), "skip-shell-integration-prompt = true\n");
  struct stat before {};
  ::stat(file().c_str(), &before);
  UserConfig c;
  ASSERT_TRUE(c.set_skip_shell_integration_prompt(file()));
  struct stat after {};
  ::stat(file().c_str(), &after);
  // Swapping in a new file would give a different inode, so equal numbers show that the old file
  // is still in place.
  EXPECT_EQ(before.st_ino, after.st_ino);  // not replaced
}

TEST_F(Writes, RefusedFilesStayUnchanged) {
  // Three ways to be unusable: a string where a table belongs, broken syntax, and a project entry
  // that is a number.
  const std::string rows[] = {"commit = \"x\"\n", "[list\n", "[projects]\n\"github.com/o/r\" = 1\n"};
  for (const auto& before : rows) {
    SCOPED_TRACE(before);
    qvtest::write_file(file(), before);
    UserConfig c;
    auto r = c.set_project_worktree_path("github.com/o/r", "w", file());
    ASSERT_FALSE(r);
    EXPECT_EQ(text(), before);
    // The caller's value takes the setting even when the write fails (not for a file that
    // could not be read at all).
  }
  qvtest::write_file(file(), "commit = \"x\"\n");
  UserConfig c;
  auto r = c.set_commit_generation_command("llm", file());
  ASSERT_FALSE(r);
  // The typed error can be found inside the returned one, so callers can tell a configuration
  // problem apart without comparing message text.
  EXPECT_NE(r.error().find<qv::errors::ConfigError>(), nullptr);
  EXPECT_EQ(r.error().message(), "User config @ " + qv::path::format_path_for_display(file()) + " failed to parse");
}

TEST_F(Writes, ReadBackGuard) {
  EXPECT_TRUE(ensure_config_text_readable("a = 1\n"));
  auto bad = ensure_config_text_readable("a = \n");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("Refusing to write a config file qv could not read back: "));
  // An edit whose result would not read back as the expected configuration is refused.
  auto loaded = read_config_file(file());
  // The file was never created here, so reading a missing file counts as success and gives
  // something to edit.
  ASSERT_TRUE(loaded);
  UserConfig expected;
  expected.skip_commit_generation_prompt = true;
  // The edit sets the shell integration flag while the expected configuration has the commit
  // generation flag, so the two can't agree. The refusal names the key being edited.
  auto checked = write_config_file_checked(*loaded, ConfigEdit{{}, "skip-shell-integration-prompt", true}, expected);
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "Refusing to write a config file qv could not read back: skip-shell-integration-prompt");
}

TEST_F(Writes, ConcurrentWritersKeepBothSettings) {
  qvtest::write_file(file(), "# shared\n");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // Each thread starts from an empty object that knows only its own project. All eight entries
    // survive only if reading the file and writing it back happen under one lock; otherwise a late
    // writer would drop what another had just added.
    threads.emplace_back([this, i] {
      UserConfig c;
      EXPECT_TRUE(c.set_project_worktree_path("p" + std::to_string(i), "w", file()));
    });
  }
  for (auto& t : threads) t.join();
  auto back = UserConfig::from_text(text());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value().projects.size(), 8u);
  EXPECT_TRUE(text().starts_with("# shared\n"));
}

// Keeps approvals.toml in the same directory as config.toml. The legacy tests depend on this,
// because loading approvals can fall back to the user file next to it.
class ApprovalsStore : public Writes {
 protected:
  fs::path approvals() const { return sb.root() / "cfg" / "approvals.toml"; }
  std::string saved() const { return qvtest::read_file(approvals()).value_or("<missing>"); }
};

TEST_F(ApprovalsStore, ApproveSaveAndReadBack) {
  Approvals a;
  // The repeated "npm ci" is stored once, at its first position.
  ASSERT_TRUE(a.approve_commands("github.com/o/r", {"npm ci", "npm run dev", "npm ci"}, approvals()));
  ASSERT_TRUE(a.approve_commands("b/a/c", {"make"}, approvals()));
  // Projects are written in key order, not in order of approval: "b/a/c" comes first although it
  // was approved second.
  EXPECT_EQ(saved(),
            "[projects.\"b/a/c\"]\napproved-commands = [\n    \"make\",\n]\n\n"
            "[projects.\"github.com/o/r\"]\napproved-commands = [\n    \"npm ci\",\n    \"npm run dev\",\n]\n");
  auto back = Approvals::load_from(approvals());
  ASSERT_TRUE(back);
  EXPECT_TRUE(*back == a);
  struct stat before {};
  ::stat(approvals().c_str(), &before);
  ASSERT_TRUE(a.approve_commands("github.com/o/r", {"npm ci"}, approvals()));  // nothing new
  struct stat after {};
  ::stat(approvals().c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(ApprovalsStore, PatternIdentifierRefusedBeforeLocking) {
  Approvals a;
  auto r = a.approve_commands("github.com/*", {"x"}, approvals());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "Cannot save approvals for `github.com/*`: `*` in the identifier reads as a pattern, so the entry would "
            "apply to every repository it matches");
  // Even the directory is absent, so the identifier is checked before anything is created on disk.
  EXPECT_FALSE(fs::exists(approvals().parent_path()));
}

TEST_F(ApprovalsStore, RevokeStaleAndClear) {
  Approvals a;
  ASSERT_TRUE(a.approve_commands("id", {"one", "two"}, approvals()));
  ASSERT_TRUE(a.approve_commands("alt", {"three"}, approvals()));
  ASSERT_TRUE(a.approve_commands("other", {"four"}, approvals()));
  ProjectIdentity id{"id", "alt"};
  // A command is stale when it is approved but not in the list passed in. The identifier's entry
  // is read first, then the alternate's, giving "two" and then "three"; the entry "other" is not
  // consulted.
  EXPECT_EQ(a.stale_commands(id, {"one"}), (std::vector<std::string>{"two", "three"}));
  // An empty list means nothing is in use, so every approval under both forms is stale.
  EXPECT_EQ(a.stale_commands(id, {}), (std::vector<std::string>{"one", "two", "three"}));
  auto none = a.clear_stale(id, {"one", "two", "three"}, approvals());
  ASSERT_TRUE(none);
  // Finding nothing stale is a success with an empty list, not an error.
  EXPECT_TRUE(none->empty());
  auto removed = a.clear_stale(id, {"one"}, approvals());
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, (std::vector<std::string>{"two", "three"}));
  EXPECT_EQ(a.projects.count("alt"), 0u);  // emptied entries go
  ASSERT_TRUE(a.revoke_project(id, approvals()));
  // Revoking removes what remains under "id", and the unrelated "other" entry stays.
  EXPECT_EQ(a.projects.size(), 1u);
  ASSERT_TRUE(a.clear_all(approvals()));
  EXPECT_EQ(saved(), "");  // no project left: zero bytes
  // The zero-byte file loads as a store without projects and isn't treated as corrupt.
  auto empty = Approvals::load_from(approvals());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->projects.empty());
}

// Clearing when there is no approvals file succeeds without creating an empty one.
TEST_F(ApprovalsStore, ClearAllOnMissingFileWritesNothing) {
  Approvals a;
  ASSERT_TRUE(a.clear_all(approvals()));
  EXPECT_FALSE(fs::exists(approvals()));
}

TEST_F(ApprovalsStore, CorruptFileFailsEveryLoad) {
  // This is valid TOML of the wrong shape, so the failure comes from the type of `projects` and
  // not from the syntax.
  qvtest::write_file(approvals(), "projects = 1\n");
  auto r = Approvals::load_from(approvals());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Approvals @ " + qv::path::format_path_for_display(approvals()) + " failed to parse");
  Approvals a;
  // Approving also fails on the unreadable file, so the new command can't overwrite content that
  // was never understood.
  EXPECT_FALSE(a.approve_commands("x", {"y"}, approvals()));
  EXPECT_EQ(saved(), "projects = 1\n");
}

TEST_F(ApprovalsStore, LegacyEntriesAndTheirMigration) {
  qvtest::write_file(file(), "[projects.\"h/o/r\"]\napproved-commands = [\"npm ci\"]\n");
  // No approvals file exists yet, so the entries come from `approved-commands` in the user
  // configuration.
  auto legacy = Approvals::load_from(approvals());
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->projects.at("h/o/r").approved_commands, std::vector<std::string>{"npm ci"});
  EXPECT_FALSE(fs::exists(approvals()));  // reading writes nothing
  auto migrated = Approvals::migrate_from_config(file(), approvals());
  ASSERT_TRUE(migrated);
  // The returned path tells the caller that something was migrated and where it went.
  EXPECT_EQ(*migrated, approvals());
  EXPECT_EQ(saved(), "[projects.\"h/o/r\"]\napproved-commands = [\n    \"npm ci\",\n]\n");
  auto again = Approvals::migrate_from_config(file(), approvals());
  ASSERT_TRUE(again);
  // A second run has nothing to add and reports success without a path.
  EXPECT_EQ(*again, std::nullopt);
}

TEST_F(ApprovalsStore, MigrationMergesIntoAnExistingFile) {
  qvtest::write_file(file(), "[projects.a]\napproved-commands = [\"old\", \"shared\"]\n");
  qvtest::write_file(approvals(), "[projects.a]\napproved-commands = [\"shared\", \"new\"]\n");
  auto migrated = Approvals::migrate_from_config(file(), approvals());
  ASSERT_TRUE(migrated);
  auto back = Approvals::load_from(approvals());
  ASSERT_TRUE(back);
  // Existing approvals keep their order and the legacy ones follow. "shared" is in both files but
  // appears once, so only "old" is appended.
  EXPECT_EQ(back->projects.at("a").approved_commands, (std::vector<std::string>{"shared", "new", "old"}));
}

// A broken user file makes the load fail with an error naming that file, instead of passing for a
// store with no approvals.
TEST_F(ApprovalsStore, LegacyFallbackNeedsAValidUserFile) {
  qvtest::write_file(file(), "[projects\n");
  auto r = Approvals::load_from(approvals());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "User config @ " + qv::path::format_path_for_display(file()) + " failed to parse");
}

TEST(ApprovalsListing, Json) {
  using namespace qv::output::json;
  EXPECT_EQ(serialize(to_json(ApprovalsListing{})).value(),
            "{\n  \"state\": \"no_commands\",\n  \"commands\": [],\n  \"stale\": []\n}");
  // One unapproved command is enough to make the state "approval_required". The first command has
  // no name, and its JSON leaves the field out instead of writing null.
  ApprovalsListing listing{{{"post-start", std::nullopt, "npm ci", true}, {"alias", "dev", "npm run dev", false}},
                           {"old"}};
  EXPECT_EQ(serialize(to_json(listing)).value(),
            "{\n  \"state\": \"approval_required\",\n  \"commands\": [\n    {\n      \"phase\": \"post-start\",\n"
            "      \"template\": \"npm ci\",\n      \"approved\": true\n    },\n    {\n      \"phase\": \"alias\",\n"
            "      \"name\": \"dev\",\n      \"template\": \"npm run dev\",\n      \"approved\": false\n    }\n  ],\n"
            "  \"stale\": [\n    \"old\"\n  ]\n}");
  // This removes the unapproved alias. The stale "old" is still listed, yet the state becomes
  // "approved", so stale entries don't affect it.
  listing.commands.pop_back();
  EXPECT_EQ(listing.state(), "approved");
}

}  // namespace
