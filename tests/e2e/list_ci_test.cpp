// `qv list --full` shows the CI status of each branch through fake `gh`, `glab`, `tea` and
// `az`: each forge's lookups with their exact argument vectors and environment, the login
// fallback, the cache file and its lifetime, the CI cell with colour on and off, and the
// number of forge processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cache/kinds.hpp"
#include "path/path.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::read_file;
using qvtest::split_lines;

constexpr const char* kEpoch = "1700000000";
const std::string kGhFields =
    "number,title,body,author,comments,headRefOid,mergeStateStatus,statusCheckRollup,url,headRepositoryOwner,"
    "reviewDecision,isDraft,updatedAt";

class ListCi : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = fs::canonical(sb.make_repo());
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
    sb.set_env("QUORVEL_TEST_EPOCH", kEpoch);
    sb.set_env("COLUMNS", "60");
    sb.set_env("NO_COLOR", "1");
    forge.emplace(sb);
    sb.set_env("PATH", forge->bin().string() + ":" + sb.env()["PATH"]);
    qvtest::write_file(sb.user_config_path(), "[list]\ncolumns = [\"branch\", \"ci\"]\n");
  }

  void origin(const std::string& url) { sb.git({"remote", "add", "origin", url}, repo); }
  std::string head_of(const fs::path& dir) {
    std::string h = sb.git({"rev-parse", "HEAD"}, dir);
    return h.substr(0, h.find('\n'));
  }
  // A worktree `repo.<name>` on a new branch with one commit of its own.
  fs::path worktree(const std::string& name) {
    fs::path dir = sb.root() / ("repo." + name);
    sb.git({"worktree", "add", "-q", "-b", name, dir.string()}, repo);
    sb.commit_file(dir, name + ".txt", name + "\n", "Work on " + name);
    return fs::canonical(dir);
  }
  // The branch as pushed to origin: its remote-tracking ref and its upstream.
  void pushed(const std::string& branch, const std::string& commit) {
    sb.git({"update-ref", "refs/remotes/origin/" + branch, commit}, repo);
    tracks(branch);
  }
  void tracks(const std::string& branch) {
    sb.git({"config", "branch." + branch + ".remote", "origin"}, repo);
    sb.git({"config", "branch." + branch + ".merge", "refs/heads/" + branch}, repo);
  }

  qvtest::RunResult list(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"list", "--full"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = sb.qv(args, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r;
  }
  fs::path cache_file(const std::string& branch) const { return qv::cache::ci_cache_path(repo / ".git", branch); }
  // A fresh start: no cache, no replies, no logs.
  void reset() {
    fs::remove_all(repo / ".git" / "qv" / "cache");
    forge->clear_replies();
    forge->clear_logs();
  }
  // The forge command lines of the last runs, sorted (rows run in parallel).
  std::vector<std::string> calls() {
    auto c = forge->take();
    std::sort(c.begin(), c.end());
    return c;
  }
  std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  }
  // The CI cell of a row: what follows the branch name.
  static std::string cell(const std::string& out, const std::string& branch) {
    for (const auto& line : split_lines(out)) {
      if (line.size() < 2) continue;
      const std::string row = line.substr(2);
      if (row != branch && !row.starts_with(branch + " ")) continue;
      std::string rest = row.substr(branch.size());
      size_t start = rest.find_first_not_of(' ');
      return start == std::string::npos ? "" : rest.substr(start);
    }
    return "(no row " + branch + ")";
  }
  // "tool PWD=<dir> NO_COLOR=1 …" as the forge environment gives it.
  static std::string forge_env(const std::string& tool, const fs::path& dir, const std::string& pager = "unset") {
    return tool + " PWD=" + dir.string() +
           " NO_COLOR=1 CLICOLOR=0 GH_PROMPT_DISABLED=1 CLICOLOR_FORCE=unset GH_FORCE_TTY=unset PAGER=" + pager;
  }

  qvtest::Sandbox sb;
  fs::path repo;
  std::optional<qvtest::FakeForge> forge;
};

// ---- GitHub ----

class ListCiGitHub : public ListCi {
 protected:
  void SetUp() override {
    ListCi::SetUp();
    origin("https://github.com/team/app.git");
    feature = worktree("feature");
    feature_head = head_of(feature);
    pushed("feature", feature_head);
    forge->reply("gh --version", "gh version 2.0.0\n");
  }
  std::string pr_list(const std::string& branch) {
    return "gh pr list --head " + branch + " --state open --limit 20 --json " + kGhFields;
  }
  std::string check_runs(const std::string& commit) {
    return "gh api repos/team/app/commits/" + commit + "/check-runs --jq .check_runs | map({status, conclusion})";
  }
  fs::path feature;
  std::string feature_head;
};

TEST_F(ListCiGitHub, PullRequestOfABranchItsCacheAndItsLifetime) {
  forge->reply(pr_list("feature"),
               R"([{"number":7,"headRepositoryOwner":{"login":"fork"},"url":"https://github.com/fork/app/pull/7"},)"
               R"({"number":12,"title":"Feature","author":{"login":"me"},"comments":[],"headRefOid":")" +
                   feature_head +
                   R"(","mergeStateStatus":"CLEAN","statusCheckRollup":[{"status":"COMPLETED","conclusion":"SUCCESS"}],)"
                   R"("url":"https://github.com/team/app/pull/12","headRepositoryOwner":{"login":"Team"},)"
                   R"("reviewDecision":"","isDraft":false,"updatedAt":"2024-01-01T00:00:00Z"}])");
  // The main branch was never pushed and tracks nothing: no query at all.
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "#12");
  EXPECT_EQ(cell(r.out, "main"), "");
  EXPECT_EQ(calls(), sorted({"gh --version", pr_list("feature")}));
  // One argument per element, no shell; the probe without the forge environment, the
  // lookup in the current worktree's top directory with it.
  EXPECT_EQ(forge->take_argv(),
            (std::vector<std::string>{"gh [--version]", "gh [pr] [list] [--head] [feature] [--state] [open] [--limit] "
                                                        "[20] [--json] [" + kGhFields + "]"}));
  auto env = forge->take_forge_env();
  ASSERT_EQ(env.size(), 2u);
  EXPECT_NE(env[0].find(" CLICOLOR=unset GH_PROMPT_DISABLED=unset "), std::string::npos) << env[0];
  EXPECT_EQ(env[1], forge_env("gh", repo));

  EXPECT_EQ(read_file(cache_file("feature")),
            R"({"status":{"ci_status":"passed","source":"pr","is_stale":false,"url":"https://github.com/team/app/pull/12",)"
            R"("number":{"number":12,"sigil":"#"},"title":"Feature","author":"me","updated_at":"2024-01-01T00:00:00Z"},)"
            R"("checked_at":1700000000,"head":")" + feature_head + R"(","branch":"feature"})");
  EXPECT_EQ(read_file(cache_file("main")),
            R"({"status":null,"checked_at":1700000000,"head":")" + head_of(repo) + R"(","branch":"main"})");
  EXPECT_EQ(read_file(repo / ".git/qv/cache/pr-number/max.json"), R"({"number":12})");
  EXPECT_EQ(read_file(repo / ".git/qv/cache/picker-preview" /
                      ("comments-12-" + qv::path::sanitize_for_filename("2024-01-01T00:00:00Z") + ".json")),
            "[]");

  // Within the lifetime (at least 30 seconds) nothing is asked again, an answer of none
  // included; past it (at most 59) both rows are looked up once more.
  auto warm = list();
  EXPECT_EQ(warm.out, r.out);
  EXPECT_TRUE(calls().empty());
  sb.set_env("QUORVEL_TEST_EPOCH", "1700000029");
  EXPECT_EQ(list().out, r.out);
  EXPECT_TRUE(calls().empty());
  sb.set_env("QUORVEL_TEST_EPOCH", "1700000059");
  EXPECT_EQ(list().out, r.out);
  EXPECT_EQ(calls(), sorted({"gh --version", pr_list("feature")}));
  EXPECT_NE(read_file(cache_file("feature"))->find(R"("checked_at":1700000059,)"), std::string::npos);

  // A moved head is a miss at once.
  sb.commit_file(feature, "more.txt", "more\n", "More");
  list();
  EXPECT_EQ(calls(), sorted({"gh --version", pr_list("feature")}));
}

TEST_F(ListCiGitHub, ColourOfTheCell) {
  forge->reply(pr_list("feature"),
               R"([{"number":12,"headRefOid":"0000","statusCheckRollup":[{"status":"IN_PROGRESS"},{"conclusion":"FAILURE"}],)"
               R"("url":"https://github.com/team/app/pull/12","reviewDecision":"CHANGES_REQUESTED"}])");
  sb.unset_env("NO_COLOR");
  sb.set_env("CLICOLOR_FORCE", "1");
  sb.set_env("GH_FORCE_TTY", "1");
  auto r = list();
  // Running with changes requested is magenta; a head the request does not have dims it.
  // (Off a terminal the cell has no link.)
  EXPECT_NE(r.out.find("\x1b[2m\x1b[35m#12\x1b[0m"), std::string::npos) << r.out;
  // The parent's forcing variables never reach a lookup (the probe runs with them).
  auto env = forge->take_forge_env();
  ASSERT_EQ(env.size(), 2u);
  EXPECT_NE(env[0].find(" CLICOLOR_FORCE=1 GH_FORCE_TTY=1 "), std::string::npos) << env[0];
  EXPECT_EQ(env[1], forge_env("gh", repo));
  // Colour off: the plain text.
  sb.unset_env("CLICOLOR_FORCE");
  sb.set_env("NO_COLOR", "1");
  auto plain = list();
  EXPECT_EQ(cell(plain.out, "feature"), "#12");
  EXPECT_EQ(plain.out.find('\x1b'), std::string::npos);
}

TEST_F(ListCiGitHub, BranchWorkflowsNeverPushedAndRemoteOnlyRows) {
  // `fresh` was never pushed (no origin/fresh, and origin would fetch one): no PR query; it
  // tracks origin/base, which holds its head, so its check runs are asked for. `gone`
  // tracks an origin/gone that does not exist: no upstream, no query at all.
  const std::string main_head = head_of(repo);
  sb.git({"update-ref", "refs/remotes/origin/other", main_head}, repo);
  sb.git({"update-ref", "refs/remotes/origin/base", main_head}, repo);
  fs::path fresh = sb.root() / "repo.fresh";
  sb.git({"worktree", "add", "-q", "-b", "fresh", fresh.string()}, repo);
  sb.git({"config", "branch.fresh.remote", "origin"}, repo);
  sb.git({"config", "branch.fresh.merge", "refs/heads/base"}, repo);
  worktree("gone");
  tracks("gone");
  forge->reply(pr_list("feature"), "[]");
  forge->reply(check_runs(feature_head), R"([{"status":"completed","conclusion":"failure"}])");
  forge->reply(check_runs(main_head), "[]");
  forge->reply(pr_list("other"), "not json");
  auto r = list({"--remotes"});
  EXPECT_EQ(cell(r.out, "feature"), "#");
  EXPECT_EQ(cell(r.out, "fresh"), "");
  EXPECT_EQ(cell(r.out, "gone"), "");
  EXPECT_EQ(cell(r.out, "origin/other"), "");
  EXPECT_EQ(calls(), sorted({"gh --version", pr_list("feature"), check_runs(feature_head), check_runs(main_head),
                             pr_list("other"), check_runs(main_head)}));
  EXPECT_NE(read_file(cache_file("feature"))->find(R"({"status":{"ci_status":"failed","source":"branch","is_stale":false},)"),
            std::string::npos);
  EXPECT_EQ(read_file(cache_file("origin/other")),
            R"({"status":null,"checked_at":1700000000,"head":")" + main_head + R"(","branch":"origin/other"})");
}

TEST_F(ListCiGitHub, FailuresOfGh) {
  forge->reply(pr_list("feature"), "", "rate limited", 1);
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "⚠");  // a GitHub error is always shown
  EXPECT_EQ(calls(), sorted({"gh --version", pr_list("feature")}));

  // Exit code 4 is no status; a later check run without answer is no status either.
  reset();
  forge->reply("gh --version", "gh version 2.0.0\n");
  forge->reply(pr_list("feature"), "", "", 4);
  forge->reply(check_runs(feature_head), "", "", 4);
  auto four = list();
  EXPECT_EQ(cell(four.out, "feature"), "");
  EXPECT_EQ(calls(), sorted({"gh --version", pr_list("feature"), check_runs(feature_head)}));

  // Without gh, nothing runs.
  reset();
  forge->remove("gh");
  auto missing = list();
  EXPECT_EQ(cell(missing.out, "feature"), "");
  EXPECT_TRUE(calls().empty());
}

// The parse error of a reply quotes what it last read: a lone byte of a broken character (a
// C1 control to some terminals) is shown escaped, byte by byte.
TEST_F(ListCiGitHub, AnUnparsableReplyIsLoggedEscaped) {
  forge->reply(pr_list("feature"), std::string("[{\"number\": 1, \"title\": \"red\x9b") + "31m\xe2\x80\"}]");
  auto r = list({"-v"});
  EXPECT_NE(r.err.find("Failed to parse gh pr list JSON for feature: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("red\\x9b"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x9b'), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("\xe2\x80"), std::string::npos) << r.err;
}

// ---- GitLab ----

class ListCiGitLab : public ListCi {
 protected:
  void SetUp() override {
    ListCi::SetUp();
    origin("git@gitlab.com:team/app.git");
    feature = worktree("feature");
    feature_head = head_of(feature);
    pushed("feature", feature_head);
    forge->reply("glab --version", "glab 1.0\n");
  }
  static std::string mr_list(const std::string& branch) {
    return "glab mr list --source-branch " + branch + " --per-page=20 --output json";
  }
  fs::path feature;
  std::string feature_head;
};

TEST_F(ListCiGitLab, MergeRequestOfTheProjectWithItsPipeline) {
  forge->reply("glab repo view --output json", R"({"id":5,"path":"team/app"})");
  forge->reply(mr_list("feature"),
               R"([{"iid":3,"sha":"x","has_conflicts":false,"source_project_id":9},)"
               R"({"iid":7,"sha":")" + feature_head +
                   R"(","has_conflicts":false,"source_project_id":5,"web_url":"https://gitlab.com/team/app/-/merge_requests/7",)"
                   R"("title":"Feature","author":{"username":"me"},"user_notes_count":2,"detailed_merge_status":"not_approved"}])");
  forge->reply("glab mr view 7 --output json", R"({"head_pipeline":{"status":"running"},"pipeline":{"status":"success"}})");
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "!7");
  EXPECT_EQ(calls(), sorted({"glab --version", "glab repo view --output json", mr_list("feature"),
                             "glab mr view 7 --output json"}));
  auto argv = forge->take_argv();
  EXPECT_NE(std::find(argv.begin(), argv.end(),
                      "glab [mr] [list] [--source-branch] [feature] [--per-page=20] [--output] [json]"),
            argv.end());
  auto env = forge->take_forge_env();
  EXPECT_NE(std::find(env.begin(), env.end(), forge_env("glab", repo, "cat")), env.end());  // repo view
  EXPECT_EQ(std::count(env.begin(), env.end(), forge_env("glab", repo)), 2);
  EXPECT_EQ(read_file(cache_file("feature")),
            R"({"status":{"ci_status":"running","source":"pr","is_stale":false,)"
            R"("url":"https://gitlab.com/team/app/-/merge_requests/7","number":{"number":7,"sigil":"!"},)"
            R"("review_state":"pending","title":"Feature","author":"me","comment_count":2},)"
            R"("checked_at":1700000000,"head":")" + feature_head + R"(","branch":"feature"})");
}

TEST_F(ListCiGitLab, ErrorsAreHiddenUntilTheToolIsLoggedIn) {
  // Several rows of one host end in an error: one login probe for all of them, while the
  // slow project lookup makes every row wait for one answer.
  std::vector<std::string> branches;
  for (int i = 0; i < 6; ++i) {
    std::string name = "b" + std::to_string(i);
    fs::path dir = worktree(name);
    pushed(name, head_of(dir));
    forge->reply(mr_list(name), "", "401 Unauthorized", 1);
    branches.push_back(name);
  }
  forge->reply(mr_list("feature"), "", "401 Unauthorized", 1);
  forge->reply("glab repo view --output json", "", "not logged in", 1, "0.5");
  forge->reply("glab config get token --host gitlab.com", "", "", 1, "0.5");
  sb.unset_env("NO_COLOR");
  auto hidden = list();
  for (const auto& b : branches) EXPECT_EQ(cell(hidden.out, b), "") << b;
  auto c = calls();
  EXPECT_EQ(std::count(c.begin(), c.end(), "glab --version"), 1);
  EXPECT_EQ(std::count(c.begin(), c.end(), "glab repo view --output json"), 1);
  EXPECT_EQ(std::count(c.begin(), c.end(), "glab config get token --host gitlab.com"), 1);
  EXPECT_EQ(c.size(), 3u + branches.size() + 1);
  // The two probes run without the forge environment, in the directory qv runs in.
  auto env = forge->take_forge_env();
  EXPECT_EQ(std::count(env.begin(), env.end(),
                       "glab PWD=" + repo.string() +
                           " NO_COLOR=unset CLICOLOR=unset GH_PROMPT_DISABLED=unset CLICOLOR_FORCE=unset "
                           "GH_FORCE_TTY=unset PAGER=unset"),
            2);

  // Logged in, the same error shows.
  reset();
  forge->reply("glab --version", "glab 1.0\n");
  forge->reply("glab repo view --output json", R"({"id":5})");
  for (const auto& b : branches) forge->reply(mr_list(b), "", "", 1);
  forge->reply(mr_list("feature"), "", "", 1);
  forge->reply("glab config get token --host gitlab.com", "glpat-secret\n");
  auto shown = list();
  for (const auto& b : branches) EXPECT_EQ(cell(shown.out, b), "⚠") << b;
  EXPECT_EQ(shown.out.find("glpat"), std::string::npos);
  EXPECT_EQ(shown.err.find("glpat"), std::string::npos);
}

TEST_F(ListCiGitLab, PipelineWhenNoMergeRequest) {
  forge->reply("glab repo view --output json", R"({"id":5})");
  forge->reply(mr_list("feature"), "[]");
  forge->reply("glab ci list --ref feature --per-page 1 --output json",
               R"([{"status":"failed","sha":")" + feature_head + R"(","web_url":"https://gitlab.com/p/1"}])");
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "#");
  EXPECT_EQ(calls(), sorted({"glab --version", "glab repo view --output json", mr_list("feature"),
                             "glab ci list --ref feature --per-page 1 --output json"}));
  EXPECT_NE(read_file(cache_file("feature"))
                ->find(R"({"status":{"ci_status":"failed","source":"branch","is_stale":false,"url":"https://gitlab.com/p/1"},)"),
            std::string::npos);
}

// ---- Gitea ----

class ListCiGitea : public ListCi {
 protected:
  void SetUp() override {
    ListCi::SetUp();
    origin("https://gitea.example.com/team/app.git");
    feature = worktree("feature");
    feature_head = head_of(feature);
    pushed("feature", feature_head);
    forge->reply("tea --version", "tea 0.9\n");
  }
  static constexpr const char* kPulls = "tea api --include repos/team/app/pulls?state=open&limit=20";
  std::string status_of(const std::string& commit) {
    return "tea api --include repos/team/app/commits/" + commit + "/status";
  }
  fs::path feature;
  std::string feature_head;
};

TEST_F(ListCiGitea, PullRequestWithItsCommitStatus) {
  forge->reply(kPulls,
               R"([{"number":4,"html_url":"https://gitea.example.com/team/app/pulls/4","head":{"ref":"feature","sha":"aaaa",)"
               R"("repo":{"owner":{"login":"someone"}}}},{"number":5,"html_url":"https://gitea.example.com/team/app/pulls/5",)"
               R"("head":{"ref":"feature","sha":"bbbb","repo":{"owner":{"login":"TEAM"}}},"comments":3}])",
               "HTTP/1.1 200 OK\r\n");
  forge->reply(status_of("bbbb"), R"({"state":"success","total_count":2})", "HTTP/2 200\n");
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "#5");
  EXPECT_EQ(calls(), sorted({"tea --version", kPulls, status_of("bbbb")}));
  EXPECT_EQ(read_file(cache_file("feature")),
            R"({"status":{"ci_status":"passed","source":"pr","is_stale":true,"url":"https://gitea.example.com/team/app/pulls/5",)"
            R"("number":{"number":5,"sigil":"#"},"comment_count":3},"checked_at":1700000000,"head":")" +
                feature_head + R"(","branch":"feature"})");
}

TEST_F(ListCiGitea, CommitStatusWhenNoRequestMatches) {
  // A head ref that differs only in case is another branch.
  forge->reply(kPulls, R"([{"number":4,"html_url":"u","head":{"ref":"Feature","sha":"aaaa"}}])", "HTTP/1.1 200 OK\n");
  forge->reply(status_of(feature_head), R"({"state":"warning","total_count":1})", "HTTP/1.1 200 OK\n");
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "#");
  EXPECT_EQ(calls(), sorted({"tea --version", kPulls, status_of(feature_head)}));
  auto argv = forge->take_argv();
  EXPECT_NE(std::find(argv.begin(), argv.end(),
                      "tea [api] [--include] [repos/team/app/commits/" + feature_head + "/status]"),
            argv.end());
  EXPECT_NE(read_file(cache_file("feature"))->find(R"({"status":{"ci_status":"failed","source":"branch","is_stale":false},)"),
            std::string::npos);
}

TEST_F(ListCiGitea, HttpErrorsAndTheLoginFallback) {
  // Exit 0 with a 404 status line is the error; tea knows no login for the host: hidden.
  // The error of the request lookup goes to the login fallback, not to the branch lookup.
  forge->reply(kPulls, R"({"message":"not found"})", "HTTP/1.1 404 Not Found\n");
  forge->reply("tea logins list --output json", R"([{"url":"https://other.example","ssh_host":"other.example"}])");
  auto hidden = list();
  EXPECT_EQ(cell(hidden.out, "feature"), "");
  EXPECT_EQ(calls(), sorted({"tea --version", kPulls, "tea logins list --output json"}));

  // A login probe that fails leaves the error visible.
  reset();
  forge->reply("tea --version", "tea 0.9\n");
  forge->reply(kPulls, "[]", "HTTP/1.1 500 Internal Server Error\n");
  forge->reply("tea logins list --output json", "", "broken", 1);
  auto shown = list();
  EXPECT_EQ(cell(shown.out, "feature"), "⚠");
}

// ---- Azure DevOps ----

class ListCiAzure : public ListCi {
 protected:
  void SetUp() override {
    ListCi::SetUp();
    origin("https://dev.azure.com/org/proj/_git/my%20repo");
    feature = worktree("feature");
    feature_head = head_of(feature);
    pushed("feature", feature_head);
    forge->reply("az --version", "azure-cli 2.0\n");
  }
  static constexpr const char* kPrList =
      "az repos pr list --source-branch refs/heads/feature --status active --project proj --repository my repo "
      "--org https://dev.azure.com/org --output json";
  static constexpr const char* kRuns =
      "az pipelines runs list --branch refs/heads/feature --top 1 --project proj --org https://dev.azure.com/org "
      "--output json";
  fs::path feature;
  std::string feature_head;
};

TEST_F(ListCiAzure, PullRequestThenPipelineRun) {
  forge->reply(kPrList, R"([{"pullRequestId":17,"mergeStatus":"conflicts","lastMergeSourceCommit":{"commitId":")" +
                            feature_head + R"("},"repository":{"name":"my repo","project":{"name":"proj"}}}])");
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "#17");
  EXPECT_EQ(calls(), sorted({"az --version", kPrList}));
  auto argv = forge->take_argv();
  EXPECT_NE(std::find(argv.begin(), argv.end(),
                      "az [repos] [pr] [list] [--source-branch] [refs/heads/feature] [--status] [active] [--project] "
                      "[proj] [--repository] [my repo] [--org] [https://dev.azure.com/org] [--output] [json]"),
            argv.end());
  EXPECT_NE(read_file(cache_file("feature"))
                ->find(R"({"status":{"ci_status":"conflicts","source":"pr","is_stale":false,)"
                       R"("url":"https://dev.azure.com/org/proj/_git/my%20repo/pullrequest/17",)"
                       R"("number":{"number":17,"sigil":"#"}},)"),
            std::string::npos);

  reset();
  forge->reply("az --version", "azure-cli 2.0\n");
  forge->reply(kPrList, "[]");
  forge->reply(kRuns, R"([{"id":99,"status":"completed","result":"succeeded","sourceVersion":"other"}])");
  auto run = list();
  EXPECT_EQ(cell(run.out, "feature"), "#");
  EXPECT_EQ(calls(), sorted({"az --version", kPrList, kRuns}));
  EXPECT_NE(read_file(cache_file("feature"))
                ->find(R"({"status":{"ci_status":"passed","source":"branch","is_stale":true,)"
                       R"("url":"https://dev.azure.com/org/proj/_build/results?buildId=99"},)"),
            std::string::npos);
}

TEST_F(ListCiAzure, NotLoggedInHidesTheError) {
  forge->reply(kPrList, "", "Please run 'az login'", 1);
  forge->reply(kRuns, "", "Please run 'az login'", 1);
  forge->reply("az account show", "", "", 1);
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "");
  EXPECT_EQ(calls(), sorted({"az --version", kPrList, "az account show"}));
}

// ---- No forge ----

TEST_F(ListCi, WithoutAForgeTheAnswerNoneIsCached) {
  origin("https://example.com/team/app.git");
  fs::path feature = worktree("feature");
  pushed("feature", head_of(feature));
  auto r = list();
  EXPECT_EQ(cell(r.out, "feature"), "");
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(read_file(cache_file("feature")), R"({"status":null,"checked_at":1700000000,"head":")" + head_of(feature) +
                                                  R"(","branch":"feature"})");
}

}  // namespace
