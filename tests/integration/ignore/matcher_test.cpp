// The gitignore-style matcher against git's own answer (`git check-ignore --no-index`) on
// a tree of files and directories, one pattern set at a time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ignore/matcher.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// Checks that the matcher and git pick the same ignored paths from one tree, for a list of pattern
// sets. The tree is written to a repository once; each set then becomes the .gitignore that git
// reads and the lines that a Matcher takes. Both sides are asked about the paths in kTree's order
// and their answers are compared as whole lists, so a difference in order fails as well.
struct TreeEntry {
  std::string path;
  bool is_dir;
};

// Names that exercise anchoring, depth, classes, escapes and directory-only patterns.
const std::vector<TreeEntry> kTree = {
    {"a.txt", false},         {"b.txt", false},          {"c.log", false},        {"trail ", false},
    {"#hash", false},         {"!bang", false},          {"xa.c", false},         {"xz.c", false},
    {"x].c", false},          {"foo", true},             {"foo/bar.txt", false},  {"foo/baz", true},
    {"foo/baz/x.log", false}, {"build", true},           {"build/out.o", false},  {"build/keep.c", false},
    {"build/sub", true},      {"build/sub/deep.o", false}, {"doc", true},         {"doc/frotz", true},
    {"doc/frotz/a", false},   {"a", true},               {"a/frotz", true},       {"a/frotz/f", false},
    {"a/b", true},            {"a/b/c", true},           {"a/b/c/f", false},      {"config", true},
    {"config/local.env", false}, {"config/secret", false}, {"src", true},         {"src/gen", true},
    {"src/gen/out", true},    {"src/gen/out/file", false}, {"gen", true},         {"gen/out", false},
};

const std::vector<std::vector<std::string>> kPatternSets = {
    {"*.log"},
    {"/a.txt"},
    {"a.txt"},
    {"foo/"},
    {"foo"},
    {"/foo/"},
    {"build/*.o"},
    {"build/**"},
    {"build/**/"},
    {"**/deep.o"},
    {"doc/**/a"},
    {"**/frotz"},
    {"**/frotz/"},
    {"a/**/f"},
    {"a/**/b"},
    {"*.o", "!build/out.o"},
    {"build/", "!build/out.o"},
    {"build/*", "!build/out.o"},
    {"config/"},
    {"config/*", "!config/local.env"},
    {"[ab].txt"},
    {"[!a].txt"},
    {"[^a].txt"},
    {"x[a-c].c"},
    {"x[]].c"},
    {"x[!]].c"},
    {"[[:alpha:]].txt"},
    {"x[[:lower:]].c"},
    {"?.txt"},
    {"foo/*"},
    {"foo/**/x.log"},
    {"trail\\ "},
    {"trail   "},
    {"\\#hash"},
    {"#hash"},
    {"\\!bang"},
    {"*", "!*.txt"},
    {"*", "!*/"},
    {"src/**/file"},
    {"/src/gen"},
    {"gen/out"},
    {"*/gen"},
    {"**/gen/out"},
    {"src/*/out/"},
    {"***.txt"},
    {"b**.txt"},
    {"foo/**bar.txt"},
    {"a/b/**"},
    {"!a.txt", "a.txt"},
    {"a.txt", "!a.txt"},
    {"", "   ", "# comment", "*.c"},
};

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST(IgnoreMatcherAgainstGit, EveryPatternSetAgreesWithCheckIgnore) {
  qvtest::Sandbox sb;
  fs::path repo = sb.make_repo();
  // kTree lists a directory before its contents, so a file's parent exists when it is written. The
  // entries must be real, because git learns from the disk whether a path is a directory, while
  // the matcher is told through is_dir.
  for (const auto& e : kTree) {
    if (e.is_dir) {
      fs::create_directories(repo / e.path);
    } else {
      qvtest::write_file(repo / e.path, "x\n");
    }
  }
  std::string stdin_paths;
  // The zero byte is added as a char; as a string literal it would add nothing. With -z it ends
  // each path, so "trail " keeps its space.
  for (const auto& e : kTree) stdin_paths += e.path + '\0';

  for (const auto& set : kPatternSets) {
    qvtest::write_file(repo / ".gitignore", joined(set));
    auto r = sb.run({"git", "check-ignore", "--no-index", "-z", "--stdin"}, repo, stdin_paths);
    // Exit code 1 only means that no path was ignored, as for the set "#hash", which is a comment.
    // Higher codes are real errors.
    ASSERT_TRUE(r.exit_code == 0 || r.exit_code == 1) << r.err;
    std::vector<std::string> by_git;
    // Each zero byte closes one path: for "a\0b\0" the finds stop at 1 and 3, and the next, from
    // 4, ends the loop. Empty output gives no paths.
    for (size_t start = 0, end; (end = r.out.find('\0', start)) != std::string::npos; start = end + 1)
      by_git.push_back(r.out.substr(start, end - start));

    // A new matcher for each set keeps earlier patterns out, just as .gitignore is rewritten.
    qv::ignore::Matcher matcher;
    for (const auto& line : set) ASSERT_TRUE(matcher.add_line(line)) << line;
    std::vector<std::string> ours;
    for (const auto& e : kTree)
      if (matcher.is_ignored(e.path, e.is_dir)) ours.push_back(e.path);
    EXPECT_EQ(ours, by_git) << "patterns: " << joined(set);
  }
}

}  // namespace
