// Which symbol wins each Status subcolumn, refreshed from a row's collected facts.

#include <gtest/gtest.h>

#include <functional>

#include "commands/listing/model/item.hpp"
#include "git/types.hpp"

namespace {

using namespace qv::commands::listing::model;
using qv::git::BranchRef;
using qv::git::WorktreeInfo;

constexpr const char* kSymbolsSha = "1111111111111111111111111111111111111111";

// The edit runs before worktree_item and BranchRef::from_worktree read the info, so a changed
// branch reaches both. The row comes back with its facts still unknown; settle_worktree fills them
// in.
ListItem worktree_row(std::function<void(WorktreeInfo&)> edit = {}) {
  WorktreeInfo info;
  info.path = "/tmp/qv-status-row";
  info.head = kSymbolsSha;
  info.branch = "feature";
  // The default is an empty std::function, and calling one throws std::bad_function_call, hence
  // the test first.
  if (edit) edit(info);
  return worktree_item(info, BranchRef::from_worktree(info), std::nullopt, std::nullopt, false, {});
}

// A worktree row whose every fact is known and says "clean, nothing special".
void settle_worktree(ListItem& item) {
  // The worktree data is dereferenced unchecked, so this helper needs a worktree row; a branch row
  // has to set its facts by hand.
  auto& w = *item.worktree();
  w.working_diff = LineDiff{0, 0};
  w.working_tree = WorkingTreeFlags{};
  w.conflicted = false;
  // absent() is a known answer, "there is none". A fact left unset is still loading instead and
  // would show a placeholder.
  w.operation = Fact<GitOperation>::absent();
  w.working_tree_conflicts = Fact<bool>::absent();
  item.is_orphan = false;
  // Two ahead and none behind makes the settled row show ↑ against a target, which is why that
  // arrow turns up in so many expected strings below.
  item.ahead_behind = std::pair<uint64_t, uint64_t>{2, 0};
  item.is_ancestor = false;
  // The integration facts all point to "not integrated". For has_file_changes and would_merge_add
  // that value is true: the branch still brings something the target lacks.
  item.has_file_changes = true;
  item.committed_trees_match = false;
  item.would_merge_add = true;
  item.patch_id_match = false;
  item.has_merge_tree_conflicts = false;
  item.upstream = UpstreamStatus::none();
  item.marker = Fact<std::string>::absent();
}

// The unstyled join drops empty slots and placeholders without padding, so an expected string
// holds just the symbols that won, in slot order.
std::string plain(const ListItem& item) { return item.status_symbols.joined(false); }

// The edit changes one settled row, and target is handed to refresh_status_symbols. It matters for
// equal commits: with a target they show "_", without one nothing.
struct Case {
  const char* name;
  std::function<void(ListItem&)> edit;
  bool target;
  std::string expected;  // the plain join
};

TEST(ListStatusSymbols, PrecedenceTable) {
  // Slots join in a fixed order: working tree flags, worktree state or operation, main state,
  // upstream, marker. The main state shows a single symbol, so those cases pin which fact wins:
  // is_main over orphan, integrated over conflict.
  const Case cases[] = {
      {"ahead of the target", [](ListItem&) {}, true, "↑"},
      {"ancestor of the target", [](ListItem& i) { i.is_ancestor = true; }, true, "⊂"},
      {"same commit, clean", [](ListItem& i) { i.ahead_behind = std::pair<uint64_t, uint64_t>{0, 0}; }, true, "_"},
      {"same commit, no target", [](ListItem& i) { i.ahead_behind = std::pair<uint64_t, uint64_t>{0, 0}; }, false, ""},
      {"same commit, dirty",
       [](ListItem& i) {
         // Same commit as the target but with local changes: the flag "!" comes first, and the
         // main state turns from "_" into "–".
         i.ahead_behind = std::pair<uint64_t, uint64_t>{0, 0};
         i.worktree()->working_diff = LineDiff{3, 1};
         i.worktree()->working_tree = WorkingTreeFlags{.modified = true};
       },
       true, "!–"},
      {"diverged", [](ListItem& i) { i.ahead_behind = std::pair<uint64_t, uint64_t>{1, 4}; }, true, "↕"},
      {"behind", [](ListItem& i) { i.ahead_behind = std::pair<uint64_t, uint64_t>{0, 4}; }, true, "↓"},
      {"orphan", [](ListItem& i) { i.is_orphan = true; }, true, "∅"},
      {"main beats orphan",
       [](ListItem& i) {
         i.is_orphan = true;
         i.worktree()->is_main = true;
       },
       true, "^"},
      {"would conflict once all facts are known", [](ListItem& i) { i.has_merge_tree_conflicts = true; }, true, "✗"},
      {"integrated beats a conflict",
       [](ListItem& i) {
         i.is_ancestor = true;
         i.has_merge_tree_conflicts = true;
       },
       true, "⊂"},
      {"conflict waits for a missing integration fact",
       [](ListItem& i) {
         // A missing patch-id answer could still prove the branch integrated, and integrated beats
         // a conflict. The slot therefore stays empty rather than show ✗ and take it back later.
         i.patch_id_match.reset();
         i.has_merge_tree_conflicts = true;
       },
       true, ""},
      {"rebase with conflicts shows conflicts",
       [](ListItem& i) {
         // Conflicts and an operation share one slot, and conflicts win: ✘ replaces ↻ though the
         // rebase is still recorded.
         i.worktree()->conflicted = true;
         i.worktree()->operation = Fact<GitOperation>::of(GitOperation::Rebase);
       },
       true, "✘↑"},
      {"rebase", [](ListItem& i) { i.worktree()->operation = Fact<GitOperation>::of(GitOperation::Rebase); }, true,
       "↻↑"},
      {"upstream ahead",
       [](ListItem& i) { i.upstream = UpstreamStatus{"origin", "origin/feature", 2, 0}; }, true, "↑⇡"},
      {"upstream in sync", [](ListItem& i) { i.upstream = UpstreamStatus{"origin", "origin/feature", 0, 0}; }, true,
       "↑|"},
      {"upstream diverged", [](ListItem& i) { i.upstream = UpstreamStatus{"origin", "origin/feature", 1, 1}; },
       true, "↑⇅"},
      {"renamed and deleted in plain form",
       [](ListItem& i) {
         // The ✘ here comes from the deleted flag, not from conflicts, which the settled row rules
         // out.
         i.worktree()->working_tree = WorkingTreeFlags{.renamed = true, .deleted = true};
         i.worktree()->working_diff = LineDiff{0, 5};
       },
       true, "»✘↑"},
      {"marker", [](ListItem& i) { i.marker = Fact<std::string>::of("🚧"); }, true, "↑🚧"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh row, because some slots are computed just once and would carry over
    // from an earlier refresh.
    auto item = worktree_row();
    settle_worktree(item);
    c.edit(item);
    item.refresh_status_symbols(c.target);
    EXPECT_EQ(plain(item), c.expected);
  }
}

TEST(ListStatusSymbols, WorktreeStateOrder) {
  // Unlike Case, the edit works on the WorktreeInfo before the row is built, since lock, prune and
  // detached state are read from there. The duplicate flag decides whether "feature" is passed in
  // the set of duplicated branches.
  struct StateCase {
    const char* name;
    std::function<void(WorktreeInfo&)> edit;
    bool duplicate;
    std::string expected;
  };
  // One slot holds the worktree state, so a row with two states shows the stronger: prunable over
  // locked, locked over detached. A missing branch name is enough for ⊘, even when the detached
  // flag is not set.
  const StateCase cases[] = {
      {"locked and detached shows locked",
       [](WorktreeInfo& w) {
         w.locked = "";
         w.branch.reset();
         w.detached = true;
       },
       false, "⊞"},
      {"prunable and locked shows prunable",
       [](WorktreeInfo& w) {
         w.locked = "why";
         w.prunable = "gone";
       },
       false, "⊟"},
      {"detached", [](WorktreeInfo& w) { w.branch.reset(); }, false, "⊘"},
      {"duplicate branch", [](WorktreeInfo&) {}, true, "⚐"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WorktreeInfo info;
    info.path = "/tmp/qv-state-row";
    info.head = kSymbolsSha;
    info.branch = "feature";
    c.edit(info);
    auto item = worktree_item(info, BranchRef::from_worktree(info), std::nullopt, std::nullopt, false,
                              c.duplicate ? std::unordered_set<std::string>{"feature"} : std::unordered_set<std::string>{});
    settle_worktree(item);
    // Equal commits without a target leave the main state empty, so the join holds the worktree
    // state symbol alone.
    item.ahead_behind = std::pair<uint64_t, uint64_t>{0, 0};
    item.refresh_status_symbols(false);
    EXPECT_EQ(plain(item), c.expected);
  }
}

TEST(ListStatusSymbols, BranchRowShowsSlashAndNeverSameCommit) {
  // The test sets none of the integration facts, yet the main state must come out blank and not as
  // a placeholder.
  auto item = ListItem::local_branch("topic", kSymbolsSha);
  item.is_orphan = false;
  item.ahead_behind = std::pair<uint64_t, uint64_t>{0, 0};
  item.has_merge_tree_conflicts = false;
  item.upstream = UpstreamStatus::none();
  item.marker = Fact<std::string>::absent();
  item.refresh_status_symbols(false);
  auto cells = item.status_symbols.write_symbols(true);
  // A branch row has no working tree to wait for, so its three flag slots are blank from the start
  // instead of pending.
  EXPECT_EQ(cells[0].content, SymbolCell::Content::Blank);
  EXPECT_EQ(cells[1].content, SymbolCell::Content::Blank);
  EXPECT_EQ(cells[2].content, SymbolCell::Content::Blank);
  EXPECT_EQ(cells[3].text, "\x1b[2m/\x1b[22m");
  EXPECT_EQ(cells[4].content, SymbolCell::Content::Blank);
}

TEST(ListStatusSymbols, UnknownFactsArePlaceholdersAndTheirJoinIsEmpty) {
  auto item = worktree_row();
  item.refresh_status_symbols(true);
  EXPECT_EQ(plain(item), "");
  auto cells = item.status_symbols.write_symbols(true);
  using C = SymbolCell::Content;
  std::vector<C> kinds;
  for (const auto& c : cells) kinds.push_back(c.content);
  // The three working tree flags depend on one fact, so a single placeholder in the first slot
  // stands for all of them and the other two stay blank.
  EXPECT_EQ(kinds, (std::vector<C>{C::Placeholder, C::Blank, C::Blank, C::Placeholder, C::Placeholder,
                                   C::Placeholder, C::Placeholder}));
  // The last space pads the marker slot, which is two columns wide: the one-column placeholder
  // fills half of it.
  EXPECT_EQ(item.status_symbols.render(kStatusWidths, "·"),
            "\x1b[2m·\x1b[0m  \x1b[2m·\x1b[0m\x1b[2m·\x1b[0m\x1b[2m·\x1b[0m\x1b[2m·\x1b[0m ");
}

TEST(ListStatusSymbols, StyledFlagsAndWideMarkerRender) {
  auto item = worktree_row();
  settle_worktree(item);
  // The styled form has slots for staged, modified and untracked. The renamed flag adds nothing to
  // it, while the plain join shows it as ».
  item.worktree()->working_tree = WorkingTreeFlags{.staged = true, .untracked = true, .renamed = true};
  item.worktree()->working_diff = LineDiff{1, 0};
  // Four columns in a two-column slot: the marker is written whole, neither cut nor padded.
  item.marker = Fact<std::string>::of("wip!");
  item.refresh_status_symbols(true);
  EXPECT_EQ(item.status_symbols.render(kStatusWidths, "·"),
            "\x1b[36m+\x1b[39m \x1b[36m?\x1b[39m \x1b[2m↑\x1b[22m wip!");
}

// A marker comes from git config: it must not drive the terminal or break the row.
TEST(ListStatusSymbols, MarkerControlCharactersAreEscapedInBothForms) {
  auto item = worktree_row();
  settle_worktree(item);
  item.marker = Fact<std::string>::of("a\x1b[31mb\nc\td");
  item.refresh_status_symbols(true);
  for (bool styled : {true, false}) {
    // Slot 6 is the marker, the last of the seven.
    auto cell = item.status_symbols.write_symbols(styled)[6];
    EXPECT_EQ(cell.text, "a\\u{1b}[31mb\\nc\\td") << styled;
  }
}

TEST(ListStatusSymbols, SlotsAreComputedOnceButMainStateFollowsLaterFacts) {
  auto item = worktree_row();
  settle_worktree(item);
  // With no conflict reported, a missing integration fact does not hold the slot back: Ahead is
  // shown for now and the second refresh replaces it.
  item.is_ancestor.reset();
  item.refresh_status_symbols(true);
  EXPECT_EQ(item.status_symbols.main_state, MainState::of(MainState::Kind::Ahead));
  item.is_ancestor = true;
  // This arrives after the upstream slot was settled from "no upstream", so the second refresh
  // must ignore it.
  item.upstream = UpstreamStatus{"origin", "origin/feature", 3, 3};
  item.refresh_status_symbols(true);
  EXPECT_EQ(item.status_symbols.main_state, MainState::integrated(IntegrationReason::Ancestor));
  EXPECT_EQ(item.status_symbols.upstream_divergence, UpstreamDivergence::None);  // computed once
}

TEST(ListItemModel, SkeletonsNamesAndConversion) {
  auto remote = ListItem::from_remote_branch("origin", "topic/x", kSymbolsSha);
  EXPECT_EQ(remote.branch_name(), "origin/topic/x");
  EXPECT_TRUE(remote.is_remote());
  auto local = ListItem::local_branch("topic", kSymbolsSha);
  EXPECT_EQ(local.branch_name(), "topic");

  auto detached = worktree_row([](WorktreeInfo& w) { w.branch.reset(); });
  // A detached row has no branch name, so display_name falls back to the short commit, which the
  // test has to set itself.
  detached.short_commit = "1111111";
  EXPECT_EQ(detached.branch_name(), std::nullopt);
  EXPECT_EQ(detached.display_name(), "1111111");

  auto row = worktree_row();
  row.ahead_behind = std::pair<uint64_t, uint64_t>{4, 1};
  // Set directly, without a refresh, to show that the conversion carries over symbols already
  // computed as well as collected facts. Only the worktree side is given up.
  row.status_symbols.main_state = MainState::of(MainState::Kind::Diverged);
  row.into_branch_row("feature");
  EXPECT_TRUE(row.is_branch_row());
  EXPECT_FALSE(row.is_remote());
  EXPECT_EQ(row.branch_ref.full_ref(), "refs/heads/feature");
  EXPECT_EQ(row.ahead_behind, (std::pair<uint64_t, uint64_t>{4, 1}));
  EXPECT_EQ(row.status_symbols.main_state, MainState::of(MainState::Kind::Diverged));
}

TEST(ListItemModel, SkippedTasksLeaveTheirStandInValues) {
  auto item = ListItem::local_branch("topic", kSymbolsSha);
  // A skipped task will deliver no result, so its facts get the "not integrated" values that
  // settle_worktree uses too. is_orphan and patch_id_match must be filled as well, although the
  // list names no task after them.
  for (auto k : {TaskKind::AheadBehind, TaskKind::CommittedTreesMatch, TaskKind::HasFileChanges,
                 TaskKind::WouldMergeAdd, TaskKind::IsAncestor, TaskKind::MergeTreeConflicts, TaskKind::Upstream,
                 TaskKind::UserMarker})
    item.mark_task_skipped(k);
  EXPECT_EQ(item.is_orphan, false);
  EXPECT_EQ(item.committed_trees_match, false);
  EXPECT_EQ(item.has_file_changes, true);
  EXPECT_EQ(item.would_merge_add, true);
  EXPECT_EQ(item.patch_id_match, false);
  EXPECT_EQ(item.is_ancestor, false);
  EXPECT_EQ(item.has_merge_tree_conflicts, false);
  EXPECT_EQ(item.upstream, UpstreamStatus::none());
  EXPECT_TRUE(item.marker.is_absent());
  EXPECT_TRUE(item.ahead_behind_skipped && item.integration_skipped && item.merge_tree_skipped && item.upstream_skipped);
  EXPECT_FALSE(item.ahead_behind.has_value());  // still not known: the skip is no answer
}

}  // namespace
