// The pull-request rows' pure parts: reading the forges' listings into rows, the record the
// pr tab shows, the row's line with and without the list's columns, the comment thread's
// text, RFC 3339 times, forge text on its way to the screen, and the forge jobs' count of
// work in flight on their early exits.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/listing/layout.hpp"
#include "commands/picker/forge_fetch.hpp"
#include "commands/picker/items.hpp"
#include "commands/picker/pr_details.hpp"
#include "commands/picker/pr_jobs.hpp"
#include "commands/picker/pr_rows.hpp"
#include "commands/picker/progressive_handler.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "finder/spans.hpp"
#include "styling/ansi.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace qv::commands::picker {
namespace {

using cache::CiStatus;
using cache::ReviewState;
using listing::layout::ColumnKind;

TEST(PrRows, GitHubListingElementsBecomeRowsInOrder) {
  // Two extremes in one listing: an element with its fields filled plus an unknown key, which is
  // ignored, and one with little more than the branch name.
  auto rows = read_github_listing(
      R"([{"number":9,"title":"Fix","headRefName":"fix","headRefOid":"abc","author":{"login":"eve"},"isDraft":false,)"
      R"("url":"https://x/9","body":"Body","statusCheckRollup":[{"conclusion":"FAILURE"}],"reviewDecision":"APPROVED",)"
      R"("mergeStateStatus":"CLEAN","updatedAt":"2024-01-01T00:00:00Z","unknown":1},)"
      R"({"headRefName":"bare","headRefOid":""}])");
  ASSERT_TRUE(rows) << rows.error().full_message();
  ASSERT_EQ(rows->size(), 2u);
  const PrRow& full = (*rows)[0];
  EXPECT_EQ(full.title, "Fix");
  EXPECT_EQ(full.head_branch, "fix");
  EXPECT_EQ(full.author, "eve");
  EXPECT_EQ(full.body, "Body");
  EXPECT_EQ(full.head_commit, "abc");
  EXPECT_EQ(full.url, "https://x/9");
  EXPECT_EQ(full.updated_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(full.number, 9u);
  EXPECT_FALSE(full.gitlab);
  EXPECT_EQ(full.status.ci_status, CiStatus::Failed);
  EXPECT_EQ(full.status.review_state, ReviewState::Approved);
  EXPECT_EQ(full.status.number, (cache::PrRef{9, '#'}));
  EXPECT_EQ(full.status.source, cache::CiSource::PullRequest);
  EXPECT_FALSE(full.status.title);  // the record gets the row's facts only for the pr tab
  const PrRow& bare = (*rows)[1];
  // A missing number reads as 0 in the row, while the status gets no number at all, so that "#0"
  // is not taken for a real request.
  EXPECT_EQ(bare.number, 0u);
  EXPECT_EQ(bare.head_commit, std::nullopt);  // empty: the log always comes from the forge
  EXPECT_EQ(bare.title, "");
  EXPECT_EQ(bare.status.ci_status, CiStatus::NoCi);
  EXPECT_FALSE(bare.status.number);

  struct Case {
    std::string fields;
    CiStatus ci;
    std::optional<ReviewState> review;
  };
  // These fix the precedence: a DIRTY merge state outranks a passing check, and a draft outranks
  // an approval. An empty or missing rollup means no CI. The forge's words are matched by case, so
  // "approved" gives no review state.
  const Case cases[] = {
      {R"("mergeStateStatus":"DIRTY","statusCheckRollup":[{"conclusion":"SUCCESS"}])", CiStatus::Conflicts, {}},
      {R"("statusCheckRollup":[])", CiStatus::NoCi, {}},
      {R"("statusCheckRollup":[{"conclusion":"SUCCESS"}],"reviewDecision":"CHANGES_REQUESTED")", CiStatus::Passed,
       ReviewState::ChangesRequested},
      {R"("reviewDecision":"REVIEW_REQUIRED")", CiStatus::NoCi, ReviewState::Pending},
      {R"("reviewDecision":"APPROVED","isDraft":true)", CiStatus::NoCi, ReviewState::Draft},
      {R"("reviewDecision":"approved")", CiStatus::NoCi, {}},
  };
  for (const auto& c : cases) {
    // The branch name is put in front of the case's fields because the reader refuses an element
    // without it.
    auto one = read_github_listing(R"([{"headRefName":"b",)" + c.fields + "}]");
    ASSERT_TRUE(one) << c.fields;
    EXPECT_EQ((*one)[0].status.ci_status, c.ci) << c.fields;
    EXPECT_EQ((*one)[0].status.review_state, c.review) << c.fields;
  }
  // An object instead of an array, an element without its branch name, and broken JSON: each makes
  // the whole listing an error, not an empty list.
  for (const char* bad : {R"({"headRefName":"b"})", R"([{"number":1}])", "[{]"})
    EXPECT_FALSE(read_github_listing(bad)) << bad;
}

TEST(PrRows, GitLabListingElementsBecomeRows) {
  struct Case {
    std::string fields;
    CiStatus ci;
    std::optional<ReviewState> review;
  };
  // CI and review state both come from the one merge status here. "mergeable" does not count as a
  // passed pipeline, upper case is not recognised, and a draft again outranks a missing approval.
  const Case cases[] = {
      {R"("detailed_merge_status":"conflict")", CiStatus::Conflicts, {}},
      {R"("detailed_merge_status":"broken_status")", CiStatus::Conflicts, {}},
      {R"("detailed_merge_status":"ci_still_running")", CiStatus::Running, {}},
      {R"("detailed_merge_status":"mergeable")", CiStatus::NoCi, {}},
      {R"("detailed_merge_status":"CONFLICT")", CiStatus::NoCi, {}},
      {R"("detailed_merge_status":"not_approved")", CiStatus::NoCi, ReviewState::Pending},
      {R"("detailed_merge_status":"not_approved","draft":true)", CiStatus::NoCi, ReviewState::Draft},
      {R"("draft":false)", CiStatus::NoCi, {}},
  };
  for (const auto& c : cases) {
    // Supplies iid and title, which the reader requires; the two bad listings at the end of the
    // test leave out one each.
    auto rows = read_gitlab_listing(R"([{"iid":4,"title":"T",)" + c.fields + "}]");
    ASSERT_TRUE(rows) << c.fields;
    EXPECT_EQ((*rows)[0].status.ci_status, c.ci) << c.fields;
    EXPECT_EQ((*rows)[0].status.review_state, c.review) << c.fields;
  }
  auto rows = read_gitlab_listing(
      R"([{"iid":4,"title":"T","source_branch":"s","sha":"","author":{"username":"u"},"web_url":"https://g/4",)"
      R"("description":"D"}])");
  ASSERT_TRUE(rows);
  const PrRow& r = (*rows)[0];
  EXPECT_EQ(r.number, 4u);
  EXPECT_TRUE(r.gitlab);
  EXPECT_EQ(r.head_branch, "s");
  // An empty sha is read as no commit, as with GitHub's headRefOid.
  EXPECT_EQ(r.head_commit, std::nullopt);
  EXPECT_EQ(r.author, "u");
  EXPECT_EQ(r.body, "D");
  EXPECT_EQ(r.updated_at, std::nullopt);  // the listing has no update time: comments are never cached
  EXPECT_EQ(r.status.url, "https://g/4");
  // Merge requests carry the sigil '!', pull requests '#'.
  EXPECT_EQ(r.status.number, (cache::PrRef{4, '!'}));
  for (const char* bad : {R"([{"iid":4}])", R"([{"title":"T"}])"}) EXPECT_FALSE(read_gitlab_listing(bad)) << bad;
}

TEST(PrRows, TheRecordOfThePrTabTakesTheRowsFacts) {
  PrRow row;
  row.title = "Title";
  // An empty author becomes no author in the record, so the two cases need not be told apart
  // later.
  row.author = "";
  row.body = "Body";
  row.url = "https://x/3";
  row.number = 3;
  // Set against the Approved state below: the row's draft flag wins in the record.
  row.draft = true;
  row.status.review_state = ReviewState::Approved;
  cache::PrStatus s = row_record(row);
  EXPECT_EQ(s.title, "Title");
  EXPECT_EQ(s.author, std::nullopt);
  EXPECT_EQ(s.body, "Body");
  EXPECT_EQ(s.url, "https://x/3");
  EXPECT_EQ(s.number, (cache::PrRef{3, '#'}));
  EXPECT_EQ(s.review_state, ReviewState::Draft);
  row.gitlab = true;
  // With no number in the status, the sigil follows the gitlab flag: the same 3 turns from '#'
  // into '!'.
  EXPECT_EQ(row_record(row).number, (cache::PrRef{3, '!'}));
  row.status.number = cache::PrRef{8, '!'};
  EXPECT_EQ(row_record(row).number, (cache::PrRef{8, '!'}));  // a number the status has stays
}

// A skeleton with the given columns and no shown branches. The positions are start, width and
// column kind, so {2, 12, branch} covers cells 2 to 13.
Skeleton columns(std::initializer_list<listing::collect::ColumnPosition> positions, uint8_t flags = 1) {
  return Skeleton{positions, flags, {}};
}

TEST(PrRows, TheLineFollowsTheListsColumnsOrStandsAlone) {
  PrRow row;
  row.head_branch = "feature/very-long-branch-name";
  row.number = 42;
  const uint8_t gutter = ColumnKind::Gutter, branch = ColumnKind::Branch, ci = ColumnKind::CiStatus,
                path = ColumnKind::Path;
  struct Case {
    std::string name;
    std::optional<Skeleton> skeleton;
    std::optional<size_t> row_width;
    bool gitlab;
    std::string plain;
  };
  // Alone, the number and two spaces come first and the branch gets the rest: width 20 leaves 20 -
  // 5 = 15 cells, the ellipsis included, but never fewer than 8. In columns the branch is cut to
  // its own width and the number follows after two spaces; with width 18 that leaves 18 - 16 = 2
  // cells, "#…". The gutter shows "#" for a GitLab row too. Without a branch column the number
  // stands at the start, padded to the gutter at cell 4.
  const Case cases[] = {
      {"alone", std::nullopt, std::nullopt, false, "#42  feature/very-long-branch-name"},
      {"alone, cut", std::nullopt, 20, false, "#42  feature/very-l…"},
      {"alone, at least 8 cells", std::nullopt, 4, true, "!42  feature…"},
      {"gutter and branch", columns({{0, 2, gutter}, {2, 12, branch}, {30, 10, path}}), 80, false,
       "# feature/ver…  #42"},
      {"number cut to the row", columns({{0, 2, gutter}, {2, 12, branch}}), 18, false, "# feature/ver…  #…"},
      {"ci cell", columns({{0, 2, gutter}, {2, 8, branch}, {12, 5, ci}}), 80, true, "# feature…  !42!42"},
      {"no branch column", columns({{4, 2, gutter}}), 80, false, "#42 # "},
  };
  for (const auto& c : cases) {
    row.gitlab = c.gitlab;
    std::string line = render_pr_line(row, c.skeleton, c.row_width);
    EXPECT_EQ(styling::ansi::strip(line), c.plain) << c.name << ": " << line;
  }
  // The branch is shown, never obeyed; the sigil and number are dimmed in the columns.
  row.gitlab = false;
  // An attempt to set the terminal's title from a branch name. The escape and bell characters must
  // come out as visible text.
  row.head_branch = "evil\x1b]0;x\x07";
  std::string alone = render_pr_line(row, std::nullopt, std::nullopt);
  EXPECT_EQ(alone, "\x1b[1m#42\x1b[22m  \x1b[36mevil\\u{1b}]0;x\\u{7}\x1b[39m");
  // The escaped name is 19 cells long, so it fits the 20-cell column uncut and can be compared
  // whole.
  std::string in_columns = render_pr_line(row, columns({{0, 2, gutter}, {2, 20, branch}}), 80);
  // rfind with position 0 tests for a prefix: it can match at the start or not at all.
  EXPECT_EQ(in_columns.rfind("\x1b[2m# \x1b[22mevil\\u{1b}]0;x\\u{7}", 0), 0u) << in_columns;
  EXPECT_NE(in_columns.find("\x1b[2m#42"), std::string::npos) << in_columns;
}

TEST(PrRows, ForgeTextReachesTheScreenWithItsStylingOnly) {
  cache::PrStatus record;
  record.number = cache::PrRef{5, '#'};
  // Mixes a clear-screen code, a hyperlink and a colour; the colour alone may take effect.
  record.title = "Title \x1b[2J\x1b]8;;http://evil\x07link\x1b]8;;\x07 \x1b[31mred\x1b[39m";
  record.author = "mallory\x1b[H";
  record.body = "Body \x1b[1000A";
  std::string text = pr_details_text(record, "branch", 60);
  // Goes through the same conversion as the pane, one line at a time, because the claim is about
  // what reaches the screen and not about the raw text.
  for (const auto& line : utils::split(text, '\n')) {
    for (const auto& span : ansi_to_display(line)) {
      EXPECT_EQ(span.text.find('\x1b'), std::string::npos) << span.text;
      EXPECT_EQ(span.text.find('\x07'), std::string::npos) << span.text;
    }
  }
  std::string shown;
  for (const auto& line : utils::split(text, '\n')) shown += finder::plain_text(ansi_to_display(line)) + "\n";
  EXPECT_NE(shown.find("red"), std::string::npos) << shown;
  EXPECT_NE(shown.find("2J"), std::string::npos) << shown;  // shown as text
  // Starts false, so a title that lost its "red" span fails the check as well as one that lost the
  // colour.
  bool red = false;
  // The title is expected on the first line of the text.
  for (const auto& span : ansi_to_display(utils::split(text, '\n')[0]))
    if (span.text == "red") red = span.style.foreground.has_value();
  EXPECT_TRUE(red) << "SGR styling is kept";
}

TEST(PrRows, TheHeaderShowsThePlaceholderWhileTheRequestsAreListed) {
  auto flashes = std::make_shared<FlashCell>();
  HeaderItem header("Branch", "\x1b[1mBranch\x1b[22m", flashes);
  auto pending = std::make_shared<std::atomic<bool>>(true);
  // The placeholder ranks between the two other lines: a flash covers it, and it covers the column
  // header for as long as the shared flag is true.
  header.show_while_pending("\x1b[2m↳\x1b[22m \x1b[2mLoading open PRs…\x1b[22m", pending);
  finder::DisplayContext context{};
  EXPECT_EQ(finder::plain_text(header.display(context)), "↳ Loading open PRs…");
  uint64_t flash = flashes->set("copied");
  EXPECT_EQ(finder::plain_text(header.display(context)), "copied");
  flashes->clear(flash);
  pending->store(false);
  EXPECT_EQ(finder::plain_text(header.display(context)), "Branch");
  // The text used for matching stays the plain header, whatever is being displayed.
  EXPECT_EQ(header.text(), "Branch");
}

TEST(PrRows, ARowsKnownPullRequestCanBeTypedFor) {
  // Builds the state of a row whose request is known; each part can be left out to see what the
  // search text makes of it.
  auto record = [](std::optional<cache::PrRef> number, std::optional<std::string> title,
                   std::optional<std::string> author) {
    PrState s{PrState::Kind::Record, {}};
    s.record.number = number;
    s.record.title = std::move(title);
    s.record.author = std::move(author);
    return s;
  };
  struct Case {
    PrState state;
    std::string text;
  };
  // The number decides: a record without one adds nothing, even with a title and an author.
  // Otherwise number, trimmed title and author follow the search text, blank parts leave no double
  // space, and the gutter stays last.
  const Case cases[] = {
      {PrState{}, "feature/auth repo.feature-auth +"},
      {PrState{PrState::Kind::NoPr, {}}, "feature/auth repo.feature-auth +"},
      {record(std::nullopt, "Title", "alice"), "feature/auth repo.feature-auth +"},
      {record(cache::PrRef{12, '#'}, "  Add login ", "alice"), "feature/auth repo.feature-auth #12 Add login alice +"},
      {record(cache::PrRef{12, '#'}, " ", ""), "feature/auth repo.feature-auth #12 +"},
      {record(cache::PrRef{4, '!'}, std::nullopt, "bob"), "feature/auth repo.feature-auth !4 bob +"},
  };
  for (const auto& c : cases) {
    PickerItemFields f;
    f.search_text = "feature/auth repo.feature-auth";
    f.gutter = "+";
    f.display = std::make_shared<Cell<std::string>>("line");
    // The state sits in a shared cell, so it can be filled in after the row was built and text()
    // still finds it.
    f.pr_state = std::make_shared<Cell<PrState>>(c.state);
    EXPECT_EQ(PickerItem(std::move(f)).text(), c.text);
  }
}

TEST(PrRows, CommentsReadAsAThread) {
  using cache::CommentEntry;
  EXPECT_EQ(render_comments({}, 40), "\x1b[2m○\x1b[22m\x1b[0m No comments\n");
  // The first entry has nothing usable: no author gives "@unknown", a body of white space gives
  // "(no body)", and a time that cannot be read is left out instead of shown raw.
  std::string text = render_comments({{"", "  \n\t", "not a time"}, {"bob", "Hello", "2023-11-14T22:00:00Z"}}, 40);
  EXPECT_EQ(text.substr(0, text.find("\x1b[1m@bob")),
            "\x1b[1m@unknown\x1b[22m\x1b[0m\n\x1b[2m(no body)\x1b[22m\x1b[0m\n\n");
  // Checked up to the dot alone; the wording of the time after it is left open.
  EXPECT_NE(text.find("\x1b[1m@bob\x1b[22m\x1b[0m \x1b[2m· "), std::string::npos) << text;
  EXPECT_NE(styling::ansi::strip(text).find("Hello"), std::string::npos) << text;
  // An entry ends with a blank line, the last one included.
  EXPECT_EQ(text.substr(text.size() - 2), "\n\n");
  // A pane one cell wide still renders (the markdown gets no negative width).
  EXPECT_NE(styling::ansi::strip(render_comments({{"a", "word", ""}}, 1)).find("word"), std::string::npos);
}

// The jobs' early exits give their count back: a headless run waits for it to reach 0.
TEST(PrRows, ForgeJobsThatHaveNothingToDoLeaveNoWorkInFlight) {
  qvtest::Sandbox sb;
  auto repo = git::Repository::at(sb.make_repo());
  ASSERT_TRUE(repo);
  PreviewWork work;
  std::vector<std::function<void()>> queued;
  // Jobs are held back, so the count can be read between scheduling and running.
  work.spawn = [&](std::function<void()> job) { queued.push_back(std::move(job)); };
  // No notifier is needed; the orchestrator accepts a null one and still stores texts.
  auto o = std::make_shared<PreviewOrchestrator>(*repo, nullptr, work);
  RowKey key = pr_row_key(3, false);
  ASSERT_TRUE(o->store({key, kCommentsTab}, "cached", 0));
  precompute_comments(o, 0, key, {std::nullopt, 40});        // cached already
  // The orchestrator is at generation 0, so 7 makes this job and the next one stale.
  precompute_pr_log(o, 7, key, {"b", std::nullopt, 40, 20});  // another generation
  precompute_branch_comments(o, 7, key, 3, {std::nullopt, 40});
  // A job counts from the moment it is scheduled, even the one whose text is cached, so each early
  // return has to take its own count back.
  EXPECT_EQ(o->in_flight(), 3u);
  for (auto& job : queued) job();
  EXPECT_EQ(o->in_flight(), 0u);
  // The job for a cached tab must leave the text as it was.
  EXPECT_EQ(o->cached({key, kCommentsTab}), "cached");
  EXPECT_EQ(o->cached({key, kLogTab}), std::nullopt);
}

// The listing waits for the list's skeleton, but not for one that cannot come any more: a
// collection that ends without a skeleton lets it go on at once. (A wait past its closing
// would hang this test for an hour.)
TEST(PrRows, TheListingWaitsForTheSkeletonOnlyWhileCollectionRuns) {
  qvtest::Sandbox sb;
  auto repo = git::Repository::at(sb.make_repo());
  ASSERT_TRUE(repo);
  constexpr auto kForever = std::chrono::hours(1);
  for (bool filled : {true, false}) {
    SCOPED_TRACE(filled ? "skeleton, then collection ends" : "collection ends without a skeleton");
    auto context = std::make_shared<PickerContext>(*repo);
    finder::ItemChannel rows;
    auto handler = std::make_shared<ProgressiveHandler>(context, rows.sender());
    auto slot = std::make_shared<SkeletonSlot>();
    // The handler learns of the slot here. This has to happen before release_sender, which can
    // then end the wait on it.
    handler->expect_prs(slot, std::make_shared<std::atomic<bool>>(true));
    std::optional<Skeleton> seen;
    // The thread may begin to wait before or after the slot is filled or closed. Both orders work,
    // because the slot keeps its state.
    std::thread listing([&] { seen = slot->wait_for(kForever); });
    // The skeleton goes in before the release, as the release is what ends a wait with nothing.
    if (filled) slot->fill(Skeleton{{}, 1, {"main"}});
    // Stands for the end of the collection.
    handler->release_sender();
    // The join comes before seen is read, so the variable needs no lock of its own.
    listing.join();
    EXPECT_EQ(seen.has_value(), filled);
    if (filled) {
      EXPECT_EQ(seen->shown_branches, (std::unordered_set<std::string>{"main"}));
    }
    // The first wait does not use the skeleton up, and a slot closed empty stays closed.
    EXPECT_EQ(slot->wait_for(kForever).has_value(), filled) << "a later wait returns at once";
  }
}

}  // namespace
}  // namespace qv::commands::picker
