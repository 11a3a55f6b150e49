/*
 * Runs the built program in throwaway sandboxes to pin the one line its version flags print, and
 * checks the sandbox those runs rest on: a git of major version 2, a first branch named `main`,
 * and a private HOME once enter() is called.
 */
#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

TEST(Version, PrintsVersionAndGitQvIsTheSameProgram) {
  qvtest::Sandbox sb;
  auto r = sb.qv({"--version"}, sb.root());
  EXPECT_EQ(r.exit_code, 0);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test: it gives 0 or npos.
  EXPECT_EQ(r.out.rfind("qv ", 0), 0u) << r.out;

  auto git_qv = qvtest::fs::path(QV_BINARY_PATH).parent_path() / "git-qv";
  auto r2 = sb.run({git_qv.string(), "--version"}, sb.root());
  EXPECT_EQ(r2.out, r.out);
}

TEST(Version, ShowsTheDescriptionOfTheSourcesTheBuildHad) {
  qvtest::Sandbox sb;
  // A build from a git checkout has a description (a commit at least), else the project version.
  auto checkout = sb.run({"git", "-C", QV_TEST_SOURCE_DIR, "rev-parse", "--show-toplevel"}, sb.root());
  std::string described = QV_TEST_GIT_DESCRIBE;
  if (checkout.exit_code == 0) {
    EXPECT_FALSE(described.empty()) << "the build passed no description of " << QV_TEST_SOURCE_DIR;
  }
  // With an empty description the project version takes its place, so the line is never a bare "qv
  // ".
  const std::string expected = "qv " + (described.empty() ? std::string(QV_TEST_PROJECT_VERSION) : described) + "\n";
  // Alone, after a global option, and beside the verbose flag: the same line.
  const std::vector<std::vector<std::string>> runs = {{"--version"}, {"-V"}, {"-C", ".", "--version"}, {"-v", "-V"}};
  for (const auto& args : runs) {
    auto r = sb.qv(args, sb.root());
    EXPECT_EQ(r.exit_code, 0) << args.back();
    EXPECT_EQ(r.out, expected) << args.size();
    // Stderr stays empty even for `-v -V`: the verbose flag adds nothing here.
    EXPECT_EQ(r.err, "") << args.size();
  }
}

TEST(Sandbox, MakesARepositoryWithTheProvisionedGit) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  EXPECT_EQ(sb.git({"rev-parse", "--abbrev-ref", "HEAD"}, repo), "main\n");
  auto version = sb.git({"version"}, repo);
  EXPECT_NE(version.find("git version 2."), std::string::npos);
}

}  // namespace

namespace {

TEST(Sandbox, EnterGivesThisProcessThePrivateHome) {
  qvtest::Sandbox sb;
  sb.enter();
  EXPECT_EQ(std::string(getenv("HOME")), sb.home().string());
  EXPECT_EQ(getenv("QUORVEL_VERBOSE"), nullptr);
}

}  // namespace
