#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "path/base_directory.hpp"
#include "path/canonical.hpp"
#include "support/sandbox.hpp"

TEST(UserPath, TildeAndBaseDirectory) {
  qvtest::Sandbox sb;
  sb.enter();
  auto home = sb.home();
  EXPECT_EQ(qv::path::resolve_user_path("~"), home);
  EXPECT_EQ(qv::path::resolve_user_path("~/a"), home / "a");
  EXPECT_EQ(qv::path::resolve_user_path("~user/a"), "~user/a");
  EXPECT_EQ(qv::path::resolve_user_path("a/~"), "a/~");
  qv::path::set_base_directory("/base/dir");
  qv::path::set_base_directory("/ignored");
  EXPECT_EQ(qv::path::base_directory_or_dot(), "/base/dir");
  EXPECT_EQ(qv::path::resolve_user_path("b"), "/base/dir/b");
  EXPECT_EQ(qv::path::resolve_user_path("/abs"), "/abs");
}

TEST(UserPath, CanonicalizeLenientAppendsMissingComponents) {
  qvtest::TempDir dir;
  auto real = *qv::path::canonicalize(dir.path());
  EXPECT_EQ(qv::path::canonicalize_lenient(dir.path()), real);
  EXPECT_EQ(qv::path::canonicalize_lenient(dir.path() / "x" / "y"), real / "x" / "y");
  EXPECT_EQ(qv::path::canonicalize(dir.path() / "x"), std::nullopt);
}

// Resolving many paths at once gives what resolving each alone gives: plain entries, links at
// the end and on the way, missing ones, and forms that are resolved whole.
TEST(UserPath, CanonicalizeAllAgreesWithEachPathAlone) {
  qvtest::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path d = dir.path();
  fs::create_directories(d / "wts" / "a");
  fs::create_directories(d / "other" / "b");
  qvtest::write_file(d / "wts" / "file", "x\n");
  fs::create_directory_symlink(d / "other" / "b", d / "wts" / "to-b");
  fs::create_directory_symlink(d / "wts", d / "via");
  fs::create_symlink(d / "nowhere", d / "wts" / "dangling");
  const std::vector<fs::path> paths = {
      d / "wts" / "a",       d / "wts" / "file",   d / "wts" / "to-b",    d / "via" / "a",
      d / "wts" / "missing", d / "gone" / "a",     d / "wts" / "dangling", d / "wts" / "a" / "",
      d / "wts" / ".",       d / "wts" / "a" / "..", "relative/a",         fs::path("/"),
      d / "via" / "to-b",    d / "wts" / "a",      d / "wts//a",          d / "wts" / "." / "a",
  };
  auto all = qv::path::canonicalize_all(paths);
  ASSERT_EQ(all.size(), paths.size());
  for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(all[i], qv::path::canonicalize(paths[i])) << paths[i];
  EXPECT_EQ(all[2], *qv::path::canonicalize(d / "other" / "b"));
  EXPECT_EQ(all[4], std::nullopt);
}

// Whether two paths name one place: through links, separators and missing tails, and two
// places that exist or not read apart without resolving either.
TEST(UserPath, SamePathAcrossLinksAndMissingTails) {
  qvtest::TempDir dir;
  namespace fs = std::filesystem;
  const fs::path d = dir.path();
  fs::create_directories(d / "a" / "b");
  fs::create_directories(d / "c");
  fs::create_directory_symlink(d / "a", d / "link");
  fs::create_symlink(d / "nowhere", d / "dangling");
  struct Case {
    fs::path x, y;
    bool same;
  } cases[] = {
      {d / "a", d / "a/", true},
      {d / "a" / "b", d / "link" / "b", true},
      {d / "link", d / "a", true},
      {d / "a", d / "c", false},
      {d / "a", d / "missing", false},
      {d / "missing", d / "link" / "missing", false},
      {d / "link" / "new", d / "a" / "new", true},         // neither exists yet
      {d / "gone" / ".." / "a", d / "a", true},            // read lexically past the missing part
      {d / "dangling", d / "nowhere", false},
      {d / "a" / "b" / ".." / "b", d / "a" / "b", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qv::path::same_path(c.x, c.y), c.same) << c.x << " " << c.y;
    EXPECT_EQ(qv::path::same_path(c.y, c.x), c.same) << c.y << " " << c.x;
    // The comparison with one path made once, as a list makes it for many worktrees.
    const qv::path::SamePathAs as_x(c.x), as_y(c.y);
    EXPECT_EQ(as_x(c.y), c.same) << c.x << " " << c.y;
    EXPECT_EQ(as_y(c.x), c.same) << c.y << " " << c.x;
  }
}
