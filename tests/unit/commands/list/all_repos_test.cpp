// The pure parts of `qv list --all-repos`: the order of the sections and the one geometry
// their layouts are put on.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "commands/list/all_repos/sections.hpp"
#include "commands/list/all_repos/shared_layout.hpp"

namespace qv::commands::list::all_repos {
namespace {

namespace fs = std::filesystem;
using listing::layout::ColumnKind;
using listing::layout::ColumnLayout;
using listing::layout::ListLayout;

// A current directory moves to the front and its recorded twin disappears, so no section shows
// twice. The match survives a trailing slash: "/r/c/.git/" removes the recorded "/r/c/.git", and
// the result keeps the spelling that was passed in.
TEST(AllReposOrder, CurrentFirstThenTheRecordsOrder) {
  // Deliberately not in alphabetical order: an implementation that sorted the paths would fail the
  // first case, which expects b, a, c back unchanged.
  const std::vector<fs::path> recorded{"/r/b/.git", "/r/a/.git", "/r/c/.git"};
  struct Case {
    std::optional<fs::path> current;
    std::vector<fs::path> expected;
  } cases[] = {
      {std::nullopt, {"/r/b/.git", "/r/a/.git", "/r/c/.git"}},
      {fs::path("/r/a/.git"), {"/r/a/.git", "/r/b/.git", "/r/c/.git"}},
      {fs::path("/r/c/.git/"), {"/r/c/.git/", "/r/b/.git", "/r/a/.git"}},
      // Not recorded yet: still first.
      {fs::path("/r/new/.git"), {"/r/new/.git", "/r/b/.git", "/r/a/.git", "/r/c/.git"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current ? c.current->string() : "none");
    EXPECT_EQ(section_order(recorded, c.current), c.expected);
  }
  // A path recorded twice yields one section, even when there is no current repository to move.
  EXPECT_EQ(section_order({"/r/a/.git", "/r/a/.git"}, std::nullopt), (std::vector<fs::path>{"/r/a/.git"}));
}

// The answer depends on what exists on disk, not on the path's text alone, so the test builds real
// directories.
TEST(AllReposOrder, ListDirectoryIsTheMainWorktreeElseTheGitDirectory) {
  // The process id keeps test processes running at the same time out of each other's tree.
  const fs::path root = fs::temp_directory_path() / ("qv-all-repos-" + std::to_string(::getpid()));
  fs::create_directories(root / "app" / ".git");
  // A repository directory not named `.git` has no worktree around it to list from, so the path
  // itself is expected back.
  fs::create_directories(root / "bare.git");
  EXPECT_EQ(list_directory(root / "app" / ".git"), root / "app");
  EXPECT_EQ(list_directory(root / "bare.git"), root / "bare.git");
  // A `.git` that is not the directory the worktree names.
  fs::create_directories(root / "elsewhere");
  // `elsewhere` exists but `elsewhere/.git` was not created, so the parent must not be taken for a
  // worktree and the path comes back unchanged.
  EXPECT_EQ(list_directory(root / "elsewhere" / ".git"), root / "elsewhere" / ".git");
  // The checks above are EXPECTs, which do not leave the test on failure, so this cleanup is still
  // reached after a mismatch.
  fs::remove_all(root);
}

ColumnLayout column(ColumnKind kind, std::string header, size_t width) {
  ColumnLayout c;
  c.kind = kind;
  c.header = std::move(header);
  c.width = width;
  return c;
}

// A section's layout with its columns placed one after the other.
ListLayout section(std::vector<ColumnLayout> columns) {
  ListLayout l;
  size_t start = 0;
  for (size_t i = 0; i < columns.size(); ++i) {
    columns[i].start = start;
    // The gutter brings no gap after it, so the next column starts right at its width. With a gap
    // of 2, widths 2, 7 and 8 start at 0, 2 and 11.
    start += columns[i].width + (columns[i].kind.tag == ColumnKind::Gutter ? 0 : listing::layout::kColumnGap);
  }
  // Moved last, because the loop above still reads and writes the columns. Fields such as
  // message_width and hidden keep their defaults here.
  l.columns = std::move(columns);
  return l;
}

// What a layout comparison looks at. The column's kind is left out, so tests that care about it
// check it separately.
struct Placed {
  std::string header;
  size_t start, width;
  bool operator==(const Placed&) const = default;
};
std::vector<Placed> placed(const ListLayout& l) {
  std::vector<Placed> out;
  for (const auto& c : l.columns) out.push_back({c.header, c.start, c.width});
  return out;
}

TEST(AllReposSharedLayout, EveryColumnAtOnePlaceAndItsWidestWidth) {
  // Branch takes its width of 12 from `b` and Message its 30 from `a`. URL, which `b` alone has,
  // keeps its place between Branch and Commit.
  auto a = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::Branch, "Branch", 7),
                    column(ColumnKind::Commit, "Commit", 8), column(ColumnKind::Message, "Message", 30)});
  auto b = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::Branch, "Branch", 12),
                    column(ColumnKind::Url, "URL", 5), column(ColumnKind::Commit, "Commit", 8),
                    column(ColumnKind::Message, "Message", 20)});
  auto shared = share_layout({a, b}, 200);
  // Each start is the previous start plus width plus a gap of 2, except after the gutter: 2+12+2 =
  // 16, 16+5+2 = 23, 23+8+2 = 33. The total of 63 is far below 200, so nothing shrinks.
  const std::vector<Placed> all{{"", 0, 2}, {"Branch", 2, 12}, {"URL", 16, 5}, {"Commit", 23, 8}, {"Message", 33, 30}};
  EXPECT_EQ(placed(shared.header), all);
  ASSERT_EQ(shared.sections.size(), 2u);
  // A section without a column keeps its place blank.
  EXPECT_EQ(placed(shared.sections[0]),
            (std::vector<Placed>{{"", 0, 2}, {"Branch", 2, 12}, {"Commit", 23, 8}, {"Message", 33, 30}}));
  EXPECT_EQ(placed(shared.sections[1]), all);
  // section() leaves message_width unset, so this 30 has to come from share_layout.
  EXPECT_EQ(shared.sections[0].message_width, 30u);
  EXPECT_TRUE(shared.hidden.empty());
}

// Custom indexes belong to one section: Ticket is 0 in `a` but 1 in `b`, where 0 is Owner.
// Matching by index would merge two different columns.
TEST(AllReposSharedLayout, CustomColumnsMatchByHeader) {
  auto a = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::custom(0), "Ticket", 6)});
  auto b = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::custom(0), "Owner", 5),
                    column(ColumnKind::custom(1), "Ticket", 9)});
  auto shared = share_layout({a, b}, 200);
  // Owner ends at 2+5 = 7, so with the gap Ticket starts at 9, with the wider of 6 and 9.
  EXPECT_EQ(placed(shared.header), (std::vector<Placed>{{"", 0, 2}, {"Owner", 2, 5}, {"Ticket", 9, 9}}));
  ASSERT_EQ(shared.sections[0].columns.size(), 2u);
  // Each section keeps its own index of the column.
  EXPECT_EQ(shared.sections[0].columns[1].kind, ColumnKind::custom(0));
  // On its own, `a` had Ticket at 2. It moves to 9 and leaves Owner's place blank.
  EXPECT_EQ(shared.sections[0].columns[1].start, 9u);
  EXPECT_EQ(shared.sections[1].columns[2].kind, ColumnKind::custom(1));
}

TEST(AllReposSharedLayout, TooWideShrinksFreeTextThenHidesTheRarestColumn) {
  auto a = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::Branch, "Branch", 10),
                    column(ColumnKind::Commit, "Commit", 8), column(ColumnKind::Message, "Message", 40)});
  auto b = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::Branch, "Branch", 10),
                    column(ColumnKind::Url, "URL", 20), column(ColumnKind::Commit, "Commit", 8),
                    column(ColumnKind::Message, "Message", 10)});
  // 2 + 10+2 + 20+2 + 8+2 + 40 = 86: the message shrinks to 10 (56), still too wide for 50,
  // so the URL column (one section has it) goes.
  auto shared = share_layout({a, b}, 50);
  // Without URL the columns need 34 of the 50, yet Message stays at 10: the space freed by hiding
  // a column is not given back to it.
  EXPECT_EQ(placed(shared.header),
            (std::vector<Placed>{{"", 0, 2}, {"Branch", 2, 10}, {"Commit", 14, 8}, {"Message", 24, 10}}));
  EXPECT_EQ(shared.hidden, (std::vector<std::string>{"URL"}));
  EXPECT_EQ(placed(shared.sections[1]), placed(shared.header));
  // Shrinking alone suffices at 60.
  auto fits = share_layout({a, b}, 60);
  EXPECT_TRUE(fits.hidden.empty());
  // The columns other than Message take 2+12+22+10 = 46, so at 60 it gets the remaining 14,
  // between its floor of 10 and its wish of 40.
  EXPECT_EQ(fits.header.columns.back().width, 14u);
}

// The shared list is a union in the order first met: Summary is hidden in both sections but named
// once, and CI follows it.
TEST(AllReposSharedLayout, HiddenColumnsOfEverySection) {
  auto a = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::Branch, "Branch", 6)});
  a.hidden = {"Summary"};
  auto b = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::Branch, "Branch", 6)});
  b.hidden = {"Summary", "CI"};
  auto shared = share_layout({a, b}, 200);
  EXPECT_EQ(shared.hidden, (std::vector<std::string>{"Summary", "CI"}));
  // No sections at all is valid input and gives an empty result.
  EXPECT_TRUE(share_layout({}, 80).sections.empty());
}

TEST(AllReposSharedLayout, AColumnOneSectionHidForItsWidthIsFilledThereAndNotNamedHidden) {
  // `a` hid Path at its own width, `b` shows it; Summary no section shows.
  auto a = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::Branch, "Branch", 6),
                    column(ColumnKind::Message, "Message", 20)});
  a.hidden = {"Path", "Summary"};
  auto b = section({column(ColumnKind::Gutter, "", 2), column(ColumnKind::Branch, "Branch", 6),
                    column(ColumnKind::Path, "Path", 9), column(ColumnKind::Message, "Message", 20)});
  b.hidden = {"Summary"};
  auto shared = share_layout({a, b}, 200);
  const std::vector<Placed> all{{"", 0, 2}, {"Branch", 2, 6}, {"Path", 10, 9}, {"Message", 21, 20}};
  EXPECT_EQ(placed(shared.header), all);
  // `a` came without a Path column and gets one at 2+6+2 = 10, which pushes its Message to 21.
  EXPECT_EQ(placed(shared.sections[0]), all);
  // Placed ignores the kind, so this confirms that the column added to `a` really is Path.
  EXPECT_EQ(shared.sections[0].columns[2].kind, ColumnKind(ColumnKind::Path));
  EXPECT_EQ(placed(shared.sections[1]), all);
  EXPECT_EQ(shared.hidden, (std::vector<std::string>{"Summary"}));
  // The section's own list is replaced by the shared one; otherwise `a` would still name Path as
  // hidden while showing it.
  EXPECT_EQ(shared.sections[0].hidden, shared.hidden);
}

}  // namespace
}  // namespace qv::commands::list::all_repos
