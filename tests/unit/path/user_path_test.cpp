#include <gtest/gtest.h>

#include <cstdlib>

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
