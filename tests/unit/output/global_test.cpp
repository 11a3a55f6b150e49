/*
 * Tests the output state shared by the whole process: which directive file the environment
 * selects, what a directory change writes there, how physical paths get the spelling the user
 * typed, and which pager serves previews. The state depends on environment variables, so tests
 * that use it set them through directive_env, which rebuilds it afterwards. A directory change is
 * written at once, and apply_directives later checks that the written path still names a
 * directory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "output/global.hpp"
#include "support/sandbox.hpp"

namespace g = qv::output::global;
namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  // A file that cannot be opened also reads as an empty string.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  // Truncation replaces old content, so writing "" both creates a file and empties one. The stream
  // closes on return, so the next call sees the text.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

// Sets the two directive variables (nullptr unsets) and rebuilds the state.
void directive_env(const char* cd, const char* legacy) {
  if (cd) setenv("QUORVEL_DIRECTIVE_CD_FILE", cd, 1);
  else unsetenv("QUORVEL_DIRECTIVE_CD_FILE");
  if (legacy) setenv("QUORVEL_DIRECTIVE_FILE", legacy, 1);
  else unsetenv("QUORVEL_DIRECTIVE_FILE");
  // The reset comes last so that the rebuilt state sees both variables.
  g::reset_for_testing();
}

}  // namespace

TEST(OutputState, DirectiveModes) {
  // The cd file wins when both variables are set. A blank value counts as unset, so " \t" falls
  // through to the legacy file, and a value that is not valid UTF-8 gives None.
  struct Case {
    const char* cd;
    const char* legacy;
    g::DirectiveKind kind;
  } cases[] = {
      {nullptr, nullptr, g::DirectiveKind::None},
      {"   ", nullptr, g::DirectiveKind::None},
      {"", nullptr, g::DirectiveKind::None},
      {"/tmp/x", "/tmp/y", g::DirectiveKind::CdFile},
      {nullptr, "/tmp/y", g::DirectiveKind::Legacy},
      {" \t", "/tmp/y", g::DirectiveKind::Legacy},
      {"\xff", nullptr, g::DirectiveKind::None},
  };
  for (const auto& c : cases) {
    directive_env(c.cd, c.legacy);
    EXPECT_EQ(g::directive_mode().kind, c.kind) << (c.cd ? c.cd : "(unset)");
    EXPECT_EQ(g::is_shell_integration_active(), c.kind == g::DirectiveKind::CdFile);
    EXPECT_EQ(g::has_legacy_directive_file(), c.kind == g::DirectiveKind::Legacy);
  }
  // Blanks decide only whether the value counts as set. They are not trimmed from a real path,
  // where they may belong to the name.
  directive_env(" /tmp/with spaces ", nullptr);
  EXPECT_EQ(g::directive_mode().cd_file, fs::path(" /tmp/with spaces "));
}

TEST(OutputState, ChangeDirectoryWritesAtOnceAndOverwrites) {
  qvtest::TempDir dir;
  fs::path file = dir.path() / "cd";
  write_file(file, "");
  directive_env(file.c_str(), nullptr);
  fs::create_directories(dir.path() / "a");
  fs::create_directories(dir.path() / "b");
  ASSERT_TRUE(g::change_directory(dir.path() / "a"));
  EXPECT_EQ(read_file(file), (dir.path() / "a").native());
  ASSERT_TRUE(g::change_directory(dir.path() / "b"));
  EXPECT_EQ(read_file(file), (dir.path() / "b").native());  // no newline, last one wins
  // The path still names a directory, so this check leaves the file as it is.
  g::apply_directives();
  EXPECT_EQ(read_file(file), (dir.path() / "b").native());

  // A directory removed before the end of the run is emptied from the file.
  fs::remove(dir.path() / "b");
  g::apply_directives();
  EXPECT_EQ(read_file(file), "");

  // Someone else's trailing newline does not name a directory.
  write_file(file, (dir.path() / "a").native() + "\n");
  g::apply_directives();
  EXPECT_EQ(read_file(file), "");
}

TEST(OutputState, ChangeDirectoryWithoutWrapper) {
  qvtest::TempDir dir;
  fs::path legacy = dir.path() / "legacy";
  // In legacy mode the change succeeds without touching the legacy file.
  directive_env(nullptr, legacy.c_str());
  EXPECT_TRUE(g::change_directory(dir.path()));
  EXPECT_FALSE(fs::exists(legacy));
  g::apply_directives();  // nothing to check, nothing fails
}

TEST(OutputState, ChangeDirectoryReportsWriteFailure) {
  qvtest::TempDir dir;
  // The parent directory does not exist, so the file cannot be created and the write has to fail.
  fs::path file = dir.path() / "missing-dir" / "cd";
  directive_env(file.c_str(), nullptr);
  auto r = g::change_directory(dir.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Failed to write the cd directive file " + file.native());
  EXPECT_EQ(r.error().depth(), 2u);
}

TEST(OutputState, CwdRemovedFlag) {
  directive_env(nullptr, nullptr);
  EXPECT_FALSE(g::cwd_removed());
  g::mark_cwd_removed();
  EXPECT_TRUE(g::cwd_removed());
}

// The map comes from dropping the trailing components that both spellings share. The physical
// data/work/proj and the logical home/u/work/proj share work/proj, which leaves the pair data and
// home/u.
TEST(LogicalCwd, PrefixMapThroughSymlink) {
  qvtest::TempDir dir;
  fs::path real = dir.path() / "data" / "work" / "proj";
  fs::create_directories(real);
  fs::create_directories(dir.path() / "home" / "u");
  fs::create_symlink(dir.path() / "data" / "work", dir.path() / "home" / "u" / "work");
  fs::path logical = dir.path() / "home" / "u" / "work" / "proj";
  // The working directory belongs to the process, so it is saved here and put back at the end.
  fs::path saved = fs::current_path();
  fs::current_path(real);
  setenv("PWD", logical.c_str(), 1);
  auto map = g::logical_cwd();
  ASSERT_TRUE(map);
  // The physical side is canonical, since the temporary directory may itself lie behind a symlink;
  // the logical side keeps the spelling given in PWD.
  fs::path canon_root = fs::canonical(dir.path());
  EXPECT_EQ(map->first, canon_root / "data");
  EXPECT_EQ(map->second, dir.path() / "home" / "u");

  // Rebuilds the state after PWD and the working directory have been set.
  directive_env(nullptr, nullptr);
  // A worktree beside the project, existing or not yet created, is spelt logically.
  fs::create_directories(canon_root / "data" / "work" / "proj.feature");
  EXPECT_EQ(g::to_logical_path(canon_root / "data" / "work" / "proj.feature"),
            dir.path() / "home" / "u" / "work" / "proj.feature");
  EXPECT_EQ(g::to_logical_path(canon_root / "data" / "work" / "new" / "x"),
            dir.path() / "home" / "u" / "work" / "new" / "x");
  // Outside the physical prefix nothing changes.
  EXPECT_EQ(g::to_logical_path("/elsewhere/x"), fs::path("/elsewhere/x"));

  // The directive file receives the logical spelling at once.
  fs::path cd_file = dir.path() / "cd";
  directive_env(cd_file.c_str(), nullptr);
  ASSERT_TRUE(g::change_directory(canon_root / "data" / "work" / "proj.feature"));
  EXPECT_EQ(read_file(cd_file), (dir.path() / "home" / "u" / "work" / "proj.feature").native());

  // PWD equal to the current directory, or missing: no map.
  setenv("PWD", fs::current_path().c_str(), 1);
  EXPECT_FALSE(g::logical_cwd());
  unsetenv("PWD");
  EXPECT_FALSE(g::logical_cwd());
  // A link whose last component differs from the real one shares no trailing component.
  fs::create_symlink(real, dir.path() / "link");
  setenv("PWD", (dir.path() / "link").c_str(), 1);
  EXPECT_FALSE(g::logical_cwd());
  fs::current_path(saved);
}

TEST(PathEquality, Components) {
  // Paths are compared by component: doubled or trailing slashes and "." do not count, but letter
  // case and the leading root do.
  EXPECT_TRUE(g::paths_equal("/a//b/", "/a/b"));
  EXPECT_TRUE(g::paths_equal("/a/./b", "/a/b"));
  EXPECT_FALSE(g::paths_equal("/a/B", "/a/b"));
  EXPECT_FALSE(g::paths_equal("a/b", "/a/b"));
  qvtest::TempDir dir;
  // The second path differs only by ".", so it is the same directory and no target is returned.
  EXPECT_FALSE(g::target_unless_same_dir(dir.path(), dir.path() / "."));
  EXPECT_TRUE(g::target_unless_same_dir(dir.path() / "x", dir.path()));
}

TEST(PreviewPager, Rule) {
  // The first argument wins and is used verbatim, so even delta gets no extra flag there. A blank
  // one counts as absent. The second is the fallback, and --paging=never is added when its program
  // is delta, bat or batcat in any letter case.
  EXPECT_EQ(g::preview_pager_from("delta --side-by-side", std::nullopt), "delta --side-by-side");
  EXPECT_EQ(g::preview_pager_from("  ", "delta -n"), "delta -n --paging=never");
  EXPECT_EQ(g::preview_pager_from(std::nullopt, "/usr/bin/BatCat"), "/usr/bin/BatCat --paging=never");
  EXPECT_EQ(g::preview_pager_from(std::nullopt, "less -R"), "less -R");
  // Only ".exe" is dropped from the program's name: another extension names another program.
  EXPECT_EQ(g::preview_pager_from(std::nullopt, "/opt/BAT.EXE --style=plain"), "/opt/BAT.EXE --style=plain --paging=never");
  EXPECT_EQ(g::preview_pager_from(std::nullopt, "delta.sh -n"), "delta.sh -n");
  // The path ends in a slash, so there is no program name to match and the command stays
  // unchanged.
  EXPECT_EQ(g::preview_pager_from(std::nullopt, "/usr/bin/ -n"), "/usr/bin/ -n");
  EXPECT_FALSE(g::preview_pager_from(std::nullopt, std::nullopt));
}
