// `qv switch --prs`: the open pull or merge requests of the forge beside the list's rows,
// through fake `gh` and `glab`. Headless runs show what the forge tabs fetched (the log of a
// request, the comments of a request and of a list row with one), their cache files, and
// the warnings a failed listing leaves; a tmux run selects a request's row.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <regex>

#include <nlohmann/json.hpp>

#include "path/path.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = qvtest::fs;

// The listing's complete command line. One test also compares it as a whole string with the
// recorded calls, so a changed field or field order must be changed here too.
const std::string kGhListing =
    "gh pr list --state open --limit 50 --json "
    "number,title,headRefName,headRefOid,author,isDraft,url,body,statusCheckRollup,reviewDecision,mergeStateStatus,"
    "updatedAt";
const std::string kGlabListing = "glab mr list --per-page 50 --output json";
// The fields of the list's own lookup for one branch. They include `comments`, which is why that
// lookup can fill the comments tab without a further query.
const std::string kCiFields =
    "number,title,body,author,comments,headRefOid,mergeStateStatus,statusCheckRollup,url,headRepositoryOwner,"
    "reviewDecision,isDraft,updatedAt";

// Removes colour and style sequences only. Another kind of escape, such as a cursor movement,
// stays in the text and makes an exact comparison fail.
std::string strip_sgr(const std::string& text) {
  static const std::regex sgr("\x1b\\[[0-9;]*m");
  return std::regex_replace(text, sgr, "");
}

// The repository has two worktrees, so the list has two rows before a request adds its own. A test
// sets the origin URL, which selects the forge, registers the fake tool's replies, runs the picker
// through dry_run(), and then reads `rows`, the returned entries and calls().
class PickerPrs : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::fix_shell_facts(sb);
    sb.set_env("NO_COLOR", "1");
    // This is 2023-11-14T22:13:20Z. The ages expected in the comments tab are counted from it, so
    // the dates in the replies must be chosen around it.
    sb.set_env("QUORVEL_TEST_EPOCH", "1700000000");
    // Resolved first because `feature` is built from it and its text becomes part of a row id: a
    // path through a symbolic link could differ from the one git reports.
    repo = fs::canonical(sb.make_repo());
    feature = repo.parent_path() / "repo.feature-auth";
    sb.git({"worktree", "add", "-q", "-b", "feature/auth", feature.string()}, repo);
    forge.emplace(sb);
    // The fakes come first, so they hide an installed gh or glab. A test that replaces `forge`
    // does not set PATH again and so relies on bin() staying the same directory.
    sb.set_env("PATH", forge->bin().string() + ":" + sb.env()["PATH"]);
  }
  // git ends its output with a line break, which is cut here because the id is placed inside JSON
  // strings and git arguments.
  std::string head_of(const fs::path& dir) {
    std::string h = sb.git({"rev-parse", "HEAD"}, dir);
    return h.substr(0, h.find('\n'));
  }
  // A headless run: its preview entries as "<row_id> <mode>" → content, styled.
  std::map<std::string, std::string> dry_run(qvtest::RunResult* result = nullptr) {
    // Stays set in the sandbox for later runs, so a test that needs the interactive picker must
    // not call this first.
    sb.set_env("QUORVEL_PICKER_DRY_RUN", "1");
    auto run = sb.qv({"switch", "--prs"}, repo, "");
    // ASSERT_* needs a function returning void, so a failed run goes on to the parsing, which
    // throws if the output is not JSON.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::map<std::string, std::string> entries;
    auto doc = nlohmann::ordered_json::parse(run.out);
    rows.clear();
    for (const auto& r : doc["rows"]) rows.push_back(r.get<std::string>());
    // The key joins row id and mode, for example "pr:9 8". In these tests mode 4 is the log, 7 the
    // pr tab and 8 the comments. A repeated pair would keep only its last content.
    for (const auto& e : doc["entries"])
      entries[e["row_id"].get<std::string>() + " " + std::to_string(e["mode"].get<int>())] =
          e["content"].get<std::string>();
    if (result) *result = run;
    return entries;
  }
  // The calls since the last take, sorted so that a comparison does not depend on the order in
  // which the picker started its jobs.
  std::vector<std::string> calls() {
    auto c = forge->take();
    std::sort(c.begin(), c.end());
    return c;
  }
  // The version is the request's `updatedAt`, so an updated request gets a new file name. The name
  // is built with qv's own sanitizing function: this checks where the file is, not how characters
  // are replaced.
  fs::path comments_file(int number, const std::string& version) {
    return repo / ".git/qv/cache/picker-preview" /
           ("comments-" + std::to_string(number) + "-" + qv::path::sanitize_for_filename(version) + ".json");
  }

  qvtest::Sandbox sb;
  fs::path repo, feature;
  // Optional because it needs the sandbox's set-up first, and so that a test can put a fresh one
  // in its place.
  std::optional<qvtest::FakeForge> forge;
  std::vector<std::string> rows;  // of the last headless run: the list's, then the requests'
};

TEST_F(PickerPrs, GitHubRequestsGetTheirLogAndCommentsAheadAndCommentsAreCachedPerVersion) {
  sb.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"}, repo);
  std::string local_tip = head_of(repo);
  forge->reply("gh --version", "gh version 2.0.0\n");
  auto listing = [&](const std::string& updated) {
    // Each request takes another path: #7 belongs to an existing worktree, #9 has no head id and
    // so needs its commits fetched, #12 points at a commit already in the repository. Only #9
    // carries an `updatedAt`, which the parameter varies.
    return R"([{"number":7,"title":"Auth","headRefName":"feature/auth","headRefOid":"abc"},)"
           R"({"number":9,"title":"From a fork","headRefName":"fork-fix","headRefOid":"","author":{"login":"eve"},)"
           R"("url":"https://github.com/acme/widgets/pull/9","updatedAt":")" + updated + R"("},)"
           R"({"number":12,"headRefName":"local-tip","headRefOid":")" + local_tip + R"("}])";
  };
  forge->reply(kGhListing, listing("2024-01-01T00:00:00Z"));
  forge->reply("gh pr view 9 --json commits",
               R"({"commits":[{"oid":"0123456789abcdef","messageHeadline":"Fix the parser"},)"
               R"({"oid":"fedcba9876543210","messageHeadline":"And its tests"}]})");
  // The first comment is 13 minutes and 20 seconds older than the fixed time, hence "13m". The
  // second has an empty login, a blank body and an unreadable date, and is shown as @unknown, "(no
  // body)" and no age.
  forge->reply("gh pr view 9 --json comments",
               R"({"comments":[{"author":{"login":"bob"},"body":"Looks **good**","createdAt":"2023-11-14T22:00:00Z"},)"
               R"({"author":{"login":""},"body":"  \n ","createdAt":"yesterday"}]})");
  forge->reply("gh pr view 12 --json comments", R"({"comments":[]})");
  auto entries = dry_run();

  // #7's branch is the worktree's: no row, no jobs. #9 is fetched; #12's head is here.
  // The requests' rows follow the list's two, in the forge's order, in the list's columns.
  ASSERT_EQ(rows.size(), 4u) << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[0].find('#'), std::string::npos) << rows[0];
  EXPECT_NE(rows[1].find("feature/auth"), std::string::npos) << rows[1];
  EXPECT_EQ(rows[2].rfind("# fork-fix", 0), 0u) << rows[2];
  EXPECT_NE(rows[2].find("#9"), std::string::npos) << rows[2];
  EXPECT_EQ(rows[3].rfind("# local-tip", 0), 0u) << rows[3];
  EXPECT_NE(rows[3].find("#12"), std::string::npos) << rows[3];
  // Equal offsets mean that the request's branch name starts in the same column as the worktree's.
  EXPECT_EQ(rows[2].find("fork-fix"), rows[1].find("feature/auth")) << "the branch column\n" << rows[1] << "\n" << rows[2];
  EXPECT_EQ(entries.count("pr:7 4") + entries.count("pr:7 8"), 0u);
  // Commit ids are cut to seven characters: 0123456789abcdef becomes 0123456.
  EXPECT_EQ(strip_sgr(entries["pr:9 4"]), "0123456  Fix the parser\nfedcba9  And its tests\n");
  EXPECT_EQ(strip_sgr(entries["pr:9 8"]).rfind("@bob · 13m\n", 0), 0u) << entries["pr:9 8"];
  EXPECT_NE(strip_sgr(entries["pr:9 8"]).find("good"), std::string::npos);
  EXPECT_NE(strip_sgr(entries["pr:9 8"]).find("\n@unknown\n(no body)\n\n"), std::string::npos) << entries["pr:9 8"];
  EXPECT_NE(strip_sgr(entries["pr:12 4"]).find("Initial commit"), std::string::npos) << entries["pr:12 4"];
  EXPECT_EQ(strip_sgr(entries["pr:12 8"]), "○ No comments\n");
  EXPECT_EQ(entries.count("pr:9 7"), 0u);  // the pr tab is rendered by the pane when shown
  // The full list also proves what was not asked: nothing for #7, and no commits for #12, whose
  // log comes from the local repository. As text, "12" sorts before "9".
  EXPECT_EQ(calls(), (std::vector<std::string>{"gh --version", kGhListing, "gh pr view 12 --json comments",
                                               "gh pr view 9 --json comments", "gh pr view 9 --json commits"}));
  ASSERT_TRUE(qvtest::read_file(comments_file(9, "2024-01-01T00:00:00Z")));
  // The cache holds the author as a plain string, not gh's nested object with a `login`.
  EXPECT_NE(qvtest::read_file(comments_file(9, "2024-01-01T00:00:00Z"))->find(R"("author":"bob")"), std::string::npos);

  // The same version comes from the cache; a new one is fetched again.
  auto again = dry_run();
  EXPECT_EQ(again["pr:9 8"], entries["pr:9 8"]);
  // The first run's calls were already taken, so this holds the second run's alone.
  auto c = calls();
  EXPECT_EQ(std::count(c.begin(), c.end(), "gh pr view 9 --json comments"), 0) << c.size();
  forge->clear_replies();
  forge->reply("gh --version", "gh version 2.0.0\n");
  forge->reply(kGhListing, listing("2024-02-01T00:00:00Z"));
  forge->reply("gh pr view 9 --json commits", R"({"commits":[]})");
  // Output, error text and exit code: the query for the new version fails.
  forge->reply("gh pr view 9 --json comments", "", "HTTP 502", 1);
  auto changed = dry_run();
  EXPECT_EQ(strip_sgr(changed["pr:9 4"]), "○ No commits\n");
  // The older version's cached comments are not shown in place of the failed ones.
  EXPECT_EQ(strip_sgr(changed["pr:9 8"]), "▲ Couldn't load comments — reopen the picker to retry\n");
  // #12 has no `updatedAt` to key a cache file on, and its reply was cleared, so its earlier "No
  // comments" does not come back.
  EXPECT_EQ(strip_sgr(changed["pr:12 8"]), "▲ Couldn't load comments — reopen the picker to retry\n");
}

TEST_F(PickerPrs, AListRowWithAPullRequestGetsItsComments) {
  sb.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"}, repo);
  std::string head = head_of(feature);
  // Together with the two settings below, this makes the branch look pushed and tracked without
  // contacting a remote, so the list has a branch to look up at the forge.
  sb.git({"update-ref", "refs/remotes/origin/feature/auth", head}, repo);
  sb.git({"config", "branch.feature/auth.remote", "origin"}, repo);
  sb.git({"config", "branch.feature/auth.merge", "refs/heads/feature/auth"}, repo);
  forge->reply("gh --version", "gh version 2.0.0\n");
  // The head id equals the branch's own commit. The comment is dated two hours after the fixed
  // time, which is shown as "future" and not as a negative age.
  forge->reply("gh pr list --head feature/auth --state open --limit 20 --json " + kCiFields,
               R"([{"number":7,"title":"Auth","headRefOid":")" + head +
                   R"(","url":"https://github.com/acme/widgets/pull/7","updatedAt":"2024-03-01T00:00:00Z",)"
                   R"("comments":[{"author":{"login":"carol"},"body":"Ship it","createdAt":"2023-11-15T00:13:20Z"}]}])");
  forge->reply(kGhListing, "[]");
  qvtest::RunResult run;
  auto entries = dry_run(&run);
  // The list's lookup cached the thread: the comments tab reads it, no second query.
  std::string key = "worktree:" + feature.string() + " 8";
  EXPECT_EQ(strip_sgr(entries[key]).rfind("@carol · future\n", 0), 0u) << entries[key];
  EXPECT_NE(entries[key].find("Ship it"), std::string::npos);
  auto c = calls();
  EXPECT_EQ(std::count_if(c.begin(), c.end(), [](const std::string& l) { return l.rfind("gh pr view", 0) == 0; }), 0);
  // The empty listing is still reported, although the list's row has a request of its own.
  EXPECT_NE(run.err.find("No open PRs found"), std::string::npos) << run.err;
}

TEST_F(PickerPrs, AFailedListingLeavesOneWarningAndNoRows) {
  struct Case {
    std::string name;
    std::string remote;  // empty: none
    std::function<void(qvtest::FakeForge&)> arrange;
    // Searched for as a part of the error output. The parse cases end at the colon because the
    // parser's own wording follows.
    std::string warning;
  };
  const Case cases[] = {
      {"no remote", "", [](qvtest::FakeForge&) {}, "▲ --prs could not determine the forge from the remote URL"},
      {"gitea", "https://gitea.example.com/acme/widgets.git", [](qvtest::FakeForge&) {},
       "▲ --prs supports GitHub and GitLab; this repository's forge is gitea"},
      {"no gh", "https://github.com/acme/widgets.git", [](qvtest::FakeForge& f) { f.remove("gh"); },
       "▲ gh CLI not found; install gh to browse PRs with --prs"},
      {"no glab", "https://gitlab.com/acme/widgets.git", [](qvtest::FakeForge& f) { f.remove("glab"); },
       "▲ glab CLI not found; install glab to browse MRs with --prs"},
      // The tool's own words are escaped: they never drive the terminal.
      {"gh fails", "https://github.com/acme/widgets.git",
       [](qvtest::FakeForge& f) {
         f.reply("gh --version", "gh 2\n");
         // The blank first line and the indent are dropped from the quoted message, so "HTTP 401"
         // directly follows "failed: ".
         f.reply(kGhListing, "", "\n  HTTP 401 \x1b]0;owned\x07 bad token\n", 1);
       },
       "▲ gh pr list failed: HTTP 401 \\u{1b}]0;owned\\u{7} bad token"},
      {"gh prints junk", "https://github.com/acme/widgets.git",
       [](qvtest::FakeForge& f) {
         f.reply("gh --version", "gh 2\n");
         // Valid JSON without a branch or head id. A missing title alone is no failure here: #12
         // in the GitHub test has none and still gets its row.
         f.reply(kGhListing, R"([{"number":1}])");
       },
       "▲ Failed to parse gh pr list JSON: "},
      {"glab title missing", "https://gitlab.com/acme/widgets.git",
       [](qvtest::FakeForge& f) {
         f.reply("glab --version", "glab 1\n");
         f.reply(kGlabListing, R"([{"iid":3}])");
       },
       "▲ Failed to parse glab mr list JSON: "},
      {"nothing open", "https://gitlab.com/acme/widgets.git",
       [](qvtest::FakeForge& f) {
         f.reply("glab --version", "glab 1\n");
         f.reply(kGlabListing, "[]");
       },
       "▲ No open MRs found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses run() and ignores the result, because on the first pass, and after the case without a
    // remote, there is no origin to remove.
    sb.run({"git", "remote", "remove", "origin"}, repo);
    if (!c.remote.empty()) sb.git({"remote", "add", "origin", c.remote}, repo);
    forge.emplace(sb);  // every tool back, no replies
    forge->clear_replies();
    c.arrange(*forge);
    qvtest::RunResult run;
    auto entries = dry_run(&run);
    EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << run.err;
    // A failed listing costs only the requests' rows: the two worktrees are still listed and the
    // run still exits with 0.
    EXPECT_EQ(rows.size(), 2u) << "the list's rows alone\n" << ::testing::PrintToString(rows);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& e) { return e.first.rfind("pr:", 0) == 0 || e.first.rfind("mr:", 0) == 0; }),
              0);
  }
}

TEST_F(PickerPrs, GitLabRequestsAreFetchedWithoutACache) {
  sb.git({"remote", "add", "origin", "https://gitlab.com/acme/widgets.git"}, repo);
  forge->reply("glab --version", "glab 1.0\n");
  // The empty `sha` leaves no commit to look up locally, so the log has to come from the commits
  // query below.
  forge->reply(kGlabListing, R"([{"iid":4,"title":"Draft work","source_branch":"mr-branch","sha":"","draft":true,)"
                             R"("web_url":"https://gitlab.com/acme/widgets/-/merge_requests/4"}])");
  forge->reply("glab api --paginate projects/:fullpath/merge_requests/4/commits",
               R"([{"id":"abcdef1234567890","title":"Start"}])");
  // The system note is left out of the tab. The other is 19.5 seconds older than the fixed time,
  // hence "now", and its date has a fraction and a numeric offset, which must both be understood.
  forge->reply("glab api --paginate projects/:fullpath/merge_requests/4/notes?sort=asc",
               R"([{"body":"pushed 1 commit","author":{"username":"bot"},"created_at":"2023-11-14T00:00:00Z","system":true},)"
               R"({"body":"Why?","author":{"username":"dan"},"created_at":"2023-11-14T22:13:00.5+00:00"}])");
  auto entries = dry_run();
  ASSERT_EQ(rows.size(), 3u) << ::testing::PrintToString(rows);
  EXPECT_EQ(rows[2].rfind("# mr-branch", 0), 0u) << rows[2];
  EXPECT_NE(rows[2].find("!4"), std::string::npos) << rows[2];
  EXPECT_EQ(strip_sgr(entries["mr:4 4"]), "abcdef1  Start\n");
  EXPECT_EQ(strip_sgr(entries["mr:4 8"]).rfind("@dan · now\n", 0), 0u) << entries["mr:4 8"];
  EXPECT_EQ(strip_sgr(entries["mr:4 8"]).find("pushed"), std::string::npos);
  // The directory need not exist, and iterating over a missing one throws, so its existence is
  // tested first.
  EXPECT_FALSE(fs::exists(repo / ".git/qv/cache/picker-preview") &&
               std::any_of(fs::directory_iterator(repo / ".git/qv/cache/picker-preview"), fs::directory_iterator(),
                           [](const auto& e) { return e.path().filename().string().rfind("comments-", 0) == 0; }));
}

TEST_F(PickerPrs, EnterOnARequestsRowSwitchesToItsNumber) {
  if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux is not installed";
  sb.git({"remote", "add", "origin", "https://github.com/acme/widgets.git"}, repo);
  forge->reply("gh --version", "gh version 2.0.0\n");
  forge->reply(kGhListing, R"([{"number":9,"title":"Hostile \u001b[2J title","headRefName":"fork-fix","isDraft":true}])");
  forge->reply("gh pr view 9 --json commits", R"({"commits":[]})");
  forge->reply("gh pr view 9 --json comments", R"({"comments":[]})");
  fs::path cd_file = sb.root() / "cd-file";
  qvtest::write_file(cd_file, "");
  sb.set_env("QUORVEL_DIRECTIVE_CD_FILE", cd_file.string());
  qvtest::TmuxSession tmux(sb, {QV_BINARY_PATH, "switch", "--prs"}, repo);
  // The two worktrees and the request. Waiting for the full count keeps the typed filter from
  // running ahead of the listing.
  ASSERT_TRUE(tmux.shows("3/3")) << tmux.screen();
  ASSERT_TRUE(tmux.shows("#9")) << tmux.screen();
  // Only the request's branch matches, so its row is the one that Enter takes.
  tmux.type("fork");
  ASSERT_TRUE(tmux.shows("1/3")) << tmux.screen();
  tmux.keys({"M-7"});  // the pr tab: the heading, with the title's escape shown, not obeyed
  ASSERT_TRUE(tmux.shows("STATE    draft")) << tmux.screen();
  EXPECT_TRUE(tmux.shows("title")) << tmux.screen();
  EXPECT_TRUE(tmux.shows("fork-fix")) << tmux.screen();  // the screen was not cleared
  // Drops the calls made so far, so the check after Enter sees only later ones. The reply for the
  // switch must be registered before the key is sent.
  forge->take();
  forge->reply("gh api repos/acme/widgets/pulls/9", R"({"message":"Not Found","status":"404"})", "Not Found", 1);
  tmux.keys({"Enter"});
  // The switch asks the forge for pr:9; its answer ends it with an error after the picker closed.
  EXPECT_NE(tmux.exit_code(), 0) << tmux.screen();
  auto asked = forge->take();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "gh api repos/acme/widgets/pulls/9"), asked.end()) << tmux.screen();
  // The terminal's settings must be the same as before the picker, even when the switch ends in an
  // error.
  EXPECT_EQ(qvtest::read_file(tmux.stty_before()), qvtest::read_file(tmux.stty_after()));
}

}  // namespace
