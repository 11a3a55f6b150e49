// The preview's pure parts: the tab bar and the tab walk, which tabs a row has, the pane text
// and its note lines, the pull-request details, and the commit-log formatter.

#include <gtest/gtest.h>

#include "commands/listing/model/item.hpp"
#include "commands/picker/log_formatter.hpp"
#include "commands/picker/pager.hpp"
#include "commands/picker/pr_details.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "commands/picker/tab_content.hpp"
#include "git/branch_ref.hpp"
#include "shell_exec/control.hpp"
#include "styling/ansi.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

using listing::model::ListItem;

// Builds a row's availability from tab numbers. The diff, log and comments numbers set nothing
// here: log is always there, while the cases below show diff coming with working and comments with
// pr.
TabAvailability only(std::initializer_list<uint8_t> tabs) {
  TabAvailability a;
  for (uint8_t t : tabs) {
    if (t == kWorkingTab) a.working = true;
    if (t == kCommittedTab) a.committed = true;
    if (t == kRemoteTab) a.remote = true;
    if (t == kSummaryTab) a.summary = true;
    if (t == kPrTab) a.pr = true;
  }
  return a;
}

TEST(PreviewTabs, TheBarHasAFullAndACompactForm) {
  TabAvailability log_only;  // log is always there
  std::string full = tab_bar(kDiffTab, only({kWorkingTab}), 500);
  // The cut is made at the escape that dims the separator, not at the bar character, so the first
  // piece holds just the active tab with its own styling. An active tab with content is bold and
  // underlined.
  EXPECT_EQ(full.substr(0, full.find(" | ") == std::string::npos ? full.size() : full.find("\x1b[2m | ")),
            "1: \x1b[1m\x1b[4mdiff\x1b[22m\x1b[24m\x1b[0m");
  // An available tab that is not active has a plain label, while one without content has a dim
  // label. Both keep their number undimmed in the full form.
  EXPECT_NE(full.find("\x1b[2m | \x1b[22m2: working\x1b[0m\x1b[2m | \x1b[22m3: \x1b[2mcommitted\x1b[22m\x1b[0m"),
            std::string::npos)
      << full;
  // The labels take 71 cells and the seven separators 21, which gives the 92 used below. The byte
  // length would be 94, because the arrow sign is one cell but three bytes in UTF-8.
  EXPECT_EQ(styling::ansi::strip(full),
            "1: diff | 2: working | 3: committed | 4: log | 5: remote⇅ | 6: summary | 7: pr | 8: comments");
  size_t full_width = 92;  // the plain text above, in cells
  // The limit is inclusive: a bar of exactly 92 cells still fits in full.
  EXPECT_EQ(tab_bar(kDiffTab, only({kWorkingTab}), full_width), full);

  // One cell less: the active tab keeps its label, the others show their numbers.
  std::string compact = tab_bar(kRemoteTab, log_only, full_width - 1);
  // The active remote tab has no content here, so it is underlined and dim instead of bold. Log is
  // the one number that is not dimmed, and single spaces replace the separators.
  EXPECT_EQ(compact,
            "\x1b[2m1\x1b[22m\x1b[0m \x1b[2m2\x1b[22m\x1b[0m \x1b[2m3\x1b[22m\x1b[0m 4\x1b[0m "
            "5: \x1b[2m\x1b[4mremote⇅\x1b[22m\x1b[24m\x1b[0m \x1b[2m6\x1b[22m\x1b[0m \x1b[2m7\x1b[22m\x1b[0m "
            "\x1b[2m8\x1b[22m\x1b[0m");
}

TEST(PreviewTabs, AStepWalksToTheNextTabWithContentAndWraps) {
  struct Case {
    uint8_t start;
    int step;
    TabAvailability available;
    uint8_t shown;
  };
  // A step moves at least one tab before it looks for content, and the tab that is always there
  // ends the walk. In the last case, going back from diff passes 8, 7, 6 and 5 before it stops at
  // log.
  const Case cases[] = {
      {kDiffTab, 1, only({}), kLogTab},                          // working and committed skipped
      {kLogTab, 1, only({}), kLogTab},                           // nothing else: back to log
      {kLogTab, 1, only({kRemoteTab}), kRemoteTab},
      {kLogTab, 1, only({kPrTab}), kPrTab},                      // remote⇅ and summary skipped
      {kCommentsTab, 1, only({kWorkingTab}), kDiffTab},          // wraps to diff, which working makes available
      {kDiffTab, -1, only({kPrTab}), kCommentsTab},              // a pull-request row, back from diff
      {kPrTab, 1, only({kPrTab}), kCommentsTab},
      {kCommentsTab, 1, only({kPrTab}), kLogTab},
      {kDiffTab, -1, only({}), kLogTab},
  };
  for (const auto& c : cases)
    EXPECT_EQ(step_tab(c.start, c.step, c.available), c.shown) << int(c.start) << " " << c.step;
}

TEST(PreviewTabs, ARowsTabsFollowItsStateAndItsPullRequest) {
  // The four bytes stand for working-tree changes, changes to tracked files, commits of the row's
  // own, and a difference from the upstream. 0 is no and 1 is yes; a default state is one that was
  // not computed.
  TabState unknown;
  TabState none{{0, 0, 0, 0}};
  TabState tracked{{1, 1, 0, 1}};
  TabState untracked_only{{1, 0, 0, 0}};
  // A pull request that was not fetched yet keeps tabs 7 and 8 open, since it may still turn out
  // to exist. A fetched record opens them when it has a number, so the unnumbered one acts like no
  // pull request.
  PrState not_fetched, no_pr{PrState::Kind::NoPr, {}}, unnumbered{PrState::Kind::Record, {}};
  PrState numbered{PrState::Kind::Record, {}};
  numbered.record.number = cache::PrRef{12, '#'};
  struct Case {
    RowKind kind;
    TabState state;
    bool upstream;
    PrState pr;
    std::string tabs;  // the available tabs, by number
  };
  // For the tracked state, byte 0 opens working and with it diff, byte 2 keeps committed closed,
  // and byte 3 opens remote because the row has an upstream. Without an upstream, tab 5 stays
  // closed even when the state is unknown.
  const Case cases[] = {
      {RowKind::List, unknown, true, not_fetched, "12345 78"},  // not computed counts as yes
      {RowKind::List, unknown, false, not_fetched, "1234  78"},
      {RowKind::List, none, true, no_pr, "   4    "},
      {RowKind::List, none, true, unnumbered, "   4    "},
      {RowKind::List, none, true, numbered, "   4  78"},
      {RowKind::List, tracked, true, no_pr, "12 45   "},
      {RowKind::ListWithSummaries, tracked, true, no_pr, "12 456  "},
      {RowKind::ListWithSummaries, untracked_only, false, no_pr, "12 4    "},  // no tracked change, no commit
      {RowKind::PullRequest, tracked, true, no_pr, "   4  78"},  // whatever its cells hold
  };
  for (const auto& c : cases) {
    TabAvailability a = tab_availability(c.kind, c.state, c.upstream, c.pr);
    std::string tabs;
    // A missing tab leaves a space, so each tab keeps its column and a failure shows at once which
    // one differs. One digit per tab works because there are fewer than ten.
    for (uint8_t t = 1; t <= kTabCount; ++t) tabs += a.has(t) ? char('0' + t) : ' ';
    EXPECT_EQ(tabs, c.tabs) << int(c.kind) << " " << c.upstream;
  }
}

TEST(PreviewTabs, TheStateSummarisesTheListRow) {
  ListItem branch = ListItem::local_branch("topic", std::string(40, 'a'));
  // A branch without a worktree has no files to change, so the first two bytes are a known 0. The
  // other two are 2, not computed, until the listing fills them in.
  EXPECT_EQ(tab_state_of(branch), (TabState{{0, 0, 2, 2}}));
  branch.ahead_behind = std::pair<uint64_t, uint64_t>{0, 3};
  branch.is_orphan = true;
  // An upstream with both counts at zero is a known 0, not 2: there is nothing to show on the
  // remote tab.
  branch.upstream = listing::model::UpstreamStatus{"origin", "origin/topic", 0, 0};
  EXPECT_EQ(tab_state_of(branch), (TabState{{0, 0, 1, 0}}));
  branch.ahead_behind = std::pair<uint64_t, uint64_t>{0, 0};
  branch.is_orphan.reset();
  // A known absence of an upstream also gives 0, which differs from the unset field at the start
  // of the test.
  branch.upstream = listing::model::UpstreamStatus::none();
  EXPECT_EQ(tab_state_of(branch), (TabState{{0, 0, 0, 0}}));
  // One count that is not zero is enough for the remote byte.
  branch.upstream = listing::model::UpstreamStatus{"origin", "origin/topic", 0, 2};
  EXPECT_EQ(tab_state_of(branch).bytes[3], 1);

  git::WorktreeInfo info{"/tmp/wt", std::string(40, 'b'), "feature", false, false, std::nullopt, std::nullopt};
  ListItem wt(git::BranchRef::from_worktree(info), listing::model::WorktreeData{});
  // A worktree whose flags were not read yet is unknown, unlike the branch above, whose first byte
  // is 0 from the start.
  EXPECT_EQ(tab_state_of(wt).bytes[0], 2);
  // Untracked files set the working byte but not the tracked one, so such a row can open the
  // working tab while its summary stays closed.
  wt.worktree()->working_tree = listing::model::WorkingTreeFlags{.untracked = true};
  EXPECT_EQ(tab_state_of(wt).bytes[0], 1);
  EXPECT_EQ(tab_state_of(wt).bytes[1], 0);
  // The assignment replaces the whole set of flags, so untracked is off again and the deletion
  // alone must set the tracked byte.
  wt.worktree()->working_tree = listing::model::WorkingTreeFlags{.deleted = true};
  EXPECT_EQ(tab_state_of(wt).bytes[1], 1);
}

TEST(PreviewPane, TheTextIsBarHelpAndABodyCutAt60000Lines) {
  // The reset after the help line keeps its styling out of the body, and the empty line parts the
  // two.
  std::string head = "BAR\n" + std::string(kPreviewHelpLine) + "\x1b[0m\n\n";
  EXPECT_EQ(pane_text("BAR", "one\ntwo\n"), head + "one\ntwo\n");
  std::string exact;
  for (int i = 0; i < 60000; ++i) exact += "l\n";
  EXPECT_EQ(pane_text("BAR", exact), head + exact);
  // This makes 60001 lines. The note goes above the body, where it is seen without scrolling, and
  // the first 60000 lines follow unchanged.
  std::string unterminated = exact + "last";  // one more line, even without its newline
  EXPECT_EQ(pane_text("BAR", unterminated),
            head + "\x1b[2m○\x1b[22m \x1b[2mPreview truncated to 60000 lines\x1b[22m\n" + exact);
  EXPECT_EQ(pane_text("BAR", ""), head);
}

TEST(PreviewPane, NoteLinesHaveTheirExactForms) {
  EXPECT_EQ(row_note(kInfoSymbol, "feature", "has no working-tree changes"),
            "\x1b[2m○\x1b[22m\x1b[0m \x1b[1mfeature\x1b[22m\x1b[0m has no working-tree changes\n");
  // The arguments are the row first and then what failed to load, the reverse of their order in
  // the sentence.
  EXPECT_EQ(load_failure("feature", "committed diff"),
            "\x1b[33m▲\x1b[39m\x1b[0m Could not load the committed diff for \x1b[1mfeature\x1b[22m\x1b[0m\n");
  EXPECT_EQ(progress_note("Generating", "summary"), "\x1b[2m↳\x1b[22m \x1b[2mGenerating summary…\x1b[22m\n");
  // This is the same bold form that row_note gives the row's name, for a value placed inside a
  // note's text.
  EXPECT_EQ(note_value("main"), "\x1b[1mmain\x1b[22m\x1b[0m");
}

TEST(PreviewPane, TheChangeKindComesFromTheStatus) {
  EXPECT_EQ(change_kind_of_status(std::string()), ChangeKind::Clean);
  EXPECT_EQ(change_kind_of_status(std::string(" M a\r\nA  b\r\n")), ChangeKind::Tracked);
  // One untracked entry decides the kind even when tracked changes stand beside it.
  EXPECT_EQ(change_kind_of_status(std::string(" M a\n?? new\n")), ChangeKind::WithUntracked);
  // A status that failed is Unknown and not Clean, so an error is never shown as a row without
  // changes.
  EXPECT_EQ(change_kind_of_status(Result<std::string>(Error::msg("status failed"))), ChangeKind::Unknown);
}

// The pager's run ended by its time limit is told from one that could not start by the
// error's kind, whatever the texts say.
TEST(PreviewPager, ATimeOutIsKnownByItsKind) {
  EXPECT_TRUE(pager_timed_out(shell_exec::timed_out_error()));
  // Added context changes the text but must keep the kind, or a wrapped time-out would be taken
  // for a pager that could not start.
  EXPECT_TRUE(pager_timed_out(shell_exec::timed_out_error().context("sh -c delta")));
  EXPECT_FALSE(pager_timed_out(utils::io_error(utils::IoKind::NotFound, "Failed to execute timed-out-pager")));
  EXPECT_FALSE(pager_timed_out(Error::msg("the pager timed out")));
  // A cancelled run was also stopped from outside, yet it did not reach its time limit.
  EXPECT_FALSE(pager_timed_out(shell_exec::cancelled_error()));
}

TEST(PrDetails, LinesUpLabelsAndShowsWhatTheRecordHas) {
  // Values start at cell 9, one past the longest label: BRANCH gets three spaces, URL six and
  // COMMENTS one. The padding counts the plain label, not its escapes.
  EXPECT_EQ(detail_line("branch", "x"), "\x1b[36mBRANCH\x1b[39m\x1b[0m   x\n");
  EXPECT_EQ(detail_line("url", "x"), "\x1b[36mURL\x1b[39m\x1b[0m      x\n");
  EXPECT_EQ(detail_line("comments", "3"), "\x1b[36mCOMMENTS\x1b[39m\x1b[0m 3\n");
  // A body of white space counts as none, so no heading appears above an empty section.
  EXPECT_EQ(description_section(" \n\t", 40), "");

  cache::PrStatus draft;
  draft.number = cache::PrRef{7, '!'};
  draft.title = "Add login";
  draft.author = "alice";
  draft.review_state = cache::ReviewState::Draft;
  draft.url = "https://gitlab.example/mr/7";
  draft.comment_count = 2;
  // The record has no body, so the text ends after the last detail line. The mark before the
  // number comes from the record, and the author gets an @ in front.
  std::string text = pr_details_text(draft, "feature", 60);
  EXPECT_EQ(text,
            "\x1b[1m!7\x1b[22m\x1b[0m  Add login\n\n"
            "\x1b[36mBRANCH\x1b[39m\x1b[0m   \x1b[1mfeature\x1b[22m\x1b[0m\n"
            "\x1b[36mAUTHOR\x1b[39m\x1b[0m   @alice\n"
            "\x1b[36mSTATE\x1b[39m\x1b[0m    \x1b[33mdraft\x1b[39m\x1b[0m\n"
            "\x1b[36mURL\x1b[39m\x1b[0m      \x1b[4mhttps://gitlab.example/mr/7\x1b[24m\x1b[0m\n"
            "\x1b[36mCOMMENTS\x1b[39m\x1b[0m 2\n");

  cache::PrStatus approved;
  approved.number = cache::PrRef{12, '#'};
  approved.title = "";
  approved.review_state = cache::ReviewState::Approved;
  approved.body = "Fixes **it**";
  std::string plain = styling::ansi::strip(pr_details_text(approved, "topic", 60));
  // Without a title the two spaces after the number are left out as well.
  EXPECT_EQ(plain.substr(0, 5), "#12\n\n");
  // An approved review adds no STATE line, unlike the draft above.
  EXPECT_EQ(plain.find("STATE"), std::string::npos);
  // The body is rendered as Markdown, so the asterisks become styling and vanish when the escapes
  // are stripped.
  EXPECT_NE(plain.find("BRANCH   topic\n\nDESCRIPTION\n\nFixes it"), std::string::npos) << plain;
}

// Log lines as git prints them in the wide form: graph, id markers, short id, time, subject.
std::string commit_line(std::string_view graph, char id, int64_t time, std::string_view subject) {
  // The full id stands between the bytes 1 and 0, and the time between two 0x1f bytes. The zero
  // byte is made as a string of length one because a literal would end at it when appended.
  return std::string(graph) + "\x01" + std::string(40, id) + std::string(1, '\0') + "\x1b[33m" +
         std::string(7, id) + "\x1b[m\x1f" + std::to_string(time) + "\x1f\x1b[m " + std::string(subject);
}

TEST(LogFormatter, MarksCommitsThatAreNotTheBranchsOwn) {
  std::string raw = "* \x01" + std::string(40, 'a') + std::string(1, '\0') + "\x1b[33maaaaaaa\x1b[m own\n" +
                    "|\\\n" + "* \x01" + std::string(40, 'b') + std::string(1, '\0') + "\x1b[33mbbbbbbb\x1b[m base\n";
  // The set holds the branch's own ids. The list that comes back has both commits in log order,
  // the dimmed one too, so that statistics can be looked up for each.
  MarkedLog marked = mark_log_lines(raw, std::set<std::string>{std::string(40, 'a')});
  EXPECT_EQ(marked.ids, (std::vector<std::string>{std::string(40, 'a'), std::string(40, 'b')}));
  auto lines = utils::split(marked.text, '\n');
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::string(lines[0]), "* \x01" + std::string(40, 'a') + std::string(1, '\0') + "\x1b[33maaaaaaa\x1b[m own");
  EXPECT_EQ(lines[1], "|\\");
  // The colour codes inside the line are dropped, since the reset after the short id would end the
  // dimming before the subject. The id markers stay for the later steps.
  EXPECT_EQ(std::string(lines[2]),
            "* \x01" + std::string(40, 'b') + std::string(1, '\0') + "\x1b[2mbbbbbbb base\x1b[0m");
  EXPECT_EQ(strip_commit_markers(lines[2]), "* \x1b[2mbbbbbbb base\x1b[0m");

  // Without a set every commit is dimmed; CRLF reads as LF; a marker without its end stays.
  std::string crlf = raw;
  // Each pass steps over the inserted carriage return and its newline; a smaller step would find
  // the same newline again and never end.
  for (size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.insert(at, "\r");
  EXPECT_EQ(mark_log_lines(crlf, std::nullopt).text, mark_log_lines(raw, std::nullopt).text);
  // The literal is split because a, b and c are hex digits and would otherwise be read as part of
  // the escape.
  EXPECT_EQ(mark_log_lines("* \x01" "abc no end", std::nullopt).text, "* \x01" "abc no end");
  // Stripping treats the open marker differently from marking: it drops everything from the marker
  // to the end of the line.
  EXPECT_EQ(strip_commit_markers("* \x01" "abc no end"), "* ");
}

TEST(LogFormatter, LinesUpStatisticsAndAges) {
  const int64_t now = 1'700'000'000;
  std::string wide = commit_line("* ", 'a', now, "first") + "\n" + "|\\\n" +
                     commit_line("| * ", 'b', now - 7200, "second") + "\n" + commit_line("* ", 'c', now + 5, "later");
  // The third commit has no entry and gets the same blank cell as the one with zero changes.
  CommitStats stats{{std::string(40, 'a'), {12, 3}}, {std::string(40, 'b'), {0, 0}}};
  std::string text = format_log(wide, stats, now);
  auto lines = utils::split(text, '\n');
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> plain;
  for (auto l : lines) plain.push_back(styling::ansi::strip(l));
  // Graph and short id padded to the widest (11 cells), a 9-cell statistics cell, a 4-cell age.
  EXPECT_EQ(plain[0], "* aaaaaaa    +12   -3  now first");
  EXPECT_EQ(plain[1], "|\\");
  EXPECT_EQ(plain[2], "| * bbbbbbb             2h second");  // no changes: a blank cell
  // The word for a time ahead of now is wider than the four-cell age, so it pushes the subject to
  // the right instead of being cut.
  EXPECT_EQ(plain[3], "* ccccccc             future later");
  // The width is 4 cells of graph plus 7 of short id. A line with graph alone has no width, so it
  // cannot widen the column.
  EXPECT_EQ(graph_column_width(commit_line("| * ", 'b', 0, "x")), 11u);
  EXPECT_EQ(graph_column_width("|\\"), std::nullopt);
  // An unreadable time leaves the age empty.
  std::string odd = "* \x01" + std::string(40, 'd') + std::string(1, '\0') + "ddddddd\x1f+\x1f tail";
  EXPECT_EQ(styling::ansi::strip(format_log(odd, {}, now)), "* ddddddd                tail");
}

TEST(LogFormatter, SumsDiffTreeOutputPerCommit) {
  // The counts of the first commit add up to 3 + 2 and 1 + 0; the dashes of a binary file add
  // nothing, and a leading plus sign is accepted. Ids may have 40 or 64 digits in either case. A
  // commit without file lines still gets an entry of zeros.
  std::string out = std::string(40, 'a') + "\n3\t1\tsrc/a\n-\t-\tlogo.png\n+2\t0\tsrc/b\n" + std::string(64, 'B') +
                    "\n" + std::string(40, 'c') + "\n-\t-\tonly.bin\n";
  CommitStats stats = parse_commit_stats(out);
  EXPECT_EQ(stats, (CommitStats{{std::string(40, 'a'), {5, 1}}, {std::string(64, 'B'), {0, 0}},
                                {std::string(40, 'c'), {0, 0}}}));
  EXPECT_TRUE(parse_commit_stats("").empty());
}

}  // namespace
}  // namespace qv::commands::picker
