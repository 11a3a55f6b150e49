// The CI status of a pull or merge request as each forge's answer gives it: check folding,
// the status words, the review states and staleness; the CI cell's text, colours and link;
// the display words, the state listing's entry and the list JSON's schema fragments.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/listing/ci_status/azure.hpp"
#include "commands/listing/ci_status/display.hpp"
#include "commands/listing/ci_status/format.hpp"
#include "commands/listing/ci_status/gitea.hpp"
#include "commands/listing/ci_status/github.hpp"
#include "commands/listing/ci_status/gitlab.hpp"
#include "styling/ansi.hpp"

namespace qv::commands::listing::ci_status {
namespace {

using cache::CiSource;
using cache::CiStatus;
using cache::PrRef;
using cache::PrStatus;
using cache::ReviewState;

// Parses a forge's answer for a test. A parse failure is recorded with the text and the reader's
// message, but the test goes on with a default-constructed T, so the checks after it then compare
// against empty fields.
template <class T>
T read(const std::string& text) {
  auto r = json::read_document<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().full_message());
  return r ? *r : T{};
}

TEST(GitHubStatus, CheckFolding) {
  // The rows fix the folding order: a running check outranks a failed one, and a failed one
  // outranks a passed one. In the first row IN_PROGRESS next to FAILURE gives Running. Checks that
  // finished without a counting word, such as SKIPPED and NEUTRAL, give NoCi. Words match in
  // either case, as "success" and "SUCCESS" show.
  struct Case {
    std::string checks;
    CiStatus expected;
  } cases[] = {
      {R"([{"status":"IN_PROGRESS"},{"conclusion":"FAILURE"}])", CiStatus::Running},
      {R"([{"conclusion":"FAILURE"},{"conclusion":"SUCCESS"}])", CiStatus::Failed},
      {R"([{"conclusion":"success"}])", CiStatus::Passed},
      {R"([{"conclusion":"SKIPPED"},{"conclusion":"NEUTRAL"},{"status":"COMPLETED"}])", CiStatus::NoCi},
      {R"([{"state":"PENDING"}])", CiStatus::Running},
      {R"([{"state":"EXPECTED"}])", CiStatus::Running},
      {R"([{"state":"ERROR"}])", CiStatus::Failed},
      {R"([{"state":"failure"}])", CiStatus::Failed},
      {R"([{"state":"SUCCESS"}])", CiStatus::Passed},
      {R"([{"conclusion":"timed_out"},{"conclusion":"STARTUP_FAILURE"}])", CiStatus::Failed},
      {R"([{"conclusion":"ACTION_REQUIRED"}])", CiStatus::Failed},
      {R"([{"conclusion":"cancelled"}])", CiStatus::Failed},
      {R"([{"status":"queued"},{"status":"WAITING"},{"status":"requested"}])", CiStatus::Running},
      {R"([{"status":"completed","conclusion":""}])", CiStatus::NoCi},
      {R"([{"state":"stale"}])", CiStatus::NoCi},
      {R"([{"status":"success"}])", CiStatus::NoCi},  // a word counts only in its own field
  };
  // The rows have no names, so the JSON itself is the failure message that tells them apart.
  for (const auto& c : cases)
    EXPECT_EQ(github::parse_check_conclusion(read<std::vector<GitHubCheck>>(c.checks)), c.expected) << c.checks;
}

TEST(GitHubStatus, PullRequestStatus) {
  // The commit the local branch is taken to be at. Staleness comes from comparing it with the
  // answer's headRefOid, so the same string is spliced into the JSON below.
  const std::string head = "1111111111111111111111111111111111111111";
  // An answer with all the fields that the full status reads, so that each mapping can be checked
  // once before the table below leaves fields out.
  auto pr = read<GitHubPrInfo>(
      R"({"number":3035,"title":"T","body":"B","author":{"login":"me"},"comments":[{},{}],"headRefOid":")" + head +
      R"(","mergeStateStatus":"CLEAN","statusCheckRollup":[{"conclusion":"SUCCESS"}],"url":"https://github.com/o/r/pull/3035",)"
      R"("reviewDecision":"APPROVED","isDraft":false,"updatedAt":"2024-05-01T00:00:00Z"})");
  PrStatus s = github::pr_status(pr, head);
  EXPECT_EQ(s.ci_status, CiStatus::Passed);
  EXPECT_EQ(s.source, CiSource::PullRequest);
  EXPECT_FALSE(s.is_stale);
  EXPECT_EQ(s.url, "https://github.com/o/r/pull/3035");
  // The number carries its own sigil: '#' here, '!' for a GitLab merge request. The cell text is
  // later built from this pair.
  EXPECT_EQ(s.number, (PrRef{3035, '#'}));
  EXPECT_EQ(s.review_state, ReviewState::Approved);
  EXPECT_EQ(s.title, "T");
  EXPECT_EQ(s.author, "me");
  EXPECT_EQ(s.body, "B");
  // The comments are counted by list length, so two empty objects are enough to give 2.
  EXPECT_EQ(s.comment_count, 2u);
  EXPECT_EQ(s.updated_at, "2024-05-01T00:00:00Z");
  // The same answer turns stale when the local head differs from headRefOid; nothing else in the
  // status decides it.
  EXPECT_TRUE(github::pr_status(pr, "other").is_stale);

  // The picker's row status: the same state, without title, author, body and comments.
  PrStatus row = github::map_check_conclusion(pr);
  // The row status takes no local head, so it has nothing to compare headRefOid with and is_stale
  // stays false.
  EXPECT_EQ(row.ci_status, CiStatus::Passed);
  EXPECT_EQ(row.number, s.number);
  EXPECT_EQ(row.review_state, s.review_state);
  EXPECT_EQ(row.url, s.url);
  EXPECT_EQ(row.updated_at, s.updated_at);
  EXPECT_FALSE(row.is_stale || row.title || row.author || row.body || row.comment_count);

  // DIRTY outranks a failed check and gives Conflicts, but it is matched exactly: "dirty" is
  // passed over and the check decides, giving Failed. A draft outranks an approval. An empty or
  // lower-case reviewDecision gives no review state. An answer without headRefOid is not stale,
  // while "2222" differs from the head and is.
  struct Case {
    std::string pr;
    CiStatus ci;
    std::optional<ReviewState> review;
    bool stale;
  } cases[] = {
      {R"({})", CiStatus::NoCi, std::nullopt, false},
      {R"({"mergeStateStatus":"DIRTY","statusCheckRollup":[{"conclusion":"FAILURE"}]})", CiStatus::Conflicts,
       std::nullopt, false},
      {R"({"mergeStateStatus":"dirty","statusCheckRollup":[{"conclusion":"FAILURE"}]})", CiStatus::Failed, std::nullopt,
       false},
      {R"({"statusCheckRollup":[]})", CiStatus::NoCi, std::nullopt, false},
      {R"({"isDraft":true,"reviewDecision":"APPROVED"})", CiStatus::NoCi, ReviewState::Draft, false},
      {R"({"reviewDecision":""})", CiStatus::NoCi, std::nullopt, false},
      {R"({"reviewDecision":"CHANGES_REQUESTED"})", CiStatus::NoCi, ReviewState::ChangesRequested, false},
      {R"({"reviewDecision":"REVIEW_REQUIRED"})", CiStatus::NoCi, ReviewState::Pending, false},
      {R"({"reviewDecision":"approved"})", CiStatus::NoCi, std::nullopt, false},
      {R"({"headRefOid":"2222"})", CiStatus::NoCi, std::nullopt, true},
  };
  // The answers are parsed inside the loop, so a row that does not parse reports its own text and
  // the remaining rows still run.
  for (const auto& c : cases) {
    PrStatus got = github::pr_status(read<GitHubPrInfo>(c.pr), head);
    EXPECT_EQ(got.ci_status, c.ci) << c.pr;
    EXPECT_EQ(got.review_state, c.review) << c.pr;
    EXPECT_EQ(got.is_stale, c.stale) << c.pr;
    // None of the rows has a comments list, and a missing list must leave the count unset.
    EXPECT_FALSE(got.comment_count) << c.pr;
  }
  // 100 comments are counted (and not cached, which the lookup decides).
  std::string many = R"({"comments":[)";
  // Puts a comma before each object except the first, giving "{},{},…"; the closing "]}" is added
  // at the call below.
  for (int i = 0; i < 100; ++i) many += std::string(i ? "," : "") + "{}";
  EXPECT_EQ(github::pr_status(read<GitHubPrInfo>(many + "]}"), head).comment_count, 100u);
}

TEST(GitLabStatus, PipelineWords) {
  // A merge request without a pipeline is told apart from one with an unknown word in the
  // argument, yet both fold to NoCi.
  EXPECT_EQ(gitlab::pipeline_ci_status(std::nullopt), CiStatus::NoCi);
  EXPECT_EQ(gitlab::pipeline_ci_status("success"), CiStatus::Passed);
  // All the words for a pipeline that has not finished fold to Running. That includes "manual",
  // which waits for a person, and "canceling", which has not ended yet.
  for (const char* w : {"running", "pending", "created", "manual", "preparing", "scheduled", "canceling",
                        "waiting_for_resource", "waiting_for_callback"})
    EXPECT_EQ(gitlab::pipeline_ci_status(std::string(w)), CiStatus::Running) << w;
  EXPECT_EQ(gitlab::pipeline_ci_status("failed"), CiStatus::Failed);
  // A finished cancellation counts as a failure, whereas "canceling" above still counts as
  // running, so the two spellings must not be merged.
  EXPECT_EQ(gitlab::pipeline_ci_status("canceled"), CiStatus::Failed);
  // GitLab's words are matched exactly as written in lower case, unlike GitHub's check words:
  // "Success" and "FAILED" are unknown words here and give NoCi.
  for (const char* w : {"skipped", "Success", "", "FAILED"})
    EXPECT_EQ(gitlab::pipeline_ci_status(std::string(w)), CiStatus::NoCi) << w;
}

TEST(GitLabStatus, MergeRequestStatus) {
  const std::string head = "abc";
  // A fragment without braces that ends in a comma, so whatever is appended must hold at least one
  // member or the JSON is malformed.
  const std::string base = R"("iid":42,"sha":"abc","web_url":"https://gitlab.com/o/r/-/merge_requests/42",)";
  // Closes the fragment into one list entry. The number, sha and link are the same in all entries,
  // and a test case adds just the fields it is about.
  auto mr = [&](const std::string& rest) { return read<GitLabMrListEntry>("{" + base + rest + "}"); };
  auto details = [&](const std::string& text) { return std::optional<GitLabMrInfo>(read<GitLabMrInfo>(text)); };
  // Stands for a merge request whose details were not obtained, which is a different case from
  // details that parsed but name no pipeline.
  const std::optional<GitLabMrInfo> none;
  // Details with a passed pipeline, used where the expected result must come from the entry
  // instead: a Conflicts row paired with it shows that the conflict outranks the pipeline.
  const auto ok = details(R"({"head_pipeline":{"status":"success"}})");

  // The entry is consulted before the details. has_conflicts or "conflict" gives Conflicts, and
  // "ci_still_running" gives Running even over a failed pipeline. After that, missing details give
  // Error. With details, head_pipeline wins over pipeline; a null one falls back to pipeline, but
  // an empty object does not: {} beside a failed pipeline gives NoCi.
  struct Case {
    std::string entry;
    std::optional<GitLabMrInfo> details;
    CiStatus ci;
  } cases[] = {
      {R"("has_conflicts":true)", ok, CiStatus::Conflicts},
      {R"("has_conflicts":true)", none, CiStatus::Conflicts},
      {R"("has_conflicts":false,"detailed_merge_status":"ci_still_running")", details(R"({"head_pipeline":{"status":"failed"}})"),
       CiStatus::Running},
      {R"("has_conflicts":false,"detailed_merge_status":"conflict")", ok, CiStatus::Conflicts},
      {R"("has_conflicts":false,"detailed_merge_status":"mergeable")", none, CiStatus::Error},
      {R"("has_conflicts":false)", details(R"({"head_pipeline":{"status":"failed"},"pipeline":{"status":"success"}})"),
       CiStatus::Failed},
      {R"("has_conflicts":false)", details(R"({"head_pipeline":null,"pipeline":{"status":"success"}})"), CiStatus::Passed},
      {R"("has_conflicts":false)", details(R"({"head_pipeline":{},"pipeline":{"status":"failed"}})"), CiStatus::NoCi},
      {R"("has_conflicts":false)", details("{}"), CiStatus::NoCi},
      {R"("has_conflicts":false)", details(R"({"pipeline":{"status":"skipped"}})"), CiStatus::NoCi},
      {R"("has_conflicts":false)", details(R"({"pipeline":{"status":"manual"}})"), CiStatus::Running},
  };
  // The head equals the sha in the shared fragment, so no row is stale and the table is about the
  // CI word alone.
  for (const auto& c : cases) EXPECT_EQ(gitlab::mr_status(mr(c.entry), c.details, head).ci_status, c.ci) << c.entry;

  // The descriptive fields come from the list entry: the details passed here hold a pipeline and
  // nothing else.
  PrStatus s = gitlab::mr_status(
      mr(R"("has_conflicts":false,"title":"T","author":{"username":"u"},"description":"D","user_notes_count":3)"), ok,
      head);
  EXPECT_EQ(s.source, CiSource::PullRequest);
  // The iid becomes the number, with '!' as its sigil.
  EXPECT_EQ(s.number, (PrRef{42, '!'}));
  EXPECT_EQ(s.url, "https://gitlab.com/o/r/-/merge_requests/42");
  EXPECT_EQ(s.title, "T");
  EXPECT_EQ(s.author, "u");
  EXPECT_EQ(s.body, "D");
  EXPECT_EQ(s.comment_count, 3u);
  EXPECT_FALSE(s.updated_at);
  EXPECT_FALSE(s.is_stale);
  // The entry's sha is "abc", so a local head of "def" makes the status stale.
  EXPECT_TRUE(gitlab::mr_status(mr(R"("has_conflicts":false)"), ok, "def").is_stale);
  // Zero notes leave the count unset rather than storing 0, so a display has no zero to draw.
  EXPECT_FALSE(gitlab::mr_status(mr(R"("has_conflicts":false,"user_notes_count":0)"), ok, head).comment_count);
  // Without details the request's number, title and link stay.
  PrStatus bare = gitlab::mr_status(mr(R"("has_conflicts":false,"title":"T")"), none, head);
  // Missing details are reported as Error and not as NoCi, which would claim that the request has
  // no pipeline.
  EXPECT_EQ(bare.ci_status, CiStatus::Error);
  EXPECT_EQ(bare.number, (PrRef{42, '!'}));
  EXPECT_EQ(bare.title, "T");

  // The review state is read from the entry alone. Draft is tested before the merge status, so an
  // unapproved draft shows as Draft and not as Pending.
  EXPECT_EQ(mr(R"("has_conflicts":false,"draft":true,"detailed_merge_status":"not_approved")").review_state(),
            ReviewState::Draft);
  EXPECT_EQ(mr(R"("has_conflicts":false,"detailed_merge_status":"not_approved")").review_state(), ReviewState::Pending);
  // "mergeable" is not turned into Approved: the entry does not say whether anyone approved, so no
  // review state is given.
  EXPECT_EQ(mr(R"("has_conflicts":false,"detailed_merge_status":"mergeable")").review_state(), std::nullopt);
  // A null draft must parse and count as not being a draft; a reader that insisted on a boolean
  // would reject the whole entry.
  EXPECT_EQ(mr(R"("has_conflicts":false,"draft":null)").review_state(), std::nullopt);
  // An author object without a username still parses and equals the default author.
  EXPECT_EQ(mr(R"("has_conflicts":false,"author":{})").author, GitLabMrAuthor{});
}

TEST(GiteaStatus, PullRequestStatus) {
  // head.sha is what staleness is compared with; the ref beside it takes no part in the checks
  // below.
  auto pr = read<GiteaPr>(
      R"({"number":3,"html_url":"https://gitea.example/o/r/pulls/3","head":{"ref":"f","sha":"abc"},"title":"T",)"
      R"("body":"B","comments":3})");
  // The CI status is an argument here, not a field of the pull request's answer, so the caller has
  // to obtain it first.
  PrStatus s = gitea::pr_status(pr, CiStatus::Passed, "abc");
  EXPECT_EQ(s.ci_status, CiStatus::Passed);
  EXPECT_EQ(s.source, CiSource::PullRequest);
  EXPECT_FALSE(s.is_stale);
  EXPECT_EQ(s.url, "https://gitea.example/o/r/pulls/3");
  EXPECT_EQ(s.number, (PrRef{3, '#'}));
  EXPECT_EQ(s.comment_count, 3u);
  // This answer has no review, author or update time, and the mapping must leave them unset
  // instead of filling in empty strings.
  EXPECT_FALSE(s.review_state || s.author || s.updated_at);
  EXPECT_TRUE(gitea::pr_status(pr, CiStatus::Passed, "def").is_stale);
  // No CI status from the caller becomes NoCi, while an Error is passed through, so a failed
  // lookup stays distinguishable from a commit without CI.
  EXPECT_EQ(gitea::pr_status(pr, std::nullopt, "abc").ci_status, CiStatus::NoCi);
  EXPECT_EQ(gitea::pr_status(pr, CiStatus::Error, "abc").ci_status, CiStatus::Error);

  // An explicit mergeable:false outranks a passed CI status. The same answer also covers zero
  // comments, which leave the count unset, and a head without a sha, which is not stale.
  auto conflicting = read<GiteaPr>(R"({"mergeable":false,"html_url":"u","head":{},"comments":0})");
  EXPECT_EQ(gitea::pr_status(conflicting, CiStatus::Passed, "abc").ci_status, CiStatus::Conflicts);
  EXPECT_FALSE(gitea::pr_status(conflicting, CiStatus::Passed, "abc").comment_count);
  EXPECT_FALSE(gitea::pr_status(conflicting, CiStatus::Passed, "abc").is_stale);  // no head.sha
  // mergeable:true adds nothing: the caller's Failed comes out unchanged.
  auto mergeable = read<GiteaPr>(R"({"mergeable":true,"html_url":"u","head":{}})");
  EXPECT_EQ(gitea::pr_status(mergeable, CiStatus::Failed, "abc").ci_status, CiStatus::Failed);
}

TEST(AzureStatus, PullRequestAndRunStatus) {
  // The project and the repository have a space in their names so that the links below show the
  // percent-encoding.
  AzureRepoContext ctx{"dev.azure.com", "org", "My Project", "my repo", "https://dev.azure.com/org"};
  // The prefix leaves the outer object open, so the appended text must begin with a comma or be
  // empty.
  auto pr = [&](const std::string& rest) {
    return read<AzPrListEntry>(R"({"pullRequestId":17,"repository":{"name":"my repo","project":{"name":"My Project"}})" +
                               rest + "}");
  };
  // The merge status is all the CI word a pull request gives here: "conflicts" and "queued" count,
  // "succeeded" is no CI result and gives NoCi, and "Queued" is unknown because of its case. A
  // missing, null or empty source commit makes the status stale, the reverse of GitHub, where a
  // missing head does not.
  struct PrCase {
    std::string rest;
    CiStatus ci;
    bool stale;
  } prs[] = {
      {R"(,"mergeStatus":"succeeded","lastMergeSourceCommit":{"commitId":"abc"})", CiStatus::NoCi, false},
      {R"(,"mergeStatus":"conflicts","lastMergeSourceCommit":{"commitId":"def"})", CiStatus::Conflicts, true},
      {R"(,"mergeStatus":"queued")", CiStatus::Running, true},
      {R"(,"mergeStatus":"Queued","lastMergeSourceCommit":null)", CiStatus::NoCi, true},
      {R"(,"lastMergeSourceCommit":{})", CiStatus::NoCi, true},
  };
  for (const auto& c : prs) {
    PrStatus s = azure::pr_status(pr(c.rest), ctx, "abc");
    EXPECT_EQ(s.ci_status, c.ci) << c.rest;
    EXPECT_EQ(s.is_stale, c.stale) << c.rest;
  }
  PrStatus s = azure::pr_status(pr(R"(,"title":"T","description":"D")"), ctx, "abc");
  EXPECT_EQ(s.source, CiSource::PullRequest);
  EXPECT_EQ(s.number, (PrRef{17, '#'}));
  // The link is put together from the context and the pull request's id, and each space becomes
  // %20 in its path segment.
  EXPECT_EQ(s.url, "https://dev.azure.com/org/My%20Project/_git/my%20repo/pullrequest/17");
  EXPECT_EQ(s.title, "T");
  EXPECT_EQ(s.body, "D");

  auto run = [&](const std::string& text) { return azure::run_status(read<AzPipelineRun>(text), ctx, "abc"); };
  // The status is looked at before the result: "notStarted" with the result "failed" is still
  // Running. A result counts once the status is "completed", and then "partiallySucceeded" and
  // "canceled" are failures. "Completed" is not recognised, so its "succeeded" is ignored and the
  // run gives NoCi.
  struct RunCase {
    std::string run;
    CiStatus ci;
  } runs[] = {
      {R"({"id":1,"status":"inProgress"})", CiStatus::Running},
      {R"({"id":1,"status":"notStarted","result":"failed"})", CiStatus::Running},
      {R"({"id":1,"status":"cancelling"})", CiStatus::Running},
      {R"({"id":1,"status":"postponed"})", CiStatus::Running},
      {R"({"id":1,"status":"completed","result":"succeeded"})", CiStatus::Passed},
      {R"({"id":1,"status":"completed","result":"failed"})", CiStatus::Failed},
      {R"({"id":1,"status":"completed","result":"canceled"})", CiStatus::Failed},
      {R"({"id":1,"status":"completed","result":"partiallySucceeded"})", CiStatus::Failed},
      {R"({"id":1,"status":"completed"})", CiStatus::NoCi},
      {R"({"id":1,"status":"completed","result":"skipped"})", CiStatus::NoCi},
      {R"({"id":1,"status":"Completed","result":"succeeded"})", CiStatus::NoCi},
      {R"({"id":1})", CiStatus::NoCi},
  };
  for (const auto& c : runs) EXPECT_EQ(run(c.run).ci_status, c.ci) << c.run;
  PrStatus r = run(R"({"id":77,"status":"completed","result":"succeeded","sourceVersion":"abc"})");
  // A run belongs to a branch and not to a pull request, so the source is Branch and there is no
  // number to show.
  EXPECT_EQ(r.source, CiSource::Branch);
  EXPECT_FALSE(r.is_stale);
  EXPECT_FALSE(r.number);
  EXPECT_EQ(r.url, "https://dev.azure.com/org/My%20Project/_build/results?buildId=77");
  // As with Azure pull requests, a missing commit counts as stale just like a different one.
  EXPECT_TRUE(run(R"({"id":77,"sourceVersion":"def"})").is_stale);
  EXPECT_TRUE(run(R"({"id":77})").is_stale);
}

// Builds a status for the cell tests. It always has the number #3035 and no url, so a test that
// wants a link, another number or none must set that itself.
PrStatus status(CiStatus ci, std::optional<ReviewState> review = std::nullopt, bool stale = false) {
  PrStatus s;
  s.ci_status = ci;
  s.review_state = review;
  s.is_stale = stale;
  s.number = PrRef{3035, '#'};
  return s;
}

TEST(CiCell, TextByWidth) {
  using layout::HyperlinkMode;
  // Strips the escape sequences so that this test is about the text that fits the width; colours
  // have their own test below.
  auto text = [](const PrStatus& s, size_t width) {
    return styling::ansi::strip(format_pr_sigil_number(s, false, width, HyperlinkMode::None));
  };
  PrStatus s = status(CiStatus::Passed);
  // "#3035" takes five columns. At width 4 it is not cut to "#303", which would read as another
  // number, but falls back to the bare "#". At width 0 even that does not fit.
  EXPECT_EQ(text(s, 5), "#3035");
  EXPECT_EQ(text(s, 4), "#");
  EXPECT_EQ(text(s, 0), "");
  // Number 0 is a number like any other: "!0" is shown in two columns, not treated as missing.
  s.number = PrRef{0, '!'};
  EXPECT_EQ(text(s, 2), "!0");
  EXPECT_EQ(text(s, 1), "#");  // the bare fallback is "#" on every forge
  // An error shows the warning sign although this status has a number.
  EXPECT_EQ(text(status(CiStatus::Error), 99), "⚠");
  // A branch status has no number, so the bare "#" is shown however wide the cell is.
  PrStatus branch;
  branch.ci_status = CiStatus::Failed;
  EXPECT_EQ(text(branch, 99), "#");
}

TEST(CiCell, ColoursLinksAndDimming) {
  using layout::HyperlinkMode;
  // Standard terminal codes: 31 to 36 set the foreground colour, 90 is bright black, 2 is dim and
  // 0 resets everything.
  const std::string red = "\x1b[31m", green = "\x1b[32m", yellow = "\x1b[33m", blue = "\x1b[34m",
                    magenta = "\x1b[35m", cyan = "\x1b[36m", gray = "\x1b[90m", dim = "\x1b[2m", reset = "\x1b[0m";
  auto cell = [](const PrStatus& s, bool outdated = false) {
    return format_pr_sigil_number(s, outdated, 99, HyperlinkMode::None);
  };
  // Conflicts and Failed keep their colour whatever the review state in these rows.
  // ChangesRequested turns Running magenta, and Pending turns NoCi cyan. Draft or stale puts dim
  // in front of the colour. An outdated cell drops the colour and keeps dim alone, once, even for
  // a stale draft.
  struct Case {
    PrStatus status;
    bool outdated;
    std::string expected;
  } cases[] = {
      {status(CiStatus::Passed), false, green + "#3035" + reset},
      {status(CiStatus::Running), false, blue + "#3035" + reset},
      {status(CiStatus::Failed), false, red + "#3035" + reset},
      {status(CiStatus::Conflicts, ReviewState::ChangesRequested), false, yellow + "#3035" + reset},
      {status(CiStatus::NoCi), false, gray + "#3035" + reset},
      {status(CiStatus::Error), false, yellow + "⚠" + reset},
      {status(CiStatus::Running, ReviewState::ChangesRequested), false, magenta + "#3035" + reset},
      {status(CiStatus::Failed, ReviewState::Pending), false, red + "#3035" + reset},
      {status(CiStatus::NoCi, ReviewState::Pending), false, cyan + "#3035" + reset},
      {status(CiStatus::Passed, ReviewState::Approved), false, green + "#3035" + reset},
      {status(CiStatus::Passed, ReviewState::Draft), false, dim + green + "#3035" + reset},
      {status(CiStatus::Failed, std::nullopt, true), false, dim + red + "#3035" + reset},
      {status(CiStatus::Error), true, dim + "⚠" + reset},
      {status(CiStatus::Passed, ReviewState::Draft, true), true, dim + "#3035" + reset},
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.status, c.outdated), c.expected) << c.expected;

  PrStatus linked = status(CiStatus::Passed);
  linked.url = "https://github.com/o/r/pull/3035";
  // The link nests inside the colour: underline on, the OSC 8 opener with the url, the text, an
  // empty OSC 8 that closes the link, underline off. The colour's reset comes last.
  const std::string link = "\x1b[4m\x1b]8;;https://github.com/o/r/pull/3035\x1b\\#3035\x1b]8;;\x1b\\\x1b[24m";
  EXPECT_EQ(format_pr_sigil_number(linked, false, 99, HyperlinkMode::Terminal), green + link + reset);
  // The other modes write neither the link nor its underline, even though the status has a url.
  for (auto mode : {HyperlinkMode::None, HyperlinkMode::Picker})
    EXPECT_EQ(format_pr_sigil_number(linked, false, 99, mode), green + "#3035" + reset);
  // Terminal mode without a url must give the plain cell, not a link to nowhere.
  EXPECT_EQ(format_pr_sigil_number(status(CiStatus::Passed), false, 99, HyperlinkMode::Terminal),
            green + "#3035" + reset);

  // A forge's url cannot end the link and start its own.
  linked.url = "https://x/\x1b]8;;https://evil\x1b\\\x9c\xc2\x9b";
  // The url holds ESC, the byte 9C and the two-byte character C2 9B, each of which a terminal may
  // take as a control. They come out as %1B, %9C and %C2%9B, while printable characters such as
  // ']' and the backslash stay, so the one link opened is also the one closed.
  const std::string hostile = format_pr_sigil_number(linked, false, 99, HyperlinkMode::Terminal);
  EXPECT_EQ(hostile, green + "\x1b[4m\x1b]8;;https://x/%1B]8;;https://evil%1B\\%9C%C2%9B\x1b\\#3035\x1b]8;;\x1b\\\x1b[24m" +
                         reset);
}

TEST(CiDisplay, WordsEntriesAndSchemas) {
  // There are two vocabularies: the display says "no-ci", the cache stores "no-c-i". The other
  // statuses use one word in both, which the loop below holds in place.
  EXPECT_EQ(display_word(CiStatus::NoCi), "no-ci");
  EXPECT_EQ(cache::ci_status_word(CiStatus::NoCi), "no-c-i");
  for (auto s : {CiStatus::Passed, CiStatus::Running, CiStatus::Failed, CiStatus::Conflicts, CiStatus::Error})
    EXPECT_EQ(display_word(s), cache::ci_status_word(s));

  // The entry is built as status, time of the check, head and branch.
  cache::CachedCiStatus entry{status(CiStatus::NoCi), 1700000000, "abc", "feature"};
  EXPECT_EQ(ci_cache_entry_json("feature", entry).dump(),
            R"({"branch":"feature","status":"no-ci","checked_at":1700000000,"head":"abc"})");
  // An entry may hold no status at all. The listing then writes "status":null instead of dropping
  // the key, so a consumer finds the same keys in both cases.
  entry.status.reset();
  EXPECT_EQ(ci_cache_entry_json("feature", entry).dump(),
            R"({"branch":"feature","status":null,"checked_at":1700000000,"head":"abc"})");

  // The schema is compared as text, so key order and wording count as well. The raw strings use
  // the delimiter j because the text contains )" itself, which would end a plain raw string early.
  EXPECT_EQ(ci_source_schema().dump(),
            R"j({"oneOf":[{"type":"string","const":"pr","description":"Pull request or merge request"},)j"
            R"j({"type":"string","const":"branch","description":"Branch workflow/pipeline (no PR/MR)"}],)j"
            R"j("description":"Source of CI status (PR/MR vs branch workflow)\n\nSerialized to JSON as \"pr\" or )j"
            R"j(\"branch\" for programmatic consumers."})j");
  // The states without a description share one enum, and pending has a branch of its own because
  // it carries a description.
  EXPECT_EQ(review_state_schema().dump(),
            R"j({"oneOf":[{"type":"string","enum":["approved","changes_requested","draft"]},)j"
            R"j({"type":"string","const":"pending","description":"Review is required before merge (e.g. branch )j"
            R"j(protection) but not given yet"}],"description":"Review state of a PR/MR.\n\nThe vocabulary matches )j"
            R"j(Claude Code's statusline `pr.review_state` field so\nthe two surfaces never disagree on names. A PR )j"
            R"j(with no review signal at all\n(e.g. GitHub's `reviewDecision` is empty on repos without )j"
            R"j(required\nreviewers and no reviews) carries `None` on [`PrStatus`], not `Pending`,\nso unreviewed )j"
            R"j(branches keep their plain CI colors."})j");
}

TEST(CiRecordsInTheCache, WordsAndAbsentFields) {
  // Everything but the CI status is left at its default, so the expected text below also pins the
  // default source, "branch".
  PrStatus bare;
  bare.ci_status = CiStatus::NoCi;
  // A status is stored inside its CI entry.
  auto stored = [](const PrStatus& s) { return cache::encode(cache::CachedCiStatus{s, 0, "h", "b"}).dump(); };
  // Optional fields that are unset are left out of the record altogether, unlike the null status
  // in the state listing.
  EXPECT_EQ(stored(bare),
            R"({"status":{"ci_status":"no-c-i","source":"branch","is_stale":false},"checked_at":0,"head":"h","branch":"b"})");
  // The reader takes "pull-request" as a second spelling, but the writer gives "pr", so a record
  // read with the long word is stored with the short one.
  auto read_back = json::read_document<PrStatus>(R"({"ci_status":"no-c-i","source":"pull-request","is_stale":false})");
  ASSERT_TRUE(read_back);
  EXPECT_EQ(read_back->source, CiSource::PullRequest);
  EXPECT_EQ(stored(*read_back),
            R"({"status":{"ci_status":"no-c-i","source":"pr","is_stale":false},"checked_at":0,"head":"h","branch":"b"})");
  // The cache reader does not accept the display word: "no-ci" is an error whose message lists the
  // six stored words.
  auto no_ci = json::read_document<PrStatus>(R"({"ci_status":"no-ci","source":"pr","is_stale":false})");
  ASSERT_FALSE(no_ci);
  EXPECT_EQ(no_ci.error().full_message(),
            "unknown variant `no-ci`, expected one of `passed`, `running`, `failed`, `conflicts`, `no-c-i`, `error`");
  // The second spelling has a hyphen; with an underscore it is unknown. The message names the
  // written forms "pr" and "branch" and not the accepted alias.
  auto source = json::read_document<PrStatus>(R"({"ci_status":"passed","source":"pull_request","is_stale":false})");
  ASSERT_FALSE(source);
  EXPECT_EQ(source.error().full_message(), "unknown variant `pull_request`, expected `pr` or `branch`");
  // The CI status is required, so leaving it out is an error, whereas the optional fields absent
  // above are no problem.
  EXPECT_EQ(json::read_document<PrStatus>(R"({"source":"pr","is_stale":false})").error().full_message(),
            "missing field `ci_status`");
}

}  // namespace
}  // namespace qv::commands::listing::ci_status
