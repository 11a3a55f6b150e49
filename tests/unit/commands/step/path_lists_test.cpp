// The path helpers that copy-ignored, prune and promote share: git's NUL-separated path
// lists, the at-or-under test, paths as JSON strings and bold names.
#include <gtest/gtest.h>

#include "commands/step/path_lists.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using namespace qv::commands::step;

// The output is split at NUL bytes, empty pieces are dropped, and then one trailing slash is cut
// off and remembered as is_dir. So "double//" becomes the directory "double/", and no final NUL is
// needed for the last piece.
TEST(ParseNulSeparatedPaths, PiecesInOrderWithOneTrailingSlashRemoved) {
  struct Case {
    // Rows with embedded NULs need the s suffix, since a string built from a plain literal would
    // end at the first NUL.
    std::string output;
    std::vector<ListedPath> paths;
  } cases[] = {
      {"a.txt\0build/\0\0c.log\0"s, {{"a.txt"}, {"build", true}, {"c.log"}}},
      {"", {}},
      {"\0\0"s, {}},
      {"only", {{"only"}}},
      {"double//\0"s, {{"double/", true}}},
      {"/\0"s, {{"", true}}},  // empty pieces go first, so a lone slash leaves an empty path
      {"dir/sub/\0z\0"s, {{"dir/sub", true}, {"z"}}},
      {"line\nbreak\0sp ace/\0"s, {{"line\nbreak"}, {"sp ace", true}}},
      {"\xff\xfe/\0"s, {{"\xff\xfe", true}}},
  };
  for (const auto& c : cases) {
    auto listed = parse_nul_separated_paths(c.output);
    // The size must stop the test on a mismatch, because the loop below indexes both lists by the
    // same counter.
    ASSERT_EQ(listed.size(), c.paths.size()) << c.output;
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].path, c.paths[i].path) << c.output;
      EXPECT_EQ(listed[i].is_dir, c.paths[i].is_dir) << c.output;
    }
  }
}

// Trailing slashes and "." make no difference, and "/r/wt2" is not under "/r/wt" although its text
// starts that way. "/r/wt/../wt2" begins with the root's components but leads out of it, so a
// plain prefix comparison of components would give the wrong answer.
TEST(IsAtOrUnder, WholeComponentsDecide) {
  struct Case {
    fs::path path, root;
    bool at_or_under;
  } cases[] = {
      {"/r/wt", "/r/wt", true},
      {"/r/wt/", "/r/wt", true},
      {"/r/wt", "/r/wt/", true},
      {"/r/wt/a/b", "/r/wt", true},
      {"/r/wt/./a", "/r/wt", true},
      {"/r/wt2", "/r/wt", false},
      {"/r/wt-old/a", "/r/wt", false},
      {"/r/w", "/r/wt", false},
      {"/r", "/r/wt", false},
      {"/other/wt", "/r/wt", false},
      {"/r/x/wt", "/r/wt", false},
      {"/r/wt/../wt2", "/r/wt", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_at_or_under(c.path, c.root), c.at_or_under) << c.path << " in " << c.root;
}

TEST(PathToJson, ValidUtf8OrTheError) {
  for (const char* text : {"/w/plain", "/w/ünïcødé/✓", "/w/quote\"back\\slash", "/w/tab\tnl\n"}) {
    auto j = path_to_json(text);
    ASSERT_TRUE(j.ok()) << text;
    EXPECT_EQ(*j, qv::output::json::Json(text));
  }
  // A byte that never occurs in UTF-8, a lead byte without its continuation, and an encoded
  // surrogate half: each must give the error, not a document with replaced bytes.
  for (const char* text : {"/w/\xff", "/w/\xc3", "/w/\xed\xa0\x80"}) {
    auto j = path_to_json(text);
    ASSERT_FALSE(j.ok()) << text;
    EXPECT_EQ(j.error().message(), "path contains invalid UTF-8 characters");
  }
}

TEST(BoldNames, EachNameEscapedInBold) {
  EXPECT_EQ(bold_names({"feature", "a b", "x\x1b[31my", ""}),
            (std::vector<std::string>{"\x1b[1mfeature\x1b[22m", "\x1b[1ma b\x1b[22m", "\x1b[1mx\\u{1b}[31my\x1b[22m",
                                      "\x1b[1m\x1b[22m"}));
  EXPECT_TRUE(bold_names({}).empty());
}

}  // namespace
