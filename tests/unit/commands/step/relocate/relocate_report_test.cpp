// The closing lines and the JSON document of `qv step relocate`, and which worktree holds
// the shell's directory.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/step/relocate/moves.hpp"
#include "commands/step/relocate/report.hpp"
#include "path/canonical.hpp"
#include "styling/color.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"

namespace {

namespace rl = qv::commands::step::relocate;
namespace fs = std::filesystem;

// Takes a plain function pointer so that the printers with two counts can share one capture of
// standard error.
std::string stderr_of(void (*print)(size_t, size_t), size_t a, size_t b) {
  return qvtest::capture_fd(2, [&] { print(a, b); });
}

TEST(RelocateReport, SummaryCountsEachGroupInItsOwnNumber) {
  // The override is global state: off here for plain texts, forced on further down for the escape
  // codes, and cleared at the end so that later tests do not inherit it.
  qv::styling::set_color_override(false);
  struct Case {
    size_t relocated, skipped;
    std::string text;
  };
  // The check mark needs at least one relocated worktree, otherwise the circle is used. The
  // skipped part is left out at 0, and each number picks its own singular or plural, as in "1
  // worktree, skipped 2 worktrees".
  for (const Case& c : std::vector<Case>{
           {1, 0, "\n✓ Relocated 1 worktree\n"},
           {2, 1, "\n✓ Relocated 2 worktrees, skipped 1 worktree\n"},
           {0, 3, "\n○ Relocated 0 worktrees, skipped 3 worktrees\n"},
           {1, 2, "\n✓ Relocated 1 worktree, skipped 2 worktrees\n"},
       })
    EXPECT_EQ(stderr_of(rl::print_summary, c.relocated, c.skipped), c.text) << c.relocated << "/" << c.skipped;
  EXPECT_EQ(qvtest::capture_fd(2, [] { rl::print_all_skipped(1); }), "\n○ Skipped 1 worktree\n");
  EXPECT_EQ(qvtest::capture_fd(2, [] { rl::print_nothing_to_relocate(0); }), "○ All worktrees are at expected paths\n");
  EXPECT_EQ(qvtest::capture_fd(2, [] { rl::print_nothing_to_relocate(1); }),
            "○ No relocations performed; 1 skipped due to template error\n");
  qv::styling::set_color_override(true);
  EXPECT_EQ(stderr_of(rl::print_summary, 1, 0), "\n\x1b[32m✓\x1b[39m \x1b[32mRelocated 1 worktree\x1b[39m\n");
  qv::styling::set_color_override(std::nullopt);
}

TEST(RelocateReport, DocumentWithAPathThatIsNotUtf8IsNotPrinted) {
  rl::RelocateReport report;
  report.entries.push_back(rl::RelocationEntry{"feature", "/tmp/bad\xff", "/tmp/repo.feature"});
  // ASSERT_FALSE returns only from the lambda, so the check after the capture runs in either case.
  std::string out = qvtest::capture_fd(1, [&] {
    auto printed = rl::print_document(report);
    ASSERT_FALSE(printed);
    EXPECT_EQ(printed.error().message(), "Failed to serialize to JSON");
  });
  // Nothing may reach standard output before serialization has succeeded, or a reader would get
  // part of a document.
  EXPECT_EQ(out, "");
}

TEST(RelocateReport, InnermostWorktreeHoldingTheShell) {
  qvtest::TempDir dir;
  // A temporary directory can lie behind a symbolic link; the canonical root gives the records and
  // the queries the same spelling. The directories below it are not created, so the lookup has to
  // work for paths that do not exist.
  fs::path root = *qv::path::canonicalize(dir.path());
  auto record = [](fs::path p) {
    qv::git::WorktreeInfo w;
    w.path = std::move(p);
    return w;
  };
  // A worktree nested inside the main one, and a sibling whose name extends the main one's.
  std::vector<qv::git::WorktreeInfo> list{record(root / "repo"), record(root / "repo" / "nested"),
                                          record(root / "repo-2")};
  // Both "repo" and "repo/nested" hold this directory, and the deeper one must win although it
  // comes later in the list.
  EXPECT_EQ(rl::innermost_worktree_containing(list, root / "repo" / "nested" / "src"), root / "repo" / "nested");
  EXPECT_EQ(rl::innermost_worktree_containing(list, root / "repo" / "src"), root / "repo");
  EXPECT_EQ(rl::innermost_worktree_containing(list, root / "repo"), root / "repo");
  EXPECT_EQ(rl::innermost_worktree_containing(list, root / "repo-2" / "x"), root / "repo-2");
  // "rep" is only a textual prefix of the worktree names, so no worktree holds it.
  EXPECT_EQ(rl::innermost_worktree_containing(list, root / "rep"), std::nullopt);
  // On a tie the later record wins.
  list.push_back(record(root / "repo" / "nested/"));
  // fs::path treats "nested/" and "nested" as different values, so the trailing slash shows which
  // of the two equal records was returned.
  EXPECT_EQ(rl::innermost_worktree_containing(list, root / "repo" / "nested"), root / "repo" / "nested/");
}

}  // namespace
