// The pure pieces of a list collection: task selection, the readers of task output, the
// footer and the messages, and the drain over a hand-fed channel.

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "commands/listing/collect/collect.hpp"
#include "commands/listing/collect/execution.hpp"
#include "commands/listing/collect/messages.hpp"
#include "commands/listing/collect/task_selection.hpp"
#include "commands/listing/collect/tasks.hpp"
#include "commands/listing/columns.hpp"
#include "styling/line.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace {

using namespace qv::commands::listing;
using namespace qv::commands::listing::collect;
using model::TaskKind;
using model::TaskSet;

// Forty hex digits, the length of a SHA-1 commit id. The rows built below share it because these
// tests tell rows apart by name and index, not by commit.
constexpr const char* kSha = "2222222222222222222222222222222222222222";

TEST(ListTaskSelection, Table) {
  struct Case {
    const char* name;
    std::vector<std::string_view> selection;
    bool json;
    SelectionFlags flags;
    TaskSet expected;
  };
  // The expected default set is the Status column's own tasks plus the branch diff. Taking the
  // first part from the column table keeps the test in step when that column's needs change. The
  // two sets below are separate copies, so with_url has no CI task.
  TaskSet defaults = columns::builtin_column(layout::ColumnKind::Status).tasks;
  defaults.insert(TaskKind::BranchDiff);
  TaskSet with_ci = defaults;
  with_ci.insert(TaskKind::CiStatus);
  TaskSet with_url = defaults;
  with_url.insert(TaskKind::UrlStatus);
  // An empty selection means the defaults; a non-empty one replaces them, so "ci" brings its one
  // task and "branch" or a custom column brings none. Selecting a column does not lift its
  // requirement: a summary needs an LLM command and a url needs a template. CI needs --full only
  // when it is not selected. JSON output ignores the selection.
  const Case cases[] = {
      {"default run", {}, false, {}, defaults},
      {"--full with an LLM command but summary off", {}, false, {.full = true, .llm_configured = true}, with_ci},
      {"--full, summary on and an LLM command", {}, false,
       {.full = true, .summary_enabled = true, .llm_configured = true},
       [&] {
         // An immediately called lambda, so that the set with the summary task can be built inside
         // the initializer of this constant table.
         TaskSet s = with_ci;
         s.insert(TaskKind::SummaryGenerate);
         return s;
       }()},
      {"branch and ci without --full", {"branch", "ci"}, false, {}, {TaskKind::CiStatus}},
      {"summary selected with an LLM command", {"summary"}, false, {.llm_configured = true},
       {TaskKind::SummaryGenerate}},
      {"summary selected without an LLM command", {"summary"}, false, {}, {}},
      {"url selected without a template", {"url"}, false, {}, {}},
      {"url template without a selection", {}, false, {.url_configured = true}, with_url},
      {"json ignores the selection", {"branch"}, true, {}, defaults},
      {"only custom columns", {"My Column", "Other"}, false, {}, {}},
      {"a selection without status", {"working-diff", "upstream"}, false, {},
       {TaskKind::WorkingTreeDiff, TaskKind::Upstream}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_tasks(c.selection, false, c.json, c.flags), c.expected);
  }
  // The picker collects the default set and what the user selected on top.
  EXPECT_EQ(select_tasks(std::vector<std::string_view>{"ci"}, true, false, {}), with_ci);
}

TEST(ListTaskOutput, UrlPorts) {
  // The port must be written out: a url without one gives nothing, not the scheme's usual port. It
  // ends at a path, query or fragment and must fit 16 bits, so 65535 is taken and 65536 is not. A
  // leading plus is allowed, a minus is not. Colons inside IPv6 brackets are not a port separator.
  // The scheme must be http or https in lower case.
  const std::pair<const char*, std::optional<uint16_t>> cases[] = {
      {"http://localhost:3000/path", 3000},
      {"https://example.test", std::nullopt},
      {"http://host:+80", 80},
      {"http://host:65536", std::nullopt},
      {"http://host:65535?x", 65535},
      {"http://host:-1", std::nullopt},
      {"http://host:+", std::nullopt},
      {"http://[::1]/", std::nullopt},
      {"http://[::1]:8080#frag", 8080},
      {"ftp://host:21", std::nullopt},
      {"HTTP://host:80", std::nullopt},
      {"http://host:8a", std::nullopt},
  };
  for (const auto& [url, port] : cases) EXPECT_EQ(url_port(url), port) << url;
}

TEST(ListTaskOutput, PorcelainStatusFlags) {
  // In git's short status the first column is the index and the second the working tree. So " M"
  // is an unstaged edit, "A " a staged addition and " D" an unstaged deletion. One output covers
  // all five flags at once.
  auto s = parse_status_flags(" M a\nA  b\n?? c\nR  d -> e\n D f\n");
  EXPECT_TRUE(s.flags.staged && s.flags.modified && s.flags.untracked && s.flags.renamed && s.flags.deleted);
  EXPECT_FALSE(s.conflicted);
  // Both summaries are set as well: this output has changes to tracked files, and some of them are
  // in the working tree and not just staged.
  EXPECT_TRUE(s.tracked_changes && s.worktree_changes);

  // These pairs mark unmerged paths. AA and DD matter most: read column by column they would look
  // like a plain addition or deletion.
  for (const char* line : {"UU x", "AA x", "DD x", "AU x"}) EXPECT_TRUE(parse_status_flags(line).conflicted) << line;
  // A new file alone is no change to a tracked one, so the two must not be folded into a single
  // "dirty" answer.
  auto untracked = parse_status_flags("?? new\n");
  EXPECT_FALSE(untracked.tracked_changes);
  // A change that is wholly staged counts as tracked but leaves worktree_changes false, since its
  // second column is blank.
  auto staged_only = parse_status_flags("M  a\n");
  EXPECT_TRUE(staged_only.tracked_changes);
  EXPECT_FALSE(staged_only.worktree_changes);
  EXPECT_FALSE(parse_status_flags("").flags.any());
}

TEST(ListTaskOutput, PathsChangedInContentOnly) {
  using Paths = std::optional<std::vector<std::string>>;
  struct Case {
    const char* status;
    Paths paths;
  };
  const Case cases[] = {
      {" M a\nM  dir/b\nMM c\n T d\n", Paths({"a", "dir/b", "c", "d"})},
      {"?? new\n M a\n!! ignored\n", Paths({"a"})},
      {"?? new\n", Paths(std::vector<std::string>{})},
      {" M a b\n", Paths({"a b"})},
      {" M a\nA  b\n", std::nullopt},
      {" D a\n", std::nullopt},
      {"R  a -> b\n", std::nullopt},
      {"C  a -> b\n", std::nullopt},
      {"UU a\n", std::nullopt},
      {"AM a\n", std::nullopt},
      {" M \"tab\\there\"\n", std::nullopt},
      {" M\n", std::nullopt},
  };
  // The status text is attached to a failure because the rows have no names of their own.
  for (const auto& c : cases) EXPECT_EQ(content_changed_paths(c.status), c.paths) << c.status;
}

TEST(ListTaskOutput, SummaryKeepsTheFirstLineWithContent) {
  // Lines of nothing but whitespace are passed over, so the third line is the first with content.
  EXPECT_EQ(first_summary_line("\n   \nFirst line\nsecond\n"), "First line");
  // The line itself is not trimmed: its leading and trailing spaces stay, and just the carriage
  // return of the line ending goes.
  EXPECT_EQ(first_summary_line("  indented stays  \r\nx"), "  indented stays  ");
  // With no content anywhere the text comes back unchanged instead of becoming empty.
  EXPECT_EQ(first_summary_line("\n \n"), "\n \n");
}

TEST(ListCollect, PlaceholderRevealDelay) {
  using std::chrono::milliseconds;
  // 200 ms is the default when no value is given, and also the answer for the unusable ones below:
  // negative, not a number, a lone plus, empty or too large.
  EXPECT_EQ(placeholder_reveal_delay(std::nullopt), milliseconds(200));
  EXPECT_EQ(placeholder_reveal_delay("+50"), milliseconds(50));
  for (const char* bad : {"-50", "abc", "+", "", "99999999999999999999999"})
    EXPECT_EQ(placeholder_reveal_delay(bad), milliseconds(200)) << bad;
}

// Builds rows in a fixed order: worktrees, then local branches, then remote ones. Tests rely on it
// to address rows by index: rows(2, 1, 0) has worktrees at 0 and 1 and the branch at 2. The names
// are wt0, b0 and r0 and so on, and the paths are just strings that nothing here creates on disk.
std::vector<ListItem> rows(size_t worktrees, size_t local, size_t remote) {
  std::vector<ListItem> items;
  for (size_t i = 0; i < worktrees; ++i) {
    qv::git::WorktreeInfo info;
    info.path = "/tmp/qv-footer-" + std::to_string(i);
    info.head = kSha;
    info.branch = "wt" + std::to_string(i);
    items.push_back(model::worktree_item(info, qv::git::BranchRef::from_worktree(info), std::nullopt, std::nullopt,
                                         false, {}));
  }
  for (size_t i = 0; i < local; ++i) items.push_back(ListItem::local_branch("b" + std::to_string(i), kSha));
  for (size_t i = 0; i < remote; ++i) items.push_back(ListItem::from_remote_branch("origin", "r" + std::to_string(i), kSha));
  return items;
}

// The expected frame of a footer or progress line. The circle and the text are dimmed separately,
// with a plain space between them; code 22 ends the dimming.
std::string dim_line(const std::string& text) { return "\x1b[2m○\x1b[22m \x1b[2m" + text + "\x1b[22m"; }

TEST(ListFooter, Texts) {
  // One worktree is singular, and kinds of row that do not occur are left out instead of being
  // shown as zero.
  EXPECT_EQ(footer(rows(1, 0, 0), 0, {}, false, 200), dim_line("Showing 1 worktree"));
  EXPECT_EQ(footer(rows(3, 2, 1), 0, {}, true, 200), dim_line("Showing 3 worktrees, 2 branches, 1 remote branch"));
  EXPECT_EQ(footer(rows(2, 0, 0), 0, {}, true, 200), dim_line("Showing 2 worktrees"));
  // Time-outs follow a semicolon, after the counts and any hidden columns, and have their own
  // singular and plural.
  EXPECT_EQ(footer(rows(2, 0, 0), 1, {}, false, 200), dim_line("Showing 2 worktrees; 1 task timed out"));
  EXPECT_EQ(footer(rows(2, 0, 0), 3, {"URL", "Age"}, false, 200),
            dim_line("Showing 2 worktrees, hidden: URL, Age; 3 tasks timed out"));

  // Each row tests one way of counting. Row 0 has an untracked file, which makes it "with
  // changes". Row 1 has flags that are all clear and is 3 behind, so it adds to neither count. Row
  // 2 is 1 ahead. The footer therefore says 1 with changes and 1 ahead.
  auto items = rows(2, 1, 0);
  items[0].worktree()->working_tree = model::WorkingTreeFlags{.untracked = true};
  items[1].worktree()->working_tree = model::WorkingTreeFlags{};
  items[2].ahead_behind = std::pair<uint64_t, uint64_t>{1, 0};
  items[1].ahead_behind = std::pair<uint64_t, uint64_t>{0, 3};
  EXPECT_EQ(footer(items, 0, {}, true, 200), dim_line("Showing 2 worktrees, 1 branch, 1 with changes, 1 ahead"));
}

TEST(ListFooter, WrapsToTheWidthWithIndentedContinuations) {
  std::string text = footer(rows(3, 2, 1), 0, {"Summary", "Remote⇅", "CI"}, true, 30);
  // The continuation lines start with two spaces, and the text is long enough that at 30 columns
  // at least one such break must appear.
  EXPECT_NE(text.find("\n  "), std::string::npos) << text;
  // The limit is in visible columns, not bytes: the dim codes take no room and "Remote⇅" is
  // shorter on screen than in memory.
  for (auto line : qv::utils::split(text, '\n')) EXPECT_LE(qv::styling::line::visible_width(line), 30u) << text;
}

TEST(ListMessages, ProgressAndStallLines) {
  // Without counts the line says that details are loading; with them, 3 and 9, it leads with "3/9
  // tasks complete".
  EXPECT_EQ(progress_line("2 worktrees", std::nullopt), dim_line("2 worktrees — loading details…"));
  EXPECT_EQ(progress_line("2 worktrees", std::pair<size_t, size_t>{3, 9}), dim_line("3/9 tasks complete — 2 worktrees"));
  // The braces give the kind, the number of outstanding tasks and the row's name. With one task
  // outstanding the line names it directly; with three, below, it gives the count and names one as
  // an example.
  EXPECT_EQ(stall_line("2 worktrees", 3, 4, {TaskKind::CiStatus, 1, "main"}),
            dim_line("3/4 tasks complete — no recent progress; waiting on \x1b[4mCI status\x1b[24m for "
                     "\x1b[4mmain\x1b[24m — 2 worktrees"));
  EXPECT_EQ(stall_line("s", 1, 4, {TaskKind::UrlStatus, 3, "feat"}),
            dim_line("1/4 tasks complete — no recent progress; waiting on 3 tasks, including \x1b[4mURL "
                     "check\x1b[24m for \x1b[4mfeat\x1b[24m — s"));
}

TEST(ListMessages, FailureLines) {
  // The error text is trimmed before it goes into the parentheses, and an empty one, as below,
  // drops the parentheses too.
  EXPECT_EQ(failure_line("main", TaskKind::AheadBehind, "  boom \n"),
            "\x1b[1mmain\x1b[22m: ahead/behind counts (boom)");
  EXPECT_EQ(failure_line("main", TaskKind::BranchDiff, ""), "\x1b[1mmain\x1b[22m: branch diff");

  // Makes n short lines, each ending in a newline, so the final newline also shows whether an
  // empty last line would be counted.
  auto numbered = [](int n) {
    std::string s;
    for (int i = 1; i <= n; ++i) s += "line " + std::to_string(i) + "\n";
    return s;
  };
  std::string thirteen = failure_line("x", TaskKind::Upstream, numbered(13));
  EXPECT_NE(thirteen.find("\n  line 12\n  … (1 more line)"), std::string::npos) << thirteen;
  EXPECT_EQ(thirteen.find("line 13"), std::string::npos);
  EXPECT_NE(failure_line("x", TaskKind::Upstream, numbered(14)).find("… (2 more lines)"), std::string::npos);

  std::string long_line(600, 'a');
  // The limit on width is separate from the one on lines: this message is a single line of 600
  // characters. Measuring from after the opening parenthesis keeps the branch name and the kind's
  // label out of the count.
  std::string cut = failure_line("x", TaskKind::Upstream, long_line);
  EXPECT_EQ(qv::styling::line::visible_width(cut.substr(cut.find('(') + 1)), 501u);  // 500 columns and ")"

  // A branch name is outside text.
  EXPECT_EQ(failure_line("a\x1b]0;t\x07", TaskKind::BranchDiff, ""),
            "\x1b[1ma\\u{1b}]0;t\\u{7}\x1b[22m: branch diff");
}

TEST(ListMessages, FailureSummaryOrdersByRowThenKindAndNamesDetachedRows) {
  auto items = rows(2, 0, 0);
  // This worktree gets no branch, so the name the summary shows for its row has to be
  // "(detached)".
  qv::git::WorktreeInfo detached;
  detached.path = "/tmp/qv-detached";
  detached.head = kSha;
  items[1] = model::worktree_item(detached, qv::git::BranchRef::from_worktree(detached), std::nullopt, std::nullopt,
                                  false, {});
  // The errors are added in the reverse of the expected order: row 1 first, then row 0 with its
  // later kind before its earlier one. A summary that kept the order of arrival would fail.
  std::vector<TaskError> errors;
  errors.push_back({qv::Error::msg("late"), 1, TaskKind::Upstream, false});
  errors.push_back({qv::Error::msg("second"), 0, TaskKind::BranchDiff, false});
  errors.push_back({qv::Error::msg("first"), 0, TaskKind::AheadBehind, false});
  EXPECT_EQ(*failures_text(errors, items),
            "3 tasks failed:\n\x1b[1mwt0\x1b[22m: ahead/behind counts (first)\n\x1b[1mwt0\x1b[22m: branch diff "
            "(second)\n\x1b[1m(detached)\x1b[22m: upstream status (late)");
  // Without failures there is no text at all, not a heading that says 0 tasks.
  EXPECT_EQ(failures_text({}, items), std::nullopt);
}

TEST(ListMessages, TimeoutWarning) {
  // The outcome is given as timed out, the blocked rows, the number of results received and a last
  // member left empty. Seven rows are blocked, b0 to b6.
  DrainOutcome seven{true, {}, 4, {}};
  for (size_t i = 0; i < 7; ++i) seven.blocked.push_back({i, "b" + std::to_string(i), {TaskKind::CiStatus}});
  std::string text = *timeout_warning(seven, false, 80);
  EXPECT_TRUE(text.starts_with("Listing worktrees timed out after 120s (4 results received); blocked tasks:\n"));
  // Five of the seven rows are named, b0 to b4, so b5 must be absent and the rest is summed up as
  // "2 more".
  EXPECT_NE(text.find("b4"), std::string::npos);
  EXPECT_EQ(text.find("b5"), std::string::npos);
  EXPECT_NE(text.find("… and 2 more"), std::string::npos);

  // One blocked row lists all its outstanding kinds on a single line, in the order they are held.
  DrainOutcome one{true, {{0, "name", {TaskKind::CiStatus, TaskKind::UrlStatus, TaskKind::SummaryGenerate}}}, 0, {}};
  EXPECT_NE(timeout_warning(one, false, 80)->find("\x1b[1mname\x1b[22m: CI status, URL check, summary generation"),
            std::string::npos);
  EXPECT_EQ(timeout_warning(one, true, 80), std::nullopt);  // a configured budget is silent
  // A default outcome did not time out, so there is nothing to warn about even without a budget.
  EXPECT_EQ(timeout_warning(DrainOutcome{}, false, 80), std::nullopt);
}

using namespace std::chrono_literals;

// The list's wait without a budget is two minutes, the statusline's too; only a test variable
// of at most that wait shortens it, and the time-out warning names the same wait.
TEST(ListSafetyDeadline, TwoMinutesUnlessATestShortensIt) {
  EXPECT_EQ(kUnbudgetedWait, 120s);
  struct Case {
    const char* value;  // QUORVEL_TEST_SAFETY_DEADLINE_MS, or unset
    std::chrono::steady_clock::duration expected;
  };
  // Zero is a valid value and not taken for "unset". 120000 ms is exactly the limit, and 120001 is
  // over it. The empty, negative, suffixed and overflowing values give the normal wait instead of
  // an error.
  const Case cases[] = {
      {nullptr, 120s}, {"5000", 5000ms}, {"0", 0ms},       {"120000", 120s},
      {"120001", 120s}, {"", 120s},      {"-5", 120s},     {"12s", 120s},
      {"99999999999999999999999", 120s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value)
      setenv("QUORVEL_TEST_SAFETY_DEADLINE_MS", c.value, 1);
    else
      unsetenv("QUORVEL_TEST_SAFETY_DEADLINE_MS");
    // The variables have to be read again after each change of the environment, or safety_deadline
    // would answer from the values read earlier.
    qv::utils::reread_test_variables();
    EXPECT_EQ(safety_deadline(), c.expected);
  }
  // The environment belongs to the process, so the last row's value is still set here. That row
  // gives the normal wait, which is why the warning says 120s; a new last row with another wait
  // would change this check.
  DrainOutcome timed_out{true, {}, 0, {}};
  EXPECT_TRUE(timeout_warning(timed_out, false, 80)->starts_with("Listing worktrees timed out after 120s ("));
}

TEST(ListDrain, CompleteOnceTheLastSenderGoesWithoutWaitingForTheDeadline) {
  auto items = rows(1, 0, 0);
  ResultChannel channel;
  ExpectedResults expected;
  expected.expect(0, TaskKind::AheadBehind);
  expected.expect(0, TaskKind::BranchDiff);
  {
    // A second sender that lives until the end of this block. The channel counts as finished once
    // this one and the thread's own are both gone.
    auto sender = channel.sender();
    // The thread owns its sender through the lambda, and both are destroyed when it returns. That
    // closes the channel, so a detached thread is enough: the drain itself waits for it.
    std::thread([s = channel.sender()] {
      s.send(TaskResult{0, TaskResult::AheadBehind{3, 1, false}});
      s.send(TaskError{qv::Error::msg("no diff"), 0, TaskKind::BranchDiff, false});
    }).detach();
  }
  std::vector<TaskError> errors;
  std::vector<size_t> changed;
  auto start = std::chrono::steady_clock::now();
  // The drain fills items and errors in place and reports to the callback as it goes. Its deadline
  // is 60 s away, so returning within 10 s, checked below, means it ended because the channel
  // closed.
  auto out = drain(channel, expected, items, errors, start + 60s, std::nullopt,
                   [&](const DrainEvent& e, const std::vector<ListItem>&) {
                     if (auto* r = std::get_if<RowChanged>(&e)) changed.push_back(r->row);
                   },
                   false);
  EXPECT_FALSE(out.timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(items[0].ahead_behind, (std::pair<uint64_t, uint64_t>{3, 1}));
  EXPECT_FALSE(items[0].branch_diff.has_value());  // the failed task leaves its placeholder
  ASSERT_EQ(errors.size(), 1u);
  // A failure raises a row event just like a result does, so the one row is reported twice.
  EXPECT_EQ(changed, (std::vector<size_t>{0, 0}));
}

// The results queued together come before one settled event; the quiet waits after it, and
// the deadline, add none.
TEST(ListDrain, ResultsQueuedTogetherSettleOnce) {
  struct Case {
    const char* name;
    bool keep_sender;  // the tasks still "running": the drain ends at its deadline
  };
  for (const Case& c : {Case{"closed", false}, Case{"deadline", true}}) {
    SCOPED_TRACE(c.name);
    auto items = rows(2, 0, 0);
    ResultChannel channel;
    // Held in an optional so that the test can drop it at a chosen moment, which is how the
    // channel is closed.
    std::optional<ResultSender> sender = channel.sender();
    ExpectedResults expected;
    expected.expect(0, TaskKind::AheadBehind);
    expected.expect(1, TaskKind::AheadBehind);
    expected.expect(0, TaskKind::BranchDiff);
    // All three answers are queued before the drain starts, so the test does not depend on how
    // threads are scheduled.
    sender->send(TaskResult{0, TaskResult::AheadBehind{1, 0, false}});
    sender->send(TaskResult{1, TaskResult::AheadBehind{2, 0, false}});
    sender->send(TaskError{qv::Error::msg("no diff"), 0, TaskKind::BranchDiff, false});
    // Dropping the sender leaves the queued results readable: the closed case must report the same
    // events as the one that runs into its deadline.
    if (!c.keep_sender) sender.reset();
    std::vector<TaskError> errors;
    std::vector<std::string> events;
    // In the deadline case the drain wakes every 20 ms for a second, about 50 quiet waits, and
    // none of them may add a settled event. The stall time of 5 s lies beyond the deadline.
    auto out = drain(channel, expected, items, errors, std::chrono::steady_clock::now() + 1s, std::nullopt,
                     [&](const DrainEvent& e, const std::vector<ListItem>& seen) {
                       if (auto* r = std::get_if<RowChanged>(&e)) events.push_back("row " + std::to_string(r->row));
                       if (std::holds_alternative<ResultsSettled>(e)) {
                         events.push_back("settled");
                         // When the settled event comes, the results before it are already
                         // applied, so a display can draw from the rows it is handed.
                         EXPECT_EQ(seen[1].ahead_behind, (std::pair<uint64_t, uint64_t>{2, 0}));
                       }
                     },
                     false, {.max_wait = 20ms, .stall_after = 5s});
    EXPECT_EQ(out.timed_out, c.keep_sender);
    // Row events keep the order of sending and are not merged: row 0 appears for its result and
    // again for its failure.
    EXPECT_EQ(events, (std::vector<std::string>{"row 0", "row 1", "row 0", "settled"}));
  }
}

// With a frame interval, results that come sooner than a frame after the last one wait for
// the next: none before the interval from the drain's start, and a pending one is drawn when
// its frame is due although no further result comes.
TEST(ListDrain, FramesComeAtMostOncePerIntervalAndAPendingOneIsNotLost) {
  struct Case {
    const char* name;
    std::chrono::milliseconds interval;
    size_t settled_before_close;  // with three results sent one after another's row event
  };
  for (const Case& c : {Case{"every result", 0ms, 3}, Case{"an hour apart", 3600'000ms, 0}}) {
    SCOPED_TRACE(c.name);
    auto items = rows(3, 0, 0);
    ResultChannel channel;
    std::optional<ResultSender> sender = channel.sender();
    ExpectedResults expected;
    for (size_t row = 0; row < 3; ++row) expected.expect(row, TaskKind::AheadBehind);
    std::vector<std::string> events;
    std::vector<TaskError> errors;
    // The row that the next result is for, and its ahead count as well. At 3 all results are sent.
    size_t next = 0;
    // The first three calls send a result each; the fourth drops the sender, which closes the
    // channel and lets the drain end.
    auto send_next = [&] {
      if (next == 3) {
        sender.reset();
        return;
      }
      sender->send(TaskResult{next, TaskResult::AheadBehind{next, 0, false}});
      ++next;
    };
    // The first result has to be queued before the drain starts, since the others are sent from
    // its callback and would otherwise never be triggered.
    send_next();
    // The next result is sent once the display heard of the last one (row event with no
    // interval, else settled or not at all).
    auto out = drain(channel, expected, items, errors, std::chrono::steady_clock::now() + 60s, std::nullopt,
                     [&](const DrainEvent& e, const std::vector<ListItem>&) {
                       if (auto* r = std::get_if<RowChanged>(&e)) {
                         events.push_back("row " + std::to_string(r->row));
                         // With an hour between frames no settled event can be awaited, so the row
                         // event sends the next result. Rows 0, 1 and 2 then arrive without a
                         // frame in between, and the close comes before one is due: 0 settled
                         // events. Without an interval each result settles before the next is
                         // sent, which makes 3.
                         if (c.interval > 0ms) send_next();
                       }
                       if (std::holds_alternative<ResultsSettled>(e)) {
                         events.push_back("settled");
                         if (c.interval == 0ms) send_next();
                       }
                     },
                     false, {.max_wait = 20ms, .stall_after = 5s, .frame_interval = c.interval});
    EXPECT_FALSE(out.timed_out);
    EXPECT_EQ(static_cast<size_t>(std::count(events.begin(), events.end(), "settled")), c.settled_before_close);
    // The last result is still applied and reported when the channel closes before its frame is
    // due.
    EXPECT_EQ(std::count(events.begin(), events.end(), "row 2"), 1);
  }

  // One result, then nothing until the frame is due: the frame still comes, not sooner.
  auto items = rows(1, 0, 0);
  ResultChannel channel;
  std::optional<ResultSender> sender = channel.sender();
  ExpectedResults expected;
  expected.expect(0, TaskKind::AheadBehind);
  std::vector<TaskError> errors;
  // Taken before the drain begins, so the time measured is at least as long as the drain's own and
  // the lower bound below holds.
  const auto start = std::chrono::steady_clock::now();
  sender->send(TaskResult{0, TaskResult::AheadBehind{1, 0, false}});
  std::optional<std::chrono::steady_clock::duration> settled_after;
  auto out = drain(channel, expected, items, errors, start + 60s, std::nullopt,
                   [&](const DrainEvent& e, const std::vector<ListItem>&) {
                     if (std::holds_alternative<ResultsSettled>(e)) {
                       settled_after = std::chrono::steady_clock::now() - start;
                       // Closing the channel here lets the drain return now instead of waiting out
                       // its 60 s deadline.
                       sender.reset();
                     }
                   },
                   false, {.max_wait = 500ms, .stall_after = 5s, .frame_interval = 60ms});
  EXPECT_FALSE(out.timed_out);
  ASSERT_TRUE(settled_after.has_value());
  // Just a lower bound, so a slow machine cannot make the test fail.
  EXPECT_GE(*settled_after, 60ms);
}

// The revealed placeholders are drawn with a frame of their own when no result follows.
TEST(ListDrain, RevealIsFollowedByAFrame) {
  auto items = rows(1, 0, 0);
  ResultChannel channel;
  std::optional<ResultSender> sender = channel.sender();
  ExpectedResults expected;
  expected.expect(0, TaskKind::AheadBehind);
  std::vector<std::string> events;
  std::vector<TaskError> errors;
  const auto now = std::chrono::steady_clock::now();
  // The reveal is due 5 ms in and no result is ever sent, so the settled event can come from
  // nothing but the reveal. If it did not come, the drain would end after 2 s and the comparison
  // below would fail.
  drain(channel, expected, items, errors, now + 2s, now + 5ms,
        [&](const DrainEvent& e, const std::vector<ListItem>&) {
          if (std::holds_alternative<RevealPlaceholders>(e)) events.push_back("reveal");
          if (std::holds_alternative<ResultsSettled>(e)) {
            events.push_back("settled");
            sender.reset();
          }
        },
        false, {.max_wait = 20ms, .stall_after = 5s, .frame_interval = 20ms});
  EXPECT_EQ(events, (std::vector<std::string>{"reveal", "settled"}));
}

TEST(ListDrain, PassedDeadlineListsEveryOutstandingKindAndAFailedOneIsNotBlocked) {
  auto items = rows(2, 0, 0);
  ResultChannel channel;
  auto sender = channel.sender();  // kept: the tasks are still "running"
  ExpectedResults expected;
  expected.expect(0, TaskKind::AheadBehind);
  expected.expect(0, TaskKind::UrlStatus);
  // The same kind is expected twice for row 0, and the single url result sent below must settle
  // both, or row 0 would be listed as blocked.
  expected.expect(0, TaskKind::UrlStatus);
  expected.expect(1, TaskKind::Upstream);
  // A failed task has answered: it counts towards the received results and its kind is no longer
  // outstanding.
  sender.send(TaskError{qv::Error::msg("x"), 0, TaskKind::AheadBehind, false});
  sender.send(TaskResult{0, TaskResult::UrlStatus{"http://localhost:1", std::nullopt}});
  std::vector<TaskError> errors;
  // The empty callback shows that a caller may drain without listening to events.
  auto out = drain(channel, expected, items, errors, std::chrono::steady_clock::now() + 300ms, std::nullopt, {},
                   false, {.max_wait = 20ms, .stall_after = 5s});
  ASSERT_TRUE(out.timed_out);
  EXPECT_EQ(out.received, 2u);
  // Row 0 has its failure and its url, so row 1 with its one unanswered kind is all that is left.
  ASSERT_EQ(out.blocked.size(), 1u);
  EXPECT_EQ(out.blocked[0].row, 1u);
  EXPECT_EQ(out.blocked[0].name, "wt1");
  EXPECT_EQ(out.blocked[0].kinds, (std::vector<TaskKind>{TaskKind::Upstream}));
  EXPECT_EQ(items[0].url, "http://localhost:1");
}

// The working-tree flags come before the line counts: the early answer repaints the row, but
// the kind stays owed and no task counts as complete until the counts arrive.
TEST(ListDrain, AnEarlyAnswerShowsItsFlagsAndLeavesTheKindOwed) {
  auto items = rows(1, 0, 0);
  ResultChannel channel;
  auto sender = channel.sender();  // kept: the counts are still being made
  ExpectedResults expected;
  expected.expect(0, TaskKind::WorkingTreeDiff);
  qv::commands::listing::model::WorkingTreeFlags flags;
  flags.untracked = true;
  // The trailing true marks the answer as an early one. It holds the flags and no line counts yet.
  sender.send(TaskResult{0, TaskResult::WorkingTreeDiff{std::nullopt, flags, false}, true});
  std::vector<TaskError> errors;
  std::vector<bool> counted;
  auto out = drain(channel, expected, items, errors, std::chrono::steady_clock::now() + 200ms, std::nullopt,
                   [&](const DrainEvent& e, const std::vector<ListItem>&) {
                     if (auto* r = std::get_if<RowChanged>(&e)) counted.push_back(r->counted);
                   },
                   false, {.max_wait = 20ms, .stall_after = 5s});
  // The row event comes, so the flags can be drawn, but with counted false, so that a progress
  // count does not move.
  EXPECT_EQ(counted, (std::vector<bool>{false}));
  ASSERT_TRUE(out.timed_out);
  EXPECT_EQ(out.received, 0u);
  // The early answer did not settle the kind: at the deadline it is still listed as blocked, and
  // nothing was received.
  ASSERT_EQ(out.blocked.size(), 1u);
  EXPECT_EQ(out.blocked[0].kinds, (std::vector<TaskKind>{TaskKind::WorkingTreeDiff}));
  ASSERT_TRUE(items[0].worktree()->working_tree.has_value());
  EXPECT_TRUE(items[0].worktree()->working_tree->untracked);
  EXPECT_FALSE(items[0].worktree()->working_diff.has_value());  // the counts keep their placeholder
}

TEST(ListDrain, StallNamesTheFirstWaitingRowAndRevealComesOnce) {
  auto items = rows(2, 0, 0);
  items[0].short_commit = "2222222";
  ResultChannel channel;
  auto sender = channel.sender();
  // Row 0 is answered at once, which leaves row 1 as the first waiting row. Its CI status is
  // expected before its upstream, and that is the kind the stall names.
  ExpectedResults expected;
  expected.expect(0, TaskKind::AheadBehind);
  expected.expect(1, TaskKind::CiStatus);
  expected.expect(1, TaskKind::Upstream);
  sender.send(TaskResult{0, TaskResult::AheadBehind{}});
  std::vector<Stalled> stalls;
  int reveals = 0;
  std::vector<TaskError> errors;
  auto now = std::chrono::steady_clock::now();
  // The deadline is 400 ms and the stall time 50 ms, so more than one stall may be reported; the
  // test looks at the first. The reveal is due after 10 ms and must not repeat on the later
  // wake-ups.
  drain(channel, expected, items, errors, now + 400ms, now + 10ms,
        [&](const DrainEvent& e, const std::vector<ListItem>&) {
          if (auto* s = std::get_if<Stalled>(&e)) stalls.push_back(*s);
          if (std::holds_alternative<RevealPlaceholders>(e)) ++reveals;
        },
        false, {.max_wait = 20ms, .stall_after = 50ms});
  EXPECT_EQ(reveals, 1);
  // Stops the test if no stall came, because the checks below read the first element.
  ASSERT_FALSE(stalls.empty());
  EXPECT_EQ(stalls[0].kind, TaskKind::CiStatus);
  // Both of row 1's tasks are counted, although the event names one of them.
  EXPECT_EQ(stalls[0].outstanding, 2u);
  EXPECT_EQ(stalls[0].row_name, "wt1");
}

TEST(ListDrain, UrlProbeWithoutUrlKeepsThePlannedOne) {
  auto items = rows(1, 0, 0);
  // The results are applied directly, without a channel. The first gives the planned url and no
  // probe answer; the second gives the probe's answer and no url.
  apply_result(items[0], TaskResult{0, TaskResult::UrlStatus{"http://x:1", std::nullopt}});
  apply_result(items[0], TaskResult{0, TaskResult::UrlStatus{std::nullopt, true}});
  // The second result must not clear the url it does not carry, or the row would lose its link as
  // soon as the probe answered.
  EXPECT_EQ(items[0].url, "http://x:1");
  EXPECT_EQ(items[0].url_listening, true);
}

}  // namespace
