// Configuration files are read only when they are regular files of bounded size, and the
// project file of a cloned repository only when it stays inside the worktree: links to
// secrets or to endless devices, FIFOs and directories give clear messages and never hang.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/bounded_run.hpp"

namespace {

namespace fs = qvtest::fs;

// The token set here is in the environment of the qv runs the sandbox starts, so a qv that read
// its own /proc/self/environ as configuration could print it. The tests search the output for it.
struct FilesSandbox : qvtest::Sandbox {
  FilesSandbox() {
    unset_env("QUORVEL_VERBOSE");
    unset_env("QV_LOG");
    set_env("QV_TEST_SECRET_TOKEN", "tok-5f1e2d3c");
  }
  // A clone of a repository whose `.config/qv.toml` is a committed link to `target`.
  fs::path clone_with_project_link(const std::string& target) {
    fs::path origin = make_repo("origin");
    fs::create_directories(origin / ".config");
    fs::create_symlink(target, origin / ".config" / "qv.toml");
    // Git stores a link as its target text and does not follow it, so the clone gets the same
    // text. A relative target is then resolved from the clone's own `.config`, not from the
    // origin's.
    git({"add", ".config/qv.toml"}, origin);
    git({"commit", "-q", "-m", "project config"}, origin);
    git({"clone", "-q", origin.string(), (root() / "clone").string()}, root());
    return root() / "clone";
  }
  // `absolute` as a path relative to the clone's `.config` that climbs to the root first,
  // however deep the sandbox lies.
  std::string from_clone_config(const fs::path& absolute) const {
    // One "../" is added per directory name below the root. For a sandbox at /tmp/s the link lies
    // in /tmp/s/clone/.config, four names deep, so "/etc/passwd" becomes "../../../../etc/passwd".
    const fs::path below_root = (root() / "clone" / ".config").relative_path();
    std::string up;
    for (auto it = below_root.begin(); it != below_root.end(); ++it) up += "../";
    return up + absolute.relative_path().string();
  }
};

// The targets fail for different reasons. The devices never reach an end of file, while
// /etc/passwd is an ordinary readable file that only its place outside the clone rules out. Each
// command must still succeed, with a warning in place of the project settings.
TEST(ProjectFile, ALinkOutOfTheCloneIsNeverRead) {
  struct Row {
    const char* target;
    bool relative;  // the link names it relative to its own directory
  };
  for (const Row& row : {Row{"/proc/self/environ", false}, Row{"/dev/zero", false}, Row{"/dev/urandom", false},
                         Row{"/etc/passwd", true}}) {
    // Each target needs a new sandbox, because the origin and the clone have fixed names under the
    // root, and `switch --create x` can create its branch only once per repository.
    FilesSandbox sb;
    std::string target = row.relative ? sb.from_clone_config(row.target) : row.target;
    fs::path clone = sb.clone_with_project_link(target);
    // This proves that the climbing link really arrives at the file. With a miscounted depth the
    // row would test a dangling link instead.
    if (row.relative) ASSERT_EQ(fs::canonical(clone / ".config" / "qv.toml"), row.target) << target;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list"},
                                                 std::vector<std::string>{"hook", "show"},
                                                 std::vector<std::string>{"switch", "--create", "x"}}) {
      auto r = qvtest::qv_bounded(sb, args, clone);
      std::string shown = target + " " + args[0];
      EXPECT_EQ(r.signal, 0) << shown;
      EXPECT_EQ(r.exit_code, 0) << shown << "\n" << r.err;
      // Both streams are searched, since a parse error that quotes the offending line would reveal
      // the content as surely as normal output.
      EXPECT_EQ((r.out + r.err).find("tok-5f1e2d3c"), std::string::npos) << shown;
      EXPECT_NE(r.err.find("is not a regular file inside the repository, skipping"), std::string::npos)
          << shown << "\n" << r.err;
    }
  }
}

// The link text is resolved from `.config`, so "../shared/qv.toml" names the file in the
// repository's `shared` directory. The alias exists only there, so its output shows that the link
// was followed.
TEST(ProjectFile, ALinkInsideTheWorktreeIsFollowed) {
  FilesSandbox sb;
  fs::path repo = sb.make_repo();
  qvtest::write_file(repo / "shared" / "qv.toml", "[aliases]\nhi = \"echo inside\"\n");
  fs::create_directories(repo / ".config");
  fs::create_symlink("../shared/qv.toml", repo / ".config" / "qv.toml");
  auto r = qvtest::qv_bounded(sb, {"--yes", "hi"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "inside\n");
}

TEST(ProjectFile, FifosAndDirectoriesAreSkippedWithoutBlocking) {
  FilesSandbox sb;
  fs::path repo = sb.make_repo();
  fs::create_directories(repo / ".config");
  // A plain open of a FIFO for reading waits until a writer appears, and none ever does here. Mode
  // 0600 lets the owner read it, so permissions cannot be the cause of the refusal.
  ASSERT_EQ(::mkfifo((repo / ".config" / "qv.toml").c_str(), 0600), 0);
  auto fifo = qvtest::qv_bounded(sb, {"list"}, repo);
  EXPECT_EQ(fifo.exit_code, 0) << fifo.err;
  EXPECT_NE(fifo.err.find("Project config @ "), std::string::npos) << fifo.err;
  EXPECT_NE(fifo.err.find("is not a regular file inside the repository, skipping"), std::string::npos) << fifo.err;
  // The FIFO has to go first, because a directory cannot be created over an existing file of
  // another type.
  fs::remove(repo / ".config" / "qv.toml");
  fs::create_directories(repo / ".config" / "qv.toml");
  auto dir = qvtest::qv_bounded(sb, {"list"}, repo);
  EXPECT_EQ(dir.exit_code, 0) << dir.err;
  EXPECT_NE(dir.err.find("is not a regular file inside the repository, skipping"), std::string::npos) << dir.err;
}

TEST(UserFiles, NonRegularAndOversizedFilesFailClearly) {
  struct Row {
    const char* name;
    const char* reason;
  };
  const Row rows[] = {
      {"directory", "Is a directory (os error 21)"},
      {"fifo", "is not a regular file"},
      {"device", "is not a regular file"},
      {"huge", "larger than 16 MiB"},
  };
  for (const auto& row : rows) {
    FilesSandbox sb;
    fs::path repo = sb.make_repo();
    fs::path config = sb.user_config_path();
    // Neither mkfifo nor create_symlink makes missing parent directories, so they are created for
    // all rows.
    fs::create_directories(config.parent_path());
    std::string name = row.name;
    if (name == "directory") fs::create_directories(config);
    if (name == "fifo") {
      ASSERT_EQ(::mkfifo(config.c_str(), 0600), 0);
    }
    if (name == "device") fs::create_symlink("/dev/zero", config);
    // The content is a single valid TOML comment of just over 17 MiB, so size is the only ground
    // for refusing it.
    if (name == "huge") qvtest::write_file(config, "# " + std::string(17 * 1024 * 1024, 'x') + "\n");
    // The cached load warns and goes on; a command that loads the configuration fails.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"switch", "--create", "x"}}) {
      // The exit code is left unchecked because the two commands treat the fault differently; the
      // message and its reason must be the same for both.
      auto r = qvtest::qv_bounded(sb, args, repo);
      EXPECT_EQ(r.signal, 0) << name;
      EXPECT_NE(r.err.find("Failed to read user config @ "), std::string::npos) << name << "\n" << r.err;
      EXPECT_NE(r.err.find(row.reason), std::string::npos) << name << "\n" << r.err;
    }
    // --config names the same kind of file.
    auto named = qvtest::qv_bounded(sb, {"--config", config.string(), "list"}, repo);
    EXPECT_NE(named.err.find(row.reason), std::string::npos) << name << "\n" << named.err;
  }
}

// Unlike a bad project file, an unreadable approvals file stops the command. The alias comes from
// the project and no --yes is given, so the approvals are consulted, and the empty stdout shows
// that its echo never ran.
TEST(UserFiles, TheApprovalsFileFollowsTheSameRule) {
  FilesSandbox sb;
  fs::path repo = sb.make_repo();
  fs::path approvals = sb.root() / "approvals.toml";
  sb.set_env("QUORVEL_APPROVALS_PATH", approvals.string());
  ASSERT_EQ(::mkfifo(approvals.c_str(), 0600), 0);
  qvtest::write_file(repo / ".config" / "qv.toml", "[aliases]\nhi = \"echo hi\"\n");
  auto r = qvtest::qv_bounded(sb, {"hi"}, repo);
  EXPECT_EQ(r.signal, 0);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("is not a regular file"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

}  // namespace
