// Statusline segments of a row and their fitting to a width.

#include "commands/listing/model/statusline_segment.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/listing/model/item.hpp"
#include "styling/ansi.hpp"

namespace {

using namespace qv::commands::listing;
using layout::ColumnKind;
using model::ListItem;
using model::StatuslineSegment;

ListItem feature_row() {
  qv::git::WorktreeInfo info;
  info.path = "/w/repo.feature";
  info.head = std::string(40, 'b');
  info.branch = "feature";
  ListItem item = model::worktree_item(info, qv::git::BranchRef::from_worktree(info), std::nullopt, std::nullopt,
                                       false, {});
  item.short_commit = "bbbbbbb";
  auto* wt = item.worktree();
  wt->working_diff = qv::cache::LineDiff{12, 3};
  wt->working_tree = model::WorkingTreeFlags{false, true, false, false, false};
  wt->conflicted = false;
  wt->operation = model::Fact<model::GitOperation>::absent();
  wt->working_tree_conflicts = model::Fact<bool>::of(false);
  item.ahead_behind = {{2, 1}};
  item.is_orphan = false;
  item.branch_diff = qv::cache::LineDiff{40, 0};
  item.upstream = model::UpstreamStatus{"origin", "origin/feature", 0, 4};
  item.marker = model::Fact<std::string>::absent();
  qv::cache::PrStatus pr;
  pr.ci_status = qv::cache::CiStatus::Passed;
  pr.number = qv::cache::PrRef{42, '#'};
  item.ci = model::Fact<model::CiCell>::of({pr, false});
  item.url = "http://localhost:4000";
  item.refresh_status_symbols(true);
  return item;
}

std::vector<ColumnKind> kinds(const std::vector<StatuslineSegment>& segments) {
  std::vector<ColumnKind> out;
  for (const auto& s : segments) out.push_back(s.kind);
  return out;
}

TEST(StatuslineSegments, EverySegmentOfARow) {
  const auto segments = model::statusline_segments(feature_row());
  EXPECT_EQ(kinds(segments), (std::vector<ColumnKind>{ColumnKind::Branch, ColumnKind::Status, ColumnKind::WorkingDiff,
                                                      ColumnKind::AheadBehind, ColumnKind::BranchDiff,
                                                      ColumnKind::Upstream, ColumnKind::CiStatus, ColumnKind::Url}));
  std::vector<std::string> texts;
  for (const auto& s : segments) texts.push_back(s.text);
  EXPECT_EQ(texts[0], "feature");
  EXPECT_EQ(qv::styling::ansi::strip(texts[1]), "!↕⇣");
  // Counts in green and red, never dimmed; zero counts left out.
  EXPECT_EQ(texts[2], "@\x1b[32m+12\x1b[0m \x1b[31m-3\x1b[0m");
  EXPECT_EQ(texts[3], "\x1b[32m↑2\x1b[0m \x1b[31m↓1\x1b[0m");
  EXPECT_EQ(texts[4], "^\x1b[32m+40\x1b[0m");
  EXPECT_EQ(texts[5], "\x1b[31m⇣4\x1b[0m");
  EXPECT_EQ(texts[6], "\x1b[32m#42\x1b[0m");  // passed: green
  // Not known to listen: dimmed, an underlined link showing the port.
  EXPECT_EQ(texts[7], "\x1b[2m\x1b[4m\x1b]8;;http://localhost:4000\x1b\\:4000\x1b]8;;\x1b\\\x1b[24m\x1b[22m");
  EXPECT_EQ(qv::styling::ansi::strip(StatuslineSegment::join(segments)),
            "feature  !↕⇣  @+12 -3  ↑2 ↓1  ^+40  ⇣4  #42  :4000");

  // Filled twice, the row keeps only the second text.
  ListItem row = feature_row();
  model::fill_statusline(row);
  row.url.reset();
  model::fill_statusline(row);
  EXPECT_EQ(qv::styling::ansi::strip(*row.statusline), "feature  !↕⇣  @+12 -3  ↑2 ↓1  ^+40  ⇣4  #42");
}

TEST(StatuslineSegments, RowsWithLittleToShow) {
  // A clean branch level with the default branch, no upstream, no CI, no URL: branch and
  // status only; a branch row never has a working-diff segment.
  ListItem level = ListItem::local_branch("topic", std::string(40, 'c'));
  level.ahead_behind = {{0, 0}};
  level.is_orphan = false;
  level.branch_diff = qv::cache::LineDiff{0, 0};
  level.upstream = model::UpstreamStatus::none();
  level.marker = model::Fact<std::string>::absent();
  level.ci = model::Fact<model::CiCell>::absent();
  level.refresh_status_symbols(true);
  EXPECT_EQ(kinds(model::statusline_segments(level)), (std::vector<ColumnKind>{ColumnKind::Branch, ColumnKind::Status}));

  // A detached worktree is named by its short commit; an outside text cannot break the line.
  qv::git::WorktreeInfo info;
  info.path = "/w/d";
  info.head = std::string(40, 'e');
  info.detached = true;
  ListItem detached =
      model::worktree_item(info, qv::git::BranchRef::from_worktree(info), std::nullopt, std::nullopt, false, {});
  detached.short_commit = "eeeeeee";
  EXPECT_EQ(model::statusline_segments(detached).front().text, "eeeeeee");

  ListItem odd = ListItem::local_branch("odd", std::string(40, 'f'));
  odd.url = "http://x\n\x1b[2J:80";
  const std::string url = model::statusline_segments(odd).back().text;
  EXPECT_EQ(url.find('\n'), std::string::npos);
  EXPECT_EQ(url.find("\x1b[2J"), std::string::npos);
}

TEST(StatuslineSegments, FitToWidth) {
  auto seg = [](std::string text, ColumnKind kind, uint8_t prio) { return StatuslineSegment{std::move(text), kind, prio}; };
  const std::vector<StatuslineSegment> all = {
      seg("branch", ColumnKind::Branch, 1),    seg("st", ColumnKind::Status, 2),      seg("@+1", ColumnKind::WorkingDiff, 3),
      seg("↑1", ColumnKind::AheadBehind, 4),   seg("^+2", ColumnKind::BranchDiff, 6), seg("⇡1", ColumnKind::Upstream, 8),
      seg("#7", ColumnKind::CiStatus, 5),      seg(":3000", ColumnKind::Url, 9)};
  const size_t full = 6 + 2 + 3 + 2 + 3 + 2 + 2 + 5 + 2 * 7;
  EXPECT_EQ(StatuslineSegment::fit_to_width(all, full), all);

  // Each step narrower drops the next in drop order: url, upstream, branch diff, CI,
  // ahead/behind, working diff, status; the branch stays.
  struct Step {
    size_t width;
    std::vector<ColumnKind> kept;
  };
  const std::vector<Step> steps = {
      {full - 1,
       {ColumnKind::Branch, ColumnKind::Status, ColumnKind::WorkingDiff, ColumnKind::AheadBehind, ColumnKind::BranchDiff,
        ColumnKind::Upstream, ColumnKind::CiStatus}},
      {full - 8,
       {ColumnKind::Branch, ColumnKind::Status, ColumnKind::WorkingDiff, ColumnKind::AheadBehind, ColumnKind::BranchDiff,
        ColumnKind::CiStatus}},
      {full - 12, {ColumnKind::Branch, ColumnKind::Status, ColumnKind::WorkingDiff, ColumnKind::AheadBehind, ColumnKind::CiStatus}},
      {full - 17, {ColumnKind::Branch, ColumnKind::Status, ColumnKind::WorkingDiff, ColumnKind::AheadBehind}},
      {full - 21, {ColumnKind::Branch, ColumnKind::Status, ColumnKind::WorkingDiff}},
      {full - 26, {ColumnKind::Branch, ColumnKind::Status}},
      {3, {ColumnKind::Branch}},  // wider than the width, and still there
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.width);
    EXPECT_EQ(kinds(StatuslineSegment::fit_to_width(all, s.width)), s.kept);
  }
  EXPECT_TRUE(StatuslineSegment::fit_to_width({}, 0).empty());

  // Equal priorities: the last of them goes first.
  auto tie = StatuslineSegment::fit_to_width({seg("a", ColumnKind::custom(0), 9), seg("b", ColumnKind::custom(1), 9)}, 1);
  ASSERT_EQ(tie.size(), 1u);
  EXPECT_EQ(tie[0].text, "a");
}

}  // namespace
