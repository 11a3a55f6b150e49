// The pure parts of the ignored-file selection: path patterns, leaf reduction, the
// exclusion test and the texts of the command.

#include <gtest/gtest.h>

#include "commands/step/copy_ignored/copy_ignored.hpp"
#include "commands/step/copy_ignored/selection.hpp"
#include "ignore/matcher.hpp"
#include "styling/format.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv::commands::step::copy_ignored;

TEST(CopyIgnoredSelection, PathPatterns) {
  struct Case {
    const char* line;
    bool path_pattern;
  } cases[] = {
      {"config/local.env", true}, {"/build/cache/", true}, {"**/gen/out", true}, {"a/b ", true},
      {".env", false},            {"node_modules/", false}, {"/target", false},  {"**/dist", false},
      {"!config/local.env", false}, {"#a/b", false},       {"", false},         {"   ", false},
      {"**/**/x/", false},        {" a/b", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_path_pattern(c.line), c.path_pattern) << c.line;
}

// An entry goes when another entry lies below it. "/r/a" and "/r/a/b" both give way to "/r/a/b/c",
// while "/r/ab" stays because it only shares the text "/r/a" with the others. The survivors keep
// their order.
TEST(CopyIgnoredSelection, LeafEntriesDropProperAncestorsOnly) {
  std::vector<IgnoredEntry> in = {{"/r/a", true}, {"/r/a/b", true}, {"/r/a/b/c", false},
                                  {"/r/ab", false}, {"/r/x", false}};
  std::vector<IgnoredEntry> want = {{"/r/a/b/c", false}, {"/r/ab", false}, {"/r/x", false}};
  EXPECT_EQ(leaf_entries(in), want);
}

// The source is fixed at "/src", so the paths in the tables must start there. Pass only patterns
// that compile, since the result is moved out of the returned value; a refused pattern is tested
// by calling build_exclude_filter directly.
ExcludeFilter filter_of(const std::vector<std::string>& excludes, const std::vector<fs::path>& worktrees = {}) {
  auto f = build_exclude_filter("/src", worktrees, excludes);
  EXPECT_TRUE(f);
  return std::move(*f);
}

TEST(CopyIgnoredSelection, ExclusionTest) {
  // The ".jj" and ".worktrees" rows match none of the three patterns added below, so they depend
  // on the built-in list being copied in first.
  std::vector<std::string> excludes(BUILTIN_EXCLUDES.begin(), BUILTIN_EXCLUDES.end());
  excludes.push_back("config/");
  excludes.push_back("*.log");
  // Order matters: a later pattern overrides an earlier one, so this must follow "*.log" for
  // "keep.log" to be let through while "x.log" stays excluded.
  excludes.push_back("!keep.log");
  // The source itself and a main worktree holding it are no "other" worktrees.
  auto f = filter_of(excludes, {"/src", "/", "/src/nested/wt", "/elsewhere"});
  // is_dir belongs to the path itself. "config/" matches directories only, yet the file
  // "/src/config/local.env" is excluded because its parent matches.
  struct Case {
    const char* path;
    bool is_dir;
    bool excluded;
  } cases[] = {
      {"/src/config", true, true},
      {"/src/config/local.env", false, true},  // below an excluded directory
      {"/src/a/config/x", false, true},        // "config/" matches at any depth
      {"/src/config.env", false, false},
      {"/src/x.log", false, true},
      {"/src/keep.log", false, false},
      {"/src/.jj", true, true},
      {"/src/deep/.jj/x", false, true},
      {"/src/.worktrees", true, true},
      {"/src/.worktrees-not", true, false},
      {"/src/nested", true, true},  // holds another worktree
      {"/src/nested/wt", true, true},
      {"/src/nested-other", true, false},
      {"/src/node_modules", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_excluded(f, c.path, c.is_dir), c.excluded) << c.path;
  // With no worktrees given, the filter must not add the source to the list by itself.
  EXPECT_TRUE(filter_of({}).other_worktrees.empty());
}

TEST(CopyIgnoredSelection, InvalidExcludePatternNamesThePattern) {
  // The valid first pattern shows that the message names the pattern that failed, not simply the
  // first one.
  auto f = build_exclude_filter("/src", {}, {".jj/", "[abc"});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().full_message(), "Invalid [step.copy-ignored].exclude pattern [abc: unclosed character class");
}

// In "a[[:alpha:]" the only ":]" ends the class name, so the surrounding set is still open at the
// end of the line. "foo\\" is the text foo and one backslash, which has nothing left to escape.
TEST(CopyIgnoredSelection, MatcherRefusesPatternsGitCouldNeverMatch) {
  struct Case {
    const char* line;
    const char* reason;
  } cases[] = {{"[abc", "unclosed character class"},
               {"a[[:alpha:]", "unclosed character class"},
               {"[[:nope:]]", "invalid character class"},
               {"foo\\", "dangling escape"}};
  for (const auto& c : cases) {
    // A new matcher for each line keeps one refused pattern from affecting the next case.
    qv::ignore::Matcher m;
    auto r = m.add_line(c.line);
    ASSERT_FALSE(r) << c.line;
    EXPECT_EQ(r.error().message(), c.reason) << c.line;
  }
  qv::ignore::Matcher m;
  // A "]" directly after the opening bracket is a member of the set, so this is a closed set that
  // matches "]".
  EXPECT_TRUE(m.add_line("[]]"));
  EXPECT_TRUE(m.add_line("[[:foo]"));  // no ":]": an ordinary set
}

TEST(CopyIgnoredSelection, EntryListAndJson) {
  std::vector<IgnoredEntry> entries = {{"/src/.env", false}, {"/src/node_modules", true}, {"/src/a b", false}};
  // Taking the gutter from its constant keeps the expected text right if the gutter changes.
  std::string g(qv::styling::format::kGutter);
  EXPECT_EQ(format_entry_list("Would copy", entries, "/src"),
            "Would copy 3 entries:\n" + g + ".env (file)\n" + g + "node_modules (dir)\n" + g + "'a b' (file)");
  // 16 is the length of "Copying 1 entry:", so only the heading and its singular form are
  // compared.
  EXPECT_EQ(format_entry_list("Copying", {entries[0]}, "/src").substr(0, 16), "Copying 1 entry:");
  EXPECT_EQ(entries_to_json(entries, "/src")->dump(),
            R"([{"path":".env","kind":"file"},{"path":"node_modules","kind":"dir"},{"path":"a b","kind":"file"}])");
  nlohmann::ordered_json doc = {{"outcome", "copied"}};
  // The four counts are appended after the keys already present; the ordered document makes that
  // order visible in the dump.
  add_zero_counts(doc);
  EXPECT_EQ(doc.dump(), R"({"outcome":"copied","files":0,"bytes":0,"reflinked":0,"written":0})");
}

TEST(CopyIgnoredSelection, RelativeToRootAndSamePath) {
  EXPECT_EQ(relative_to_root("/src/a/b", "/src"), "a/b");
  // "/srcx" shares only text with "/src", so the path is not below the root and comes back
  // unchanged.
  EXPECT_EQ(relative_to_root("/srcx/a", "/src"), "/srcx/a");
  EXPECT_TRUE(same_worktree_path("/a/b/", "/a/b"));
  EXPECT_FALSE(same_worktree_path("/a/b", "/a/bc"));
}

}  // namespace
