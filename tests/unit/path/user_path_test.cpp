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
  }
}
