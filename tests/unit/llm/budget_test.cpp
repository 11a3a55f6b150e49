#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "llm/budget.hpp"

namespace {

using qv::llm::prepare_diff;

// A file chunk: its header, `hunk_at - 2` filler lines, a hunk header, then body lines up to
// `lines` lines in all, each body line `width` bytes before its line feed.
std::string chunk(const std::string& path, size_t lines, size_t hunk_at = 5, size_t width = 40) {
  std::string out = fmt::format("diff --git a/{0} b/{0}\n", path);
  for (size_t n = 2; n <= lines; ++n) {
    if (n == hunk_at)
      out += "@@ -1,3 +1,4 @@\n";
    else
      out += "+" + std::string(width - 1, 'x') + "\n";
  }
  return out;
}

std::string numbered_lines(size_t count) {
  std::string out;
  for (size_t i = 1; i <= count; ++i) out += fmt::format(" file{} | 1 +\n", i);
  return out;
}

// The first `keep` lines of a chunk as the shortened diff writes them.
std::string head_lines(const std::string& text, size_t keep) {
  size_t pos = 0;
  for (size_t i = 0; i < keep; ++i) pos = text.find('\n', pos) + 1;
  return text.substr(0, pos);
}

TEST(PromptBudget, DiffstatKeepsTwoHundredLines) {
  EXPECT_EQ(prepare_diff("", numbered_lines(200)).diffstat, numbered_lines(200));
  auto cut = prepare_diff("", numbered_lines(201));
  EXPECT_EQ(cut.diffstat, numbered_lines(200) + "... (1 more files)\n");
  // Without a final line break the count is the same; carriage returns go with their line feed.
  std::string crlf;
  for (size_t i = 1; i <= 203; ++i) crlf += fmt::format(" f{} | 1 +\r\n", i);
  crlf.resize(crlf.size() - 2);
  std::string expected;
  for (size_t i = 1; i <= 200; ++i) expected += fmt::format(" f{} | 1 +\n", i);
  EXPECT_EQ(prepare_diff("", crlf).diffstat, expected + "... (3 more files)\n");
}

TEST(PromptBudget, ADiffWithinTheBudgetIsUnchanged) {
  std::string lock = chunk("yarn.lock", 10);
  std::string diff = "preamble\n" + lock;
  diff += chunk("a.txt", 3) + std::string(100000 - diff.size() - chunk("a.txt", 3).size(), 'y');
  ASSERT_EQ(diff.size(), 100000u);
  EXPECT_EQ(prepare_diff(diff, "stat\n").diff, diff);
  EXPECT_EQ(prepare_diff(diff, "stat\n").diffstat, "stat\n");
  // One byte more and the split begins: the text before the first file and the lock file go.
  std::string over = diff + "z";
  EXPECT_EQ(prepare_diff(over, "").diff, over.substr(9 + lock.size()));
}

TEST(PromptBudget, LockFilesAreRecognisedByTheirNewPath) {
  struct Row {
    const char* path;
    bool lock;
  };
  for (const auto& r : std::vector<Row>{{"yarn.lock", true},
                                        {"web/package-lock.json", true},
                                        {"pnpm-lock.yaml", true},
                                        {"infra/.terraform.lock.hcl", true},
                                        {"Cargo.lock", true},
                                        {"Gemfile.lock.bak", false},
                                        {"LOCK.LOCK", false},
                                        {"package-lock.JSON", false},
                                        {"lock", false}})
    EXPECT_EQ(qv::llm::is_lock_file(r.path), r.lock) << r.path;

  struct PathRow {
    const char* header;
    const char* path;
  };
  for (const auto& r : std::vector<PathRow>{{"diff --git a/x.txt b/x.txt\n", "x.txt"},
                                            {"diff --git a/x.txt b/x.txt\r\n", "x.txt"},
                                            {"diff --git a/old/yarn.lock b/new/name.txt", "new/name.txt"},
                                            {"diff --git \"a/sp ace\" \"b/sp ace\"", "sp ace"},
                                            {"diff --git \"a/t\\tab\" \"b/t\\tab\"\n", "t\\tab"},
                                            {"diff --git a/dir b/x b/dir b/x", "x b/dir b/x"},
                                            {"diff --git nothing here", ""}})
    EXPECT_EQ(qv::llm::chunk_path(r.header), r.path) << r.header;
}

TEST(PromptBudget, LockFilesAreDroppedWhenTheRestFits) {
  std::string small = chunk("src/app.c", 20);
  std::string moved_away = "diff --git a/yarn.lock b/yarn.txt\n+kept\n";
  std::string diff = chunk("yarn.lock", 1500) + small + chunk("package-lock.json", 1500) + moved_away +
                     chunk("pnpm-lock.yaml", 10) + "diff --git a/x b/.terraform.lock.hcl\n+gone\n";
  ASSERT_GT(diff.size(), 100000u);
  EXPECT_EQ(prepare_diff(diff, "").diff, small + moved_away);
  // Nothing left at all: the diff is empty.
  EXPECT_EQ(prepare_diff(chunk("yarn.lock", 3000), "").diff, "");
}

TEST(PromptBudget, ShortenedFilesKeepFiftyLinesAndTheirHeaders) {
  std::string a = chunk("a.txt", 51, 5);     // hunk at line 5: 50 lines kept
  std::string b = chunk("b.txt", 200, 0);    // no hunk header at all: 50 lines
  std::string c = chunk("c.txt", 70, 60);    // first hunk at line 60: 60 lines
  std::string d = chunk("d.txt", 3000, 2);   // the bulk that forces shortening
  std::string e = chunk("e.txt", 4);         // short files stay whole
  auto fitted = prepare_diff(a + b + c + d + e, "");
  EXPECT_EQ(fitted.diff, head_lines(a, 50) + "\n... (1 lines omitted)\n" + head_lines(b, 50) +
                             "\n... (150 lines omitted)\n" + head_lines(c, 60) + "\n... (10 lines omitted)\n" +
                             head_lines(d, 50) + "\n... (2950 lines omitted)\n" + e);
  // A last line without a line feed counts as a line and gets one.
  std::string unterminated = chunk("f.txt", 3);
  unterminated.pop_back();
  EXPECT_EQ(prepare_diff(d + unterminated, "").diff,
            head_lines(d, 50) + "\n... (2950 lines omitted)\n" + unterminated + "\n");
}

TEST(PromptBudget, LongLinesAreCutOnACharacterBoundary) {
  std::string bulk = chunk("bulk.txt", 3000);
  std::string ascii = "diff --git a/a b/a\n+" + std::string(599, 'a') + "\r\n";
  std::string wide = "diff --git a/w b/w\n" + std::string(499, 'w') + "\xc3\xa9" + "tail\n";
  auto fitted = prepare_diff(ascii + wide + bulk, "");
  EXPECT_EQ(fitted.diff, "diff --git a/a b/a\n+" + std::string(499, 'a') + "... (line truncated)\n" +
                             "diff --git a/w b/w\n" + std::string(499, 'w') + "... (line truncated)\n" +
                             head_lines(bulk, 50) + "\n... (2950 lines omitted)\n");
}

TEST(PromptBudget, FilesBeyondTheBudgetAreCountedInANote) {
  // A first hunk at line 400 keeps 400 lines of 300 bytes: more than the budget on its own.
  std::string huge = chunk("huge.txt", 450, 400, 300);
  std::string others = chunk("x.txt", 3) + chunk("y.txt", 3);
  EXPECT_EQ(prepare_diff(huge + others, "").diff, "\n... (3 files omitted, see diffstat)\n");
  // Files that fit come first; the note counts the rest.
  std::string fitted = prepare_diff(others + huge + chunk("z.txt", 3), "").diff;
  EXPECT_EQ(fitted, others + "\n... (2 files omitted, see diffstat)\n");
}

TEST(PromptBudget, ALargeTextWithoutFilesBecomesEmpty) {
  EXPECT_EQ(prepare_diff(std::string(100001, 'q'), "s").diff, "");
}

}  // namespace
