// `qv step copy-ignored` with hostile or odd sources: include files that are no regular
// file, exclusions inside wholly ignored directories, directories that are another
// repository's worktree, and names that are not UTF-8 or hold line breaks.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/bounded_run.hpp"

namespace {

namespace fs = qvtest::fs;

class CopyIgnoredSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    sb.set_env("QUORVEL_TEST_REFLINK", "0");
    sb.unset_env("QUORVEL_VERBOSE");
    repo = sb.make_repo();
    qvtest::write_file(repo / ".gitignore", "node_modules/\nbuild/\ndeep/\nvendor/\n*.o\n");
    sb.git({"add", ".gitignore"}, repo);
    sb.git({"commit", "-q", "-m", "ignore"}, repo);
    feature = sb.root() / "repo.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", feature.string()}, repo);
  }
  qvtest::RunResult copy(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"step", "copy-ignored"};
    args.insert(args.end(), extra.begin(), extra.end());
    return qvtest::qv_bounded(sb, args, feature);
  }

  qvtest::Sandbox sb;
  fs::path repo, feature;
};

TEST_F(CopyIgnoredSafety, AnIncludeFileThatIsNoRegularFileInsideTheWorktreeFails) {
  qvtest::write_file(repo / "node_modules/a.js", "a\n");
  struct Row {
    const char* name;
    const char* reason;
  };
  const Row rows[] = {
      {"fifo", "is not a regular file"},
      {"device", "is not a regular file"},
      {"outside", "leads outside the worktree"},
      {"directory", "Is a directory (os error 21)"},
  };
  for (const auto& row : rows) {
    fs::path include = repo / ".worktreeinclude";
    fs::remove_all(include);
    std::string name = row.name;
    if (name == "fifo") {
      ASSERT_EQ(::mkfifo(include.c_str(), 0600), 0);
    }
    if (name == "device") fs::create_symlink("/dev/zero", include);
    if (name == "outside") {
      qvtest::write_file(sb.root() / "elsewhere", "node_modules/\n");
      fs::create_symlink(sb.root() / "elsewhere", include);
    }
    if (name == "directory") fs::create_directories(include);
    for (bool dry : {true, false}) {
      auto r = copy(dry ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
      EXPECT_EQ(r.signal, 0) << name;
      EXPECT_NE(r.exit_code, 0) << name;
      EXPECT_NE(r.err.find("Failed to read "), std::string::npos) << name << "\n" << r.err;
      EXPECT_NE(r.err.find(".worktreeinclude"), std::string::npos) << name << "\n" << r.err;
      EXPECT_NE(r.err.find(row.reason), std::string::npos) << name << "\n" << r.err;
    }
    EXPECT_FALSE(fs::exists(feature / "node_modules")) << name;
  }
}

TEST_F(CopyIgnoredSafety, ExclusionsReachInsideWhollyIgnoredDirectories) {
  qvtest::write_file(sb.user_config_path(), "[step.copy-ignored]\nexclude = [\"node_modules/.cache/\", \"*.js\"]\n");
  qvtest::write_file(repo / "node_modules/.cache/blob", "cache\n");
  qvtest::write_file(repo / "node_modules/pkg/index.js", "js\n");
  qvtest::write_file(repo / "node_modules/pkg/package.json", "{}\n");
  qvtest::write_file(repo / "build/.hg/x", "hg\n");
  qvtest::write_file(repo / "build/out.txt", "out\n");
  qvtest::write_file(repo / "deep/.jj/repo/store", "jj\n");
  qvtest::write_file(repo / "deep/keep", "keep\n");
  auto r = copy();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(feature / "node_modules/pkg/package.json"));
  EXPECT_TRUE(fs::exists(feature / "build/out.txt"));
  EXPECT_TRUE(fs::exists(feature / "deep/keep"));
  for (const char* left_out : {"node_modules/.cache", "node_modules/pkg/index.js", "build/.hg", "deep/.jj"})
    EXPECT_FALSE(fs::exists(feature / left_out)) << left_out;
  EXPECT_EQ(r.err, "✓ Copied 3 files · 12 B (full copy)\n");
}

TEST_F(CopyIgnoredSafety, AnotherRepositorysWorktreeInsideAnIgnoredDirectoryIsLeftOut) {
  fs::path other = sb.make_repo("other");
  sb.git({"worktree", "add", "-q", "-b", "side", (repo / "vendor" / "side").string()}, other);
  qvtest::write_file(repo / "vendor/lib.txt", "lib\n");
  auto r = copy();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(feature / "vendor/lib.txt"));
  EXPECT_FALSE(fs::exists(feature / "vendor/side")) << r.err;
  // The other repository still has one registration for its worktree, at its place.
  auto list = sb.git({"worktree", "list", "--porcelain"}, other);
  EXPECT_EQ(list.find((feature / "vendor").string()), std::string::npos) << list;
}

TEST_F(CopyIgnoredSafety, NamesThatAreNotUtf8OrHoldLineBreaksAreCopiedAndShownEscaped) {
  qvtest::write_file(repo / "bad\xffutf.o", "bad\n");
  qvtest::write_file(repo / "two\nlines.o", "two\n");
  qvtest::write_file(repo / "plain.o", "plain\n");
  auto dry = copy({"--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("two\\nlines.o"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("two\nlines"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("Would copy 3 entries"), std::string::npos) << dry.out;
  auto r = copy();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(qvtest::read_file(feature / "bad\xffutf.o"), "bad\n");
  EXPECT_EQ(qvtest::read_file(feature / "two\nlines.o"), "two\n");
  EXPECT_EQ(r.err, "✓ Copied 3 files · 14 B (full copy)\n");
}

}  // namespace
