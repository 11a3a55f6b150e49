// `qv step copy-ignored` through the built program: selection, copy, summary, JSON, the
// informational endings and the destination guard.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using nlohmann::json;

using qvtest::contains;

// The document's keys in the order printed.
std::vector<std::string> keys_of(const std::string& text) {
  std::vector<std::string> keys;
  auto doc = nlohmann::ordered_json::parse(text);
  for (auto& [k, v] : doc.items()) keys.push_back(k);
  return keys;
}

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(p, ec));
}

class CopyIgnoredTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    sb.set_env("QUORVEL_TEST_REFLINK", "0");  // the same note on every file system
    repo = sb.make_repo();
    qvtest::write_file(repo / ".gitignore", "node_modules/\n.env\nbuild/*.o\nconfig/\nnested/\nbig.bin\nempty.dat\n");
    sb.git({"add", ".gitignore"}, repo);
    sb.git({"commit", "-q", "-m", "ignore"}, repo);
    qvtest::write_file(repo / "node_modules/pkg/index.js", "index\n");
    qvtest::write_file(repo / "node_modules/pkg/lib/deep.js", "deep\n");
    fs::create_symlink("pkg/index.js", repo / "node_modules/link-in");
    outside = sb.root() / "outside";
    qvtest::write_file(outside / "secret", "secret\n");
    fs::create_symlink(outside / "secret", repo / "node_modules/link-out");
    qvtest::write_file(repo / ".env", "TOKEN=1\n");
    qvtest::write_file(repo / "build/a.o", "object\n");
    qvtest::write_file(repo / "build/main.c", "int main;\n");  // untracked, not ignored
    qvtest::write_file(repo / "config/local.env", "LOCAL=1\n");
    qvtest::write_file(repo / "config/other", "other\n");
    qvtest::write_file(repo / "big.bin", std::string(2 * 1024 * 1024, 'b'));
    qvtest::write_file(repo / "empty.dat", "");
    // A worktree inside the primary one, in an ignored directory.
    sb.git({"worktree", "add", "-q", "-b", "nested", (repo / "nested/wt").string()}, repo);
    feature = sb.root() / "repo.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", feature.string()}, repo);
  }

  json dry_run_entries(const std::string& include) {
    qvtest::write_file(repo / ".worktreeinclude", include);
    auto r = sb.qv({"step", "copy-ignored", "--dry-run", "--format", "json"}, feature);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::parse(r.out)["entries"];
  }

  qvtest::Sandbox sb;
  fs::path repo, feature, outside;
};

TEST_F(CopyIgnoredTest, CopiesIgnoredEntriesFromThePrimaryWorktree) {
  auto r = sb.qv({"step", "copy-ignored"}, feature);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Copied 10 files · 2.0 MiB (full copy)\n");
  EXPECT_EQ(r.out, "");

  EXPECT_EQ(qvtest::read_file(feature / "node_modules/pkg/lib/deep.js"), "deep\n");
  EXPECT_EQ(qvtest::read_file(feature / "config/local.env"), "LOCAL=1\n");
  EXPECT_EQ(qvtest::read_file(feature / "empty.dat"), "");
  EXPECT_EQ(fs::file_size(feature / "big.bin"), 2u * 1024 * 1024);
  EXPECT_EQ(qvtest::read_file(feature / "build/a.o"), "object\n");
  EXPECT_FALSE(fs::exists(feature / "build/main.c"));
  // Links are recreated, never followed: the outside target is not copied in.
  ASSERT_TRUE(is_link(feature / "node_modules/link-out"));
  EXPECT_EQ(fs::read_symlink(feature / "node_modules/link-out"), outside / "secret");
  ASSERT_TRUE(is_link(feature / "node_modules/link-in"));
  EXPECT_EQ(fs::read_symlink(feature / "node_modules/link-in"), "pkg/index.js");
  // The directory holding another worktree stays behind.
  EXPECT_FALSE(fs::exists(feature / "nested"));
  EXPECT_EQ(fs::last_write_time(feature / ".env"), fs::last_write_time(repo / ".env"));

  auto again = sb.qv({"step", "copy-ignored"}, feature);
  EXPECT_EQ(again.err, "✓ Copied 0 files · 0 B\n");
  qvtest::write_file(feature / ".env", "TOKEN=changed\n");
  auto forced = sb.qv({"step", "copy-ignored", "--force"}, feature);
  EXPECT_EQ(forced.err, "✓ Copied 10 files · 2.0 MiB (full copy)\n");
  EXPECT_EQ(qvtest::read_file(feature / ".env"), "TOKEN=1\n");
}

TEST_F(CopyIgnoredTest, SummaryNotesAndSingularFile) {
  sb.set_env("QUORVEL_TEST_REFLINK", "1");
  qvtest::write_file(repo / ".worktreeinclude", ".env\n");
  auto r = sb.qv({"step", "copy-ignored"}, feature);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Copied 1 file · 8 B (reflinked, no extra disk)\n");
}

TEST_F(CopyIgnoredTest, DryRunListsOnStdoutAndWritesNothing) {
  auto r = sb.qv({"step", "copy-ignored", "--dry-run"}, feature);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "○ Would copy 6 entries:\n"
            "  .env (file)\n"
            "  big.bin (file)\n"
            "  build/a.o (file)\n"
            "  config (dir)\n"
            "  empty.dat (file)\n"
            "  node_modules (dir)\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(feature / ".env"));
  EXPECT_FALSE(fs::exists(feature / "node_modules"));

  auto j = sb.qv({"step", "copy-ignored", "--dry-run", "--format", "json"}, feature);
  auto doc = json::parse(j.out);
  EXPECT_EQ(keys_of(j.out), (std::vector<std::string>{"outcome", "dry_run", "from", "to", "entries"}));
  EXPECT_EQ(doc["outcome"], "planned");
  EXPECT_EQ(doc["entries"][3], (json{{"path", "config"}, {"kind", "dir"}}));
}

TEST_F(CopyIgnoredTest, JsonDocumentOfACopy) {
  auto r = sb.qv({"step", "copy-ignored", "--format", "json"}, feature);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto doc = json::parse(r.out);
  EXPECT_EQ(keys_of(r.out), (std::vector<std::string>{"outcome", "dry_run", "from", "to", "entries", "files",
                                                      "bytes", "reflinked", "written"}));
  EXPECT_EQ(doc["outcome"], "copied");
  EXPECT_EQ(doc["from"], repo.string());
  EXPECT_EQ(doc["to"], feature.string());
  EXPECT_EQ(doc["files"], 10);
  EXPECT_EQ(doc["written"], 8);  // the two links are neither cloned nor copied
  EXPECT_EQ(doc["reflinked"], 0);
  EXPECT_GT(doc["bytes"].get<uint64_t>(), 2u * 1024 * 1024);
}

TEST_F(CopyIgnoredTest, SameWorktreeEndsAtOnce) {
  auto r = sb.qv({"step", "copy-ignored"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "○ Source and destination are the same worktree\n");
  auto j = sb.qv({"step", "copy-ignored", "--format", "json", "--to", "main"}, feature);
  ASSERT_EQ(j.exit_code, 0) << j.err;
  EXPECT_EQ(nlohmann::ordered_json::parse(j.out).dump(),
            R"({"outcome":"same_worktree","from":")" + repo.string() + R"(","to":")" + repo.string() +
                R"(","entries":[],"files":0,"bytes":0,"reflinked":0,"written":0})");
}

TEST_F(CopyIgnoredTest, RequireIncludeWithoutIncludeFile) {
  auto r = sb.qv({"step", "copy-ignored", "--require-include"}, feature);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err,
            "○ Nothing copied — --require-include was passed but no .worktreeinclude exists\n"
            "↳ Add a .worktreeinclude to select files, or drop --require-include to copy everything\n");
  EXPECT_FALSE(fs::exists(feature / ".env"));
  auto j = sb.qv({"step", "copy-ignored", "--require-include", "--format", "json", "--dry-run"}, feature);
  auto doc = json::parse(j.out);
  EXPECT_EQ(doc["reason"], "require-include-no-worktreeinclude");
  EXPECT_EQ(doc["outcome"], "planned");
  EXPECT_FALSE(doc.contains("files"));
}

TEST_F(CopyIgnoredTest, IncludeFileNarrowsTheSelection) {
  struct Case {
    std::string include;
    json entries;
  } cases[] = {
      {"node_modules/\n", json::parse(R"([{"path":"node_modules","kind":"dir"}])")},
      // Inside a wholly ignored directory, through the path-pattern listing.
      {"config/local.env\n", json::parse(R"([{"path":"config/local.env","kind":"file"}])")},
      {"local.env\n", json::array()},
      // A directory that is not wholly ignored: its ignored files only.
      {"build/\n", json::parse(R"([{"path":"build/a.o","kind":"file"}])")},
      {"# only a comment\n\n", json::array()},
      {"\xEF\xBB\xBF.env\r\nconfig/local.env\r\n",
       json::parse(R"([{"path":".env","kind":"file"},{"path":"config/local.env","kind":"file"}])")},
      {"*\n!config/other\n", json::parse(R"([{"path":".env","kind":"file"},{"path":"big.bin","kind":"file"},)"
                                         R"({"path":"build/a.o","kind":"file"},{"path":"config","kind":"dir"},)"
                                         R"({"path":"empty.dat","kind":"file"},{"path":"node_modules","kind":"dir"}])")},
  };
  for (const auto& c : cases) EXPECT_EQ(dry_run_entries(c.include), c.entries) << c.include;

  qvtest::write_file(repo / ".worktreeinclude", "local.env\n");
  auto none = sb.qv({"step", "copy-ignored"}, feature);
  EXPECT_EQ(none.err, "○ No matching files to copy\n");
}

TEST_F(CopyIgnoredTest, ExcludedDirectoryAlsoExcludesFilesBelowIt) {
  qvtest::write_file(sb.user_config_path(), "[step.copy-ignored]\nexclude = [\"config/\"]\n");
  EXPECT_EQ(dry_run_entries("config/local.env\n.env\n"), json::parse(R"([{"path":".env","kind":"file"}])"));
}

TEST_F(CopyIgnoredTest, ProjectAndUserExclusionsBothApply) {
  qvtest::write_file(feature / ".config" / "qv.toml", "[step.copy-ignored]\nexclude = [\"config/\"]\n");
  qvtest::write_file(sb.user_config_path(), "[step.copy-ignored]\nexclude = [\"big.bin\"]\n");
  EXPECT_EQ(dry_run_entries("config/local.env\n.env\nbig.bin\n"), json::parse(R"([{"path":".env","kind":"file"}])"));
}

TEST_F(CopyIgnoredTest, InvalidExcludePatternFailsOnlyWhenSelecting) {
  qvtest::write_file(sb.user_config_path(), "[step.copy-ignored]\nexclude = [\"[oops\"]\n");
  auto r = sb.qv({"step", "copy-ignored"}, feature);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "Invalid [step.copy-ignored].exclude pattern [oops: unclosed character class")) << r.err;
  auto same = sb.qv({"step", "copy-ignored"}, repo);
  EXPECT_EQ(same.exit_code, 0) << same.err;
}

TEST_F(CopyIgnoredTest, RefusesToWriteThroughALinkOutOfTheDestination) {
  fs::path elsewhere = sb.root() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_symlink(elsewhere, feature / "node_modules");
  auto r = sb.qv({"step", "copy-ignored"}, feature);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "refusing to write outside destination worktree")) << r.err;
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(CopyIgnoredTest, SourceMustBeAWorktree) {
  sb.git({"branch", "lonely"}, repo);
  auto r = sb.qv({"step", "copy-ignored", "--from", "lonely"}, feature);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(contains(r.err, "Copied"));
  EXPECT_FALSE(fs::exists(feature / ".env"));
}

TEST_F(CopyIgnoredTest, VerboseListsTheEntriesFirst) {
  auto r = sb.qv({"-v", "step", "copy-ignored"}, feature);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Copying 6 entries:\n  .env (file)\n")) << r.err;
  EXPECT_LT(r.err.find("Copying 6 entries"), r.err.find("✓ Copied 10 files"));
}

}  // namespace
