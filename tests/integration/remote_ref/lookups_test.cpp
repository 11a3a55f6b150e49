// The forge lookups against fake `gh`, `glab`, `tea` and `az` on PATH and a real repository
// whose remotes name the forge hosts.

#include <gtest/gtest.h>

#include <csignal>

#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "remote_ref/azure.hpp"
#include "remote_ref/gitea.hpp"
#include "remote_ref/github.hpp"
#include "remote_ref/gitlab.hpp"
#include "remote_ref/remote_ref.hpp"
#include "git/repository/repository.hpp"
#include "path/canonical.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"

namespace fs = std::filesystem;
using namespace qv::git;
using namespace qv::remote_ref;

namespace {

// A GitHub pull-request reply; `head_repo` and `base_repo` are JSON values.
std::string gh_pr(const std::string& head_repo = R"({"name":"app","owner":{"login":"team"}})",
                  const std::string& base_repo = R"({"name":"app","owner":{"login":"team"}})",
                  const std::string& extra = R"("draft":true,)") {
  // Both repository arguments are spliced in as raw JSON, so passing "null" gives a null
  // repository rather than a string. The extra text lands between two fields and must be empty or
  // end in a comma. The trailing "extra" array is a field the lookup has no use for, and the
  // successful tests show that such fields are skipped.
  return R"({"title":"Fix it","user":{"login":"alice"},"state":"open",)" + extra + R"("head":{"ref":"fix/it","repo":)" +
         head_repo + R"(},"base":{"ref":"main","repo":)" + base_repo +
         R"(},"html_url":"https://github.com/team/app/pull/7","extra":[1,{"x":null}]})";
}

// Gives each test its own sandbox, fake tools and repository. A test registers replies under the
// exact command line it expects, runs a lookup, then compares what take() returns with the
// commands that should have run. take() hands over only the calls since the previous take(), so a
// test with several lookups calls it in between to start a fresh count.
class ForgeLookup : public ::testing::Test {
 protected:
  // The order matters: the fake tools are built from the sandbox, so it is entered first, and the
  // repository is made inside it last.
  void SetUp() override {
    sb.enter();
    forge.emplace(sb);
    repo_dir = sb.make_repo();
  }
  // Runs real git in the repository, so the URL is stored and later read back just as a user's
  // remote would be.
  void add_remote(const std::string& name, const std::string& url) { sb.git({"remote", "add", name, url}, repo_dir); }
  // Opens the repository again at each call, so a lookup sees the remotes and config files as the
  // test has left them, not as they were when an earlier object was made.
  Repository repo() { return *Repository::at(repo_dir); }
  // The fake tools record the directory they ran in. The canonical form is needed here for the
  // strings to compare equal if the sandbox path goes through a symbolic link.
  std::string root() { return qv::path::canonicalize(repo_dir)->string(); }
  // Finds the CLI error inside an error chain. The returned reference points into the error passed
  // in, so that error must outlive it: tests either keep the result in a variable or use the
  // reference within the same full expression.
  static const GitError::CliApiError& cli_error(const qv::Error& e) {
    const auto* g = e.find<GitError>();
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so cannot
    // be used in a function that returns one.
    EXPECT_TRUE(g && g->as<GitError::CliApiError>()) << e.full_message();
    // Stands in when the error is of another kind. The test has already been marked as failed
    // above, and the caller can go on comparing fields without a null dereference.
    static const GitError::CliApiError none{};
    return g && g->as<GitError::CliApiError>() ? *g->as<GitError::CliApiError>() : none;
  }

  // Declared before the fake forge, so it is destroyed after it: members are torn down in reverse
  // order and the forge was built from this sandbox.
  qvtest::Sandbox sb;
  // Optional because it can only be built in SetUp, once the sandbox has been entered.
  std::optional<qvtest::FakeForge> forge;
  fs::path repo_dir;
};

// ---- GitHub ----

TEST_F(ForgeLookup, GitHubSameRepositoryPullRequest) {
  add_remote("origin", "git@github.com:team/app.git");
  // The trailing newline must be trimmed before the answer becomes part of the API path, or the
  // next command would not match its registered reply.
  forge->reply("gh repo set-default --view", "team/app\n");
  forge->reply("gh api repos/team/app/pulls/7", gh_pr());
  auto info = github::fetch_pr(7, repo(), std::nullopt);
  ASSERT_TRUE(info) << info.error().full_message();
  // The whole list is compared, so an additional call such as a login probe would fail the test.
  // With no reference host there is nothing to probe.
  EXPECT_EQ(forge->take(), (std::vector<std::string>{"gh repo set-default --view", "gh api repos/team/app/pulls/7"}));
  // Both runs in the worktree root with prompts off.
  EXPECT_EQ(forge->take_env(), (std::vector<std::string>{"gh " + root() + " 1", "gh " + root() + " 1"}));
  // The order is host, then head owner and repository, then base owner and repository. Head and
  // base are the same here, which is why the request is not cross-repository and has no fork push
  // URL.
  EXPECT_EQ(info->platform_data, PlatformData(platform::GitHub{"github.com", "team", "app", "team", "app"}));
  EXPECT_EQ(info->title, "Fix it");
  EXPECT_EQ(info->author, "alice");
  EXPECT_EQ(info->state, "open");
  EXPECT_EQ(info->source_branch, "fix/it");
  EXPECT_EQ(info->url, "https://github.com/team/app/pull/7");
  EXPECT_EQ(info->number, 7u);
  EXPECT_TRUE(info->is_draft);
  EXPECT_FALSE(info->is_cross_repo);
  EXPECT_EQ(info->fork_push_url, std::nullopt);
}

// Follows the fallback path end to end: unusable default repository, host from the remote, login
// probe, API call on that host, then the protocol question that shapes the fork's push URL.
TEST_F(ForgeLookup, GitHubForkOnEnterpriseHostWithSshProtocol) {
  // set-default prints nothing useful: the GitHub remote decides, and its host is probed.
  add_remote("origin", "https://github.acme.example/Team/App.git");
  // The command succeeds but its output is not in owner/name form, so it must not be taken for a
  // repository.
  forge->reply("gh repo set-default --view", "no slash here\n");
  // A token for the host is what allows --hostname to be added to the API call below.
  forge->reply("gh auth token --hostname github.acme.example", "gho_SECRET\n");
  std::string pr =
      gh_pr(R"({"name":"widgets","owner":{"login":"alice"}})", R"({"name":"App","owner":{"login":"Team"}})", "");
  pr.replace(pr.find("https://github.com"), 18, "https://github.acme.example");
  forge->reply("gh api repos/Team/App/pulls/7 --hostname github.acme.example", pr);
  forge->reply("gh config get git_protocol --host github.acme.example", "ssh\n");
  auto info = github::fetch_pr(7, repo(), std::nullopt);
  ASSERT_TRUE(info) << info.error().full_message();
  // Four calls: the default repository, the login probe, the API request and the git protocol.
  EXPECT_EQ(forge->take().size(), 4u);
  EXPECT_TRUE(info->is_cross_repo);
  // The reply was built with an empty extra argument and has no draft field at all. A missing
  // field means false, while an explicit null is a parse error, as the reply variants show.
  EXPECT_FALSE(info->is_draft);
  // The path comes from the head repository, alice/widgets, whose name differs from the base's
  // App. A URL built from the base name would be caught here.
  EXPECT_EQ(info->fork_push_url, "git@github.acme.example:alice/widgets.git");
  EXPECT_EQ(std::get<platform::GitHub>(info->platform_data).host, "github.acme.example");
}

TEST_F(ForgeLookup, GitHubHostChoice) {
  add_remote("origin", "git@github.com:team/app.git");
  forge->reply("gh repo set-default --view", "team/app");
  // The arguments after the command are standard output, standard error and exit status. Status 1
  // with no token means no login on that host.
  forge->reply("gh auth token --hostname ghe.example", "", "no login", 1);
  forge->reply("gh api repos/team/app/pulls/7", gh_pr());
  // A reference host without a login is not passed; the default host is never probed.
  ASSERT_TRUE(github::fetch_pr(7, repo(), "ghe.example"));
  EXPECT_EQ(forge->take(), (std::vector<std::string>{"gh repo set-default --view",
                                                     "gh auth token --hostname ghe.example",
                                                     "gh api repos/team/app/pulls/7"}));
  // The default host is recognised whatever its case, so only the repository question and the API
  // call run, with neither a probe nor a --hostname option.
  ASSERT_TRUE(github::fetch_pr(7, repo(), "GitHub.com"));
  EXPECT_EQ(forge->take().size(), 2u);
  EXPECT_EQ(github::api_hostname(std::nullopt), std::nullopt);
  forge->reply("gh auth token --hostname ghe2.example", "tok");
  // With a token present the probe succeeds and the host is returned for use as --hostname.
  EXPECT_EQ(github::api_hostname("ghe2.example"), "ghe2.example");
  EXPECT_TRUE(github::auth_token("ghe2.example"));
  EXPECT_FALSE(github::auth_token("ghe.example"));
}

TEST_F(ForgeLookup, GitHubConfiguredHostnameIsPassedAsWritten) {
  add_remote("origin", "git@github.com:team/app.git");
  // The project's own configuration file names the host, and it wins over the reference host given
  // to the lookup below.
  qvtest::write_file(repo_dir / ".config" / "qv.toml", "[forge]\nhostname = \"github.com\"\n");
  forge->reply("gh repo set-default --view", "team/app");
  forge->reply("gh api repos/team/app/pulls/7 --hostname github.com", gh_pr());
  // Even the default host, and without a login probe.
  ASSERT_TRUE(github::fetch_pr(7, repo(), "ghe.example"));
  // No "gh auth token" call appears, neither for the configured host nor for ghe.example.
  EXPECT_EQ(forge->take(), (std::vector<std::string>{"gh repo set-default --view",
                                                     "gh api repos/team/app/pulls/7 --hostname github.com"}));
}

TEST_F(ForgeLookup, GitHubFailedApiCalls) {
  add_remote("origin", "git@github.com:team/app.git");
  // A failing set-default is not an error in itself. The repository is then taken from the GitHub
  // remote, and the message below says so with "(github remote)".
  forge->reply("gh repo set-default --view", "", "not set", 1);
  // The tool exits with 1 yet still prints GitHub's error body on standard output. The string
  // status "404" in that body turns the general failure into "not found".
  forge->reply("gh api repos/team/app/pulls/7", R"({"message":"Not Found","status":"404"})", "gh: Not Found (HTTP 404)\n",
               1);
  forge->reply("gh api repos/team/app/pulls/8", R"({"status":404})", "", 1);
  forge->reply("gh api repos/team/app/pulls/9", "", "  \n", 1);
  auto nf = github::fetch_pr(7, repo(), std::nullopt);
  ASSERT_FALSE(nf);
  const auto& e = cli_error(nf.error());
  EXPECT_EQ(e.ref_type, RefType::Pr);
  // Names the repository that was asked and how it was chosen, so a user whose request lives
  // elsewhere can see why it was missed.
  EXPECT_EQ(e.message, "PR #7 not found on team/app (github remote)");
  EXPECT_EQ(e.stderr_text, "gh: Not Found (HTTP 404)");
  // The escape sequences switch underlining on and off around the command.
  EXPECT_EQ(e.hint, "To query a different repository, run \x1b[4mgh repo set-default\x1b[24m");
  // A numeric status is not GitHub's error body.
  auto other = github::fetch_pr(8, repo(), std::nullopt);
  EXPECT_EQ(cli_error(other.error()).message, "gh api failed for PR #8");
  // Standard error was empty, so the text from standard output is reported in its place.
  EXPECT_EQ(cli_error(other.error()).stderr_text, "{\"status\":404}");
  EXPECT_EQ(cli_error(other.error()).hint, std::nullopt);
  // Nothing but blanks on standard error and nothing on standard output leaves an empty text. The
  // temporary result lives until the end of this statement, so the reference from cli_error stays
  // valid while it is compared.
  EXPECT_EQ(cli_error(github::fetch_pr(9, repo(), std::nullopt).error()).stderr_text, "");
}

TEST_F(ForgeLookup, GitHubReplyVariants) {
  add_remote("origin", "git@github.com:team/app.git");
  forge->reply("gh repo set-default --view", "team/app");
  // The braces stand for the request number and are filled in by the loop below.
  const std::string parse = "Failed to parse GitHub API response for PR #{}. This may indicate a GitHub API change.";
  // The cases also pin the order of checks. The first reply lacks a title and has null
  // repositories too, yet the missing field is reported, so parsing comes before the repository
  // checks.
  struct Case {
    std::string reply;
    std::string want;  // full message; "{parse}" stands for the parse context
  } cases[] = {
      {R"({"user":{"login":"a"},"state":"open","head":{"ref":"x","repo":null},"base":{"ref":"m","repo":null},"html_url":"https://h/o/r/pull/1"})",
       "{parse}: missing field `title`"},
      {gh_pr(R"({"name":"app","owner":{"login":"team"}})", R"({"name":"app","owner":{"login":"team"}})", R"("draft":null,)"),
       "{parse}: invalid type: null, expected a boolean"},
      {gh_pr(R"({"name":"app","owner":{"login":"team"}})", R"({"name":"app","owner":{"login":"team"}})",
             R"("title":"again",)"),
       "{parse}: duplicate field `title`"},
      {gh_pr() + " {}", "{parse}: "},
      {R"({"title":"t","user":null,"state":"open","head":{"ref":"x"},"base":{"ref":"m"},"html_url":"u"})",
       "{parse}: invalid type: null, expected struct GhUser"},
      {gh_pr().replace(gh_pr().find("fix/it"), 6, ""), "PR #{} has empty branch name; the PR may be in an invalid state"},
      {gh_pr(R"({"name":"app","owner":{"login":"team"}})", "null"),
       "PR base repository is null; this is unexpected and may indicate a GitHub API issue"},
      {gh_pr("null"),
       "PR #{} source repository was deleted. The fork that this PR was opened from no longer exists, so the branch "
       "cannot be checked out."},
      {gh_pr().replace(gh_pr().find("https://"), 8, ""), "Failed to parse host from PR URL: github.com/team/app/pull/7"},
  };
  // Counting starts above the numbers used elsewhere, and each case gets its own, so no case can
  // be answered by the reply registered for another. The first case runs as request 101.
  uint32_t n = 100;
  for (const auto& c : cases) {
    ++n;
    forge->reply("gh api repos/team/app/pulls/" + std::to_string(n), c.reply);
    auto r = github::fetch_pr(n, repo(), std::nullopt);
    ASSERT_FALSE(r) << c.reply;
    std::string want = c.want;
    // "{parse}" is 7 characters long. It has to be expanded before the number is filled in, since
    // the text it expands to contains "{}" itself.
    if (want.starts_with("{parse}")) want.replace(0, 7, parse);
    // Replaces every "{}" and ends because a number never brings in new braces. For the first case
    // the result begins "Failed to parse GitHub API response for PR #101."
    for (size_t at; (at = want.find("{}")) != std::string::npos;) want.replace(at, 2, std::to_string(n));
    // The case with text after the JSON value fixes only the start of the message; what the parser
    // says about the leftover text is left open. The other cases must match in full.
    if (c.want == "{parse}: ")
      EXPECT_EQ(r.error().full_message().substr(0, want.size()), want) << c.reply;
    else
      EXPECT_EQ(r.error().full_message(), want) << c.reply;
  }
}

TEST_F(ForgeLookup, ToolNotInstalledOrNotStartable) {
  add_remote("origin", "git@github.com:team/app.git");
  // Without gh the set-default question fails too, but that only leads to the remote. The missing
  // tool is reported when the API call needs it.
  forge->remove("gh");
  auto missing = github::fetch_pr(7, repo(), std::nullopt);
  ASSERT_FALSE(missing);
  // Comparing the whole chain shows that the message stands alone, with no lower-level cause
  // beneath it.
  EXPECT_EQ(missing.error().chain(), (std::vector<std::string>{"GitHub CLI (gh) not installed; install from https://cli.github.com"}));
  // Without a GitHub remote the repository choice fails first.
  sb.git({"remote", "remove", "origin"}, repo_dir);
  // gh is still missing at this point, so the order is fixed: choosing the repository needs a
  // remote before the API call gets a chance to report the tool.
  EXPECT_EQ(github::fetch_pr(7, repo(), std::nullopt).error().full_message(), "No GitHub remote configured");

  add_remote("origin", "https://gitlab.example/g/app.git");
  // The tool is present but cannot be started, which must be told apart from a tool that is
  // absent.
  forge->make_unstartable("glab");
  auto denied = gitlab::fetch_mr(3, repo());
  ASSERT_FALSE(denied);
  auto chain = denied.error().chain();
  // The outer context and at least one cause below it. Checked with ASSERT because the lines below
  // index the chain.
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0], "Failed to run glab api");
  // rfind with position 0 is a prefix test; the system's reason follows and is not compared.
  EXPECT_EQ(chain[1].rfind("Failed to execute glab", 0), 0u) << chain[1];
  // A tool that is there but whose interpreter is missing is not "not installed" either.
  qvtest::write_file(forge->bin() / "tea", "#!/nonexistent/interpreter\n");
  // The execute bit is needed for the start to get as far as the interpreter. A missing
  // interpreter gives the same ENOENT as a missing program, so that code alone cannot decide
  // between the two.
  fs::permissions(forge->bin() / "tea", fs::perms::owner_all);
  add_remote("gitea", "https://gitea.example/o/r.git");
  auto broken = gitea::fetch_pr(3, repo());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().chain()[0], "Failed to run tea api");
}

// Separates an empty answer from no answer: a successful run that prints only blanks gives an
// empty string, while a failing run or a missing tool gives nullopt.
TEST_F(ForgeLookup, CliConfigGet) {
  forge->reply("gh config get git_protocol --host h", "ssh\n");
  forge->reply("glab config get git_protocol --host h", "", "", 1);
  forge->reply("gh config get git_protocol --host empty", "  \n");
  EXPECT_EQ(cli_config_get("gh", {"git_protocol", "--host", "h"}), "ssh");
  EXPECT_EQ(cli_config_get("gh", {"git_protocol", "--host", "empty"}), "");
  EXPECT_EQ(cli_config_get("glab", {"git_protocol", "--host", "h"}), std::nullopt);
  forge->remove("tea");
  EXPECT_EQ(cli_config_get("tea", {"x"}), std::nullopt);
  // Despite its name the function returns a clone URL: the SSH form when the configured protocol
  // is ssh, otherwise HTTPS. No reply is registered for the host "other", which shows the default.
  EXPECT_EQ(github::git_protocol("h", "o", "r"), "git@h:o/r.git");
  EXPECT_EQ(github::git_protocol("other", "o", "r"), "https://other/o/r.git");
}

// ---- GitLab ----

std::string glab_mr(const std::string& fields) {
  // The comma before the fields is written here, so the argument must hold at least one field and
  // must not end in a comma.
  return R"({"title":"Add","author":{"username":"bob"},"state":"opened",)" + fields + "}";
}
// The URL holds "/-/" twice and the project sits in a subgroup. Splitting at the first separator
// leaves "group/sub/app", which gives owner "group/sub" and name "app"; splitting at the last one
// would drag the request path into the name.
const std::string kMrFields =
    R"("source_branch":"feat","source_project_id":43,"target_project_id":42,"web_url":"https://gitlab.example/group/sub/app/-/merge_requests/7/-/x")";

// No remote is added here. The ":id" in the path is a placeholder that glab resolves from the
// repository it runs in, so running in the worktree root is what picks the project.
TEST_F(ForgeLookup, GitLabMergeRequestAndProjects) {
  forge->reply("glab api projects/:id/merge_requests/7", glab_mr(kMrFields));
  auto info = gitlab::fetch_mr(7, repo());
  ASSERT_TRUE(info) << info.error().full_message();
  EXPECT_EQ(forge->take(), (std::vector<std::string>{"glab api projects/:id/merge_requests/7"}));
  EXPECT_EQ(forge->take_env(), (std::vector<std::string>{"glab " + root() + " 1"}));
  // Source project first, then target. The two ids differ, and that makes the request
  // cross-repository.
  EXPECT_EQ(info->platform_data, PlatformData(platform::GitLab{43, 42, "gitlab.example", "group/sub", "app"}));
  EXPECT_EQ(info->url, "https://gitlab.example/group/sub/app/-/merge_requests/7/-/x");
  EXPECT_TRUE(info->is_cross_repo);
  EXPECT_FALSE(info->is_draft);
  // The reply names the source project only by id, so the push URL is left open here and needs the
  // project lookups that follow.
  EXPECT_EQ(info->fork_push_url, std::nullopt);
  EXPECT_EQ(info->author, "bob");

  // The source project has no SSH URL, so its HTTPS URL is used although the configured protocol
  // is ssh. The target offers both and gives the SSH one.
  forge->reply("glab api projects/43", R"({"ssh_url_to_repo":null,"http_url_to_repo":"https://gitlab.example/bob/app.git"})");
  forge->reply("glab api projects/42", R"({"ssh_url_to_repo":"git@gitlab.example:group/sub/app.git","http_url_to_repo":"h"})");
  forge->reply("glab config get git_protocol --host gitlab.example", "ssh");
  auto urls = fetch_gitlab_project_urls(*info, repo_dir);
  ASSERT_TRUE(urls) << urls.error().full_message();
  EXPECT_EQ(urls->first, "https://gitlab.example/bob/app.git");
  EXPECT_EQ(urls->second, "git@gitlab.example:group/sub/app.git");
  // Two project requests and one question about the protocol, whose answer serves both projects.
  EXPECT_EQ(forge->take().size(), 3u);
  EXPECT_EQ(gitlab::clone_url("gitlab.example", "group/sub", "app"), "git@gitlab.example:group/sub/app.git");
  EXPECT_EQ(gitlab::clone_url("other.example", "group/sub", "app"), "https://other.example/group/sub/app.git");

  // Drops the calls made by the clone URL checks, so the list compared below holds only those of
  // the failing lookup.
  forge->take();
  // A failed source lookup stops before the target.
  forge->reply("glab api projects/44", "{}", "404 Project Not Found", 1);
  // Changes a copy, so only the source id differs from the lookup that succeeded.
  RemoteRefInfo other = *info;
  std::get<platform::GitLab>(other.platform_data).source_project_id = 44;
  auto failed = fetch_gitlab_project_urls(other, repo_dir);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_message(), "Failed to fetch source project 44 for MR !7: glab api failed for source project 44");
  EXPECT_EQ(forge->take(), (std::vector<std::string>{"glab api projects/44"}));
  // The lookup refuses data of another platform with an error instead of assuming that GitLab ids
  // are there.
  other.platform_data = platform::Gitea{};
  EXPECT_EQ(fetch_gitlab_project_urls(other, repo_dir).error().full_message(),
            "fetch_gitlab_project_urls called on non-GitLab ref");
}

TEST_F(ForgeLookup, GitLabReplyVariants) {
  const std::string parse = "Failed to parse GitLab API response for MR !{}. This may indicate a GitLab API change.";
  // Builds a reply with the first match of one text replaced. That text must occur in the fields,
  // since replace throws when find comes back empty-handed. For "43" the first match is the source
  // project id.
  auto with = [&](const std::string& from, const std::string& to) {
    std::string f = kMrFields;
    f.replace(f.find(from), from.size(), to);
    return glab_mr(f);
  };
  // In the last case the project path is just "app", with no group before it. The message there
  // quotes the URL only up to the separator.
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {with("43", "-1"), "{parse}: invalid type: a negative integer, expected u64"},
      {with("43", "43.0"), "{parse}: invalid type: "},
      {with("\"source_branch\":\"feat\",", "\"source_branch\":\"a\",\"source_branch\":\"b\","), "{parse}: duplicate field `source_branch`"},
      {glab_mr(kMrFields + R"(,"draft":null)"), "{parse}: invalid type: null, expected a boolean"},
      {with("\"feat\"", "\"\""), "MR !{} has empty branch name; the MR may be in an invalid state"},
      {with("/-/merge_requests/7/-/x", "/merge_requests/7"),
       "GitLab MR URL missing /-/ separator: https://gitlab.example/group/sub/app/merge_requests/7"},
      {with("https://gitlab.example/group/sub/app", "https://gitlab.example/app"),
       "Failed to parse GitLab project from MR URL: https://gitlab.example/app"},
  };
  uint32_t n = 100;
  for (const auto& c : cases) {
    ++n;
    forge->reply("glab api projects/:id/merge_requests/" + std::to_string(n), c.reply);
    auto r = gitlab::fetch_mr(n, repo());
    ASSERT_FALSE(r) << c.reply;
    std::string want = c.want;
    if (want.starts_with("{parse}")) want.replace(0, 7, parse);
    for (size_t at; (at = want.find("{}")) != std::string::npos;) want.replace(at, 2, std::to_string(n));
    // Only the beginning is compared, because some cases leave the parser's closing words open,
    // such as what it calls the value 43.0.
    EXPECT_EQ(r.error().full_message().substr(0, want.size()), want) << c.reply;
  }
  // A single space is a branch name; a failed run's JSON output is not read.
  forge->reply("glab api projects/:id/merge_requests/1", with("\"feat\"", "\" \""));
  EXPECT_EQ(gitlab::fetch_mr(1, repo())->source_branch, " ");
  // The same body that parses well elsewhere, but with exit status 1: the status decides.
  forge->reply("glab api projects/:id/merge_requests/2", glab_mr(kMrFields), "", 1);
  auto failed = gitlab::fetch_mr(2, repo());
  ASSERT_FALSE(failed);
  const auto& e = cli_error(failed.error());
  EXPECT_EQ(e.ref_type, RefType::Mr);
  EXPECT_EQ(e.message, "glab api failed for MR !2");
}

// A login counts only when the command succeeds and prints more than blanks. Host c prints a token
// but exits with 1, so it does not count.
TEST_F(ForgeLookup, GitLabLoginProbe) {
  forge->reply("glab config get token --host a", "glpat-SECRET\n");
  forge->reply("glab config get token --host b", " \n");
  forge->reply("glab config get token --host c", "tok", "", 1);
  EXPECT_TRUE(gitlab::auth_token("a"));
  EXPECT_FALSE(gitlab::auth_token("b"));
  EXPECT_FALSE(gitlab::auth_token("c"));
  forge->remove("glab");
  // A missing tool reads as no login, not as an error, and the protocol question below falls back
  // to https in the same way.
  EXPECT_FALSE(gitlab::auth_token("a"));
  EXPECT_EQ(gitlab::git_protocol("a"), "https");
}

// ---- Gitea ----

std::string tea_pr(const std::string& head, const std::string& base = R"({"label":"main","repo":{"name":"r","owner":{"login":"o"},"clone_url":"https://gitea.example/o/r.git"}})") {
  // Head and base are raw JSON objects. The default base is o/r, matching the remote the tests
  // add, so a test usually varies only the head.
  return R"({"title":"T","user":{"login":"carol"},"state":"open","head":)" + head + R"(,"base":)" + base +
         R"(,"html_url":"https://gitea.example/o/r/pulls/7"})";
}
// Given to the fake as standard error: the lookup reads the HTTP status from there and the JSON
// body from standard output.
const std::string kTeaOk = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

TEST_F(ForgeLookup, GiteaPullRequests) {
  add_remote("origin", "git@github.com:team/app.git");
  // The first remote points at GitHub, so the lookup has to pass over origin and take o/r from
  // this one.
  add_remote("upstream", "https://gitea.example/o/r.git");
  forge->reply("tea api --include repos/o/r/pulls/7",
               tea_pr(R"({"label":"alice:feature/x","ref":"refs/pull/7/head","repo":{"name":"r","owner":{"login":"alice"},"clone_url":"https://gitea.example/alice/r.git"}})"),
               kTeaOk);
  auto info = gitea::fetch_pr(7, repo());
  ASSERT_TRUE(info) << info.error().full_message();
  EXPECT_EQ(forge->take(), (std::vector<std::string>{"tea api --include repos/o/r/pulls/7"}));
  EXPECT_EQ(forge->take_env(), (std::vector<std::string>{"tea " + root() + " 1"}));
  // The branch comes from the label, after the owner and colon. The ref in this reply is
  // "refs/pull/7/head", which names the request and not a branch in the fork.
  EXPECT_EQ(info->source_branch, "feature/x");
  EXPECT_TRUE(info->is_cross_repo);
  EXPECT_EQ(info->fork_push_url, "https://gitea.example/alice/r.git");
  EXPECT_EQ(info->platform_data,
            PlatformData(platform::Gitea{"alice", "r", "o", "r", "https://gitea.example/o/r.git"}));

  // Most error replies here have exit status 0, so the status line and not the exit code tells an
  // API error from a request. Without such a line even a well-formed body is refused. Where both
  // repositories are missing, the base is reported, so it is checked before the head.
  struct Case {
    std::string out, err;
    int code;
    std::string want;
  } cases[] = {
      {R"({"message":"not found  "})", "HTTP/2 404\n", 0, "Gitea API error 404 for PR #{} on o/r: not found"},
      {R"({"message":" "})", "HTTP/1.1 500 Internal\n", 0,
       "Gitea API error 500 for PR #{} on o/r, but the response carried no message \u2014 Gitea hides 5xx messages from non-admin tokens"},
      {"<html>oops</html>", "HTTP/1.1 502 Bad\n", 0, "Gitea API error 502 for PR #{} on o/r, and the response body is not one Gitea sends"},
      {tea_pr(R"({"label":"x"})"), "no status\n", 0,
       "tea api --include wrote no HTTP status line for PR #{}, so a PR can't be told from an API error"},
      {"", "boom\n", 1, "tea api failed for PR #{}"},
      {tea_pr(R"({"label":"x","repo":null})"), kTeaOk, 0,
       "Gitea PR #{} source repository was deleted. The fork that this PR was opened from no longer exists, so the branch cannot be checked out."},
      {tea_pr(R"({"label":"x"})", R"({"label":"m"})"), kTeaOk, 0,
       "Gitea PR base repository is null; this is unexpected and may indicate a Gitea API issue"},
      {tea_pr(R"({"label":null,"repo":{"name":"r","owner":{"login":"o"},"clone_url":"c"}})"), kTeaOk, 0,
       "Failed to parse Gitea API response for PR #{}. This may indicate a Gitea API change.: invalid type: null, expected a string"},
      {tea_pr(R"({"label":"o:pulls/5","ref":"refs/heads/ ","repo":{"name":"r","owner":{"login":"o"},"clone_url":"c"}})"), kTeaOk, 0,
       "Gitea PR #{} has no usable source branch \u2014 head.label/head.ref carry placeholders, so the PR may be in an invalid state"},
  };
  uint32_t n = 100;
  for (const auto& c : cases) {
    ++n;
    forge->reply("tea api --include repos/o/r/pulls/" + std::to_string(n), c.out, c.err, c.code);
    auto r = gitea::fetch_pr(n, repo());
    ASSERT_FALSE(r) << c.out;
    std::string want = c.want;
    for (size_t at; (at = want.find("{}")) != std::string::npos;) want.replace(at, 2, std::to_string(n));
    // Unlike the GitLab cases the full message must match, including the trimmed server text: "not
    // found  " ends up without its blanks.
    EXPECT_EQ(r.error().full_message(), want) << c.out;
  }
  // Two status lines: the first (a redirect) decides; owners differing in case are one repository.
  forge->reply("tea api --include repos/o/r/pulls/8",
               tea_pr(R"({"ref":"refs/heads/main","repo":{"name":"r","owner":{"login":"O"},"clone_url":"c"}})"),
               "HTTP/1.1 301 Moved\nHTTP/1.1 200 OK\n");
  // The redirect status is not treated as an API error, so the body is still parsed as a request.
  auto same = gitea::fetch_pr(8, repo());
  ASSERT_TRUE(same) << same.error().full_message();
  // This reply has no label, so the branch is taken from the ref with "refs/heads/" removed.
  EXPECT_EQ(same->source_branch, "main");
  EXPECT_FALSE(same->is_cross_repo);
  EXPECT_EQ(same->fork_push_url, std::nullopt);
}

// Each login can match by its SSH host or by the host and port of its URL. Only a tool ended by a
// signal gives an error in this test; the other failures read as no login.
TEST_F(ForgeLookup, GiteaLoginProbe) {
  forge->reply("tea logins list --output json",
               R"([{"url":"tea.example","ssh_host":"x"},{"url":"https://u@Gitea.Example:3000/","ssh_host":"SSH.Gitea.example"}])");
  // Matched through ssh_host, ignoring case, and in the second entry, so the unusable first entry
  // does not end the search.
  EXPECT_TRUE(gitea::logins("ssh.gitea.example").value());
  // The user name and the trailing slash of the URL are ignored, but the port counts: the same
  // host without ":3000" does not match on the next line.
  EXPECT_TRUE(gitea::logins("gitea.example:3000").value());
  EXPECT_FALSE(gitea::logins("gitea.example").value());
  EXPECT_FALSE(gitea::logins("tea.example").value());  // a url without a scheme is passed over
  forge->take();
  qvtest::write_file(forge->bin() / "tea", "#!/bin/bash\nexit 1\n");
  EXPECT_FALSE(gitea::logins("x").value());
  // Valid JSON with exit status 0, but an object where a list is expected.
  qvtest::write_file(forge->bin() / "tea", "#!/bin/bash\necho '{\"url\":\"a\"}'\n");
  EXPECT_FALSE(gitea::logins("x").value());
  // In the script $$ is the shell's own process id, so it ends by SIGTERM and not with an exit
  // status.
  qvtest::write_file(forge->bin() / "tea", "#!/bin/bash\nkill -TERM $$\n");
  // An interruption has to reach the caller together with its signal. Reading it as "no login"
  // would let the program carry on after it was told to stop.
  auto interrupted = gitea::logins("x");
  ASSERT_FALSE(interrupted);
  const auto* app = interrupted.error().find<qv::app_error::AppError>();
  ASSERT_TRUE(app && app->as<qv::app_error::AppError::Interrupted>());
  EXPECT_EQ(app->as<qv::app_error::AppError::Interrupted>()->signal, SIGTERM);
  forge->remove("tea");
  EXPECT_FALSE(gitea::logins("x").value());
}

// ---- Azure DevOps ----

std::string az_pr(const std::string& repository, const std::string& extra = "") {
  // The extra text follows the repository object directly, so it must be empty or start with a
  // comma.
  return R"({"title":"Az","createdBy":{"uniqueName":"dan@example.com"},"status":"active","sourceRefName":"refs/heads/feature/x","repository":)" +
         repository + extra + "}";
}

TEST_F(ForgeLookup, AzurePullRequests) {
  // The organisation in this SSH URL supplies the --org option of the command below.
  add_remote("origin", "git@ssh.dev.azure.com:v3/org/My%20Project/repo");
  const std::string cmd = "az repos pr show --id 7 --output json --org https://dev.azure.com/org";
  forge->reply(cmd, az_pr(R"({"name":"repo","project":{"name":"My Project"},"webUrl":"https://org.visualstudio.com/My%20Project/_git/repo"})",
                          R"(,"isDraft":true,"forkSource":{"repository":{"remoteUrl":"https://f/r","sshUrl":"git@f:r"}})"));
  auto info = azure::fetch_pr(7, repo());
  ASSERT_TRUE(info) << info.error().full_message();
  // A successful run needs one command; the extension check is made only after a failure.
  EXPECT_EQ(forge->take(), (std::vector<std::string>{cmd}));
  // The last recorded value is "true" for az, where the other tools show "1".
  EXPECT_EQ(forge->take_env(), (std::vector<std::string>{"az " + root() + " true"}));
  // Host and organisation follow the webUrl of the reply, not the remote, whose host is
  // dev.azure.com. The project name is in plain form, without the %20 seen in the URLs.
  EXPECT_EQ(info->platform_data,
            PlatformData(platform::Azure{"org.visualstudio.com", "org", "My Project", "repo"}));
  // The repository's webUrl with "/pullrequest/" and the number added; its encoding is kept.
  EXPECT_EQ(info->url, "https://org.visualstudio.com/My%20Project/_git/repo/pullrequest/7");
  EXPECT_EQ(info->source_branch, "feature/x");
  // The fork offers an HTTPS and an SSH address, and the SSH one is expected here.
  EXPECT_EQ(info->fork_push_url, "git@f:r");
  EXPECT_TRUE(info->is_cross_repo);
  EXPECT_TRUE(info->is_draft);

  // Without webUrl the local remote gives host and organisation; a fork without URLs is still a fork.
  forge->reply("az repos pr show --id 8 --output json --org https://dev.azure.com/org",
               az_pr(R"({"name":"repo","project":{"name":"P"}})", R"(,"forkSource":{"repository":{"remoteUrl":null}})"));
  auto local = azure::fetch_pr(8, repo());
  ASSERT_TRUE(local) << local.error().full_message();
  // The remote's SSH host "ssh.dev.azure.com" becomes the web host "dev.azure.com", and the
  // project name comes from the reply.
  EXPECT_EQ(local->url, "https://dev.azure.com/org/P/_git/repo/pullrequest/8");
  EXPECT_TRUE(local->is_cross_repo);
  EXPECT_EQ(local->fork_push_url, std::nullopt);

  forge->take();
  // This failure alone does not settle the cause. The extension list asked next is empty, and that
  // turns it into advice to install the extension.
  forge->reply("az repos pr show --id 9 --output json --org https://dev.azure.com/org", "", "ERROR: az: 'repos' is not in the 'az' command group.", 1);
  forge->reply("az extension list --output json", "[]");
  EXPECT_EQ(azure::fetch_pr(9, repo()).error().full_message(),
            "azure-devops extension not installed; run az extension add --name azure-devops");
  // The failed request and the extension check.
  EXPECT_EQ(forge->take().size(), 2u);
}

TEST_F(ForgeLookup, AzureFailuresWithoutARemote) {
  const std::string cmd = "az repos pr show --id {} --output json";
  // Fills the number into a copy of the command, so the pattern can be used again. Without an
  // Azure remote no organisation is known, and the command carries no --org.
  auto reply = [&](uint32_t n, const std::string& out, const std::string& err = "", int code = 0) {
    std::string c = cmd;
    c.replace(c.find("{}"), 2, std::to_string(n));
    forge->reply(c, out, err, code);
  };
  // The webUrl is not on an Azure host, so it yields no organisation, and there is no remote to
  // fall back on.
  reply(1, az_pr(R"({"name":"repo","project":{"name":"P"},"webUrl":"https://example.com/x/y"})"));
  EXPECT_EQ(azure::fetch_pr(1, repo()).error().full_message(),
            "Could not determine Azure DevOps org/host for PR #1: response had no web_url and no local Azure remote is configured.");
  reply(2, "", "TF401180: not found", 1);
  // The extension is installed this time, so the failure is reported as it is.
  forge->reply("az extension list --output json", "[{\"name\":\"azure-devops\"}]");
  EXPECT_EQ(cli_error(azure::fetch_pr(2, repo()).error()).message, "az repos pr show failed for PR #2");
  // This reply also lacks a webUrl, yet the null draft flag is what gets reported: parsing comes
  // before the search for an organisation.
  reply(3, az_pr(R"({"name":"repo","project":{"name":"P"}})", R"(,"isDraft":null)"));
  EXPECT_EQ(azure::fetch_pr(3, repo()).error().full_message(),
            "Failed to parse Azure DevOps API response for PR #3. This may indicate an az CLI version issue.: invalid "
            "type: null, expected a boolean");
  std::string empty_branch = az_pr(R"({"name":"repo","project":{"name":"P"}})");
  // 20 is the length of "refs/heads/feature/x". The prefix is left with nothing after it, and the
  // empty name is reported before the missing organisation.
  empty_branch.replace(empty_branch.find("refs/heads/feature/x"), 20, "refs/heads/");
  reply(4, empty_branch);
  EXPECT_EQ(azure::fetch_pr(4, repo()).error().full_message(),
            "Azure DevOps PR #4 has empty branch name; the PR may be in an invalid state");
  // The extension check that itself fails cannot tell: the general failure is reported.
  reply(5, "", "fail", 1);
  forge->remove("az");
  // The tool is gone before the call, so the reply registered for request 5 is never reached.
  EXPECT_EQ(azure::fetch_pr(5, repo()).error().full_message(),
            "Azure CLI (az) not installed; install from https://learn.microsoft.com/cli/azure/install-azure-cli");
  EXPECT_FALSE(azure::account_show());
}

// ---- Dispatch and the remote of a request ----

TEST_F(ForgeLookup, DispatchRefusesAnInvalidSourceBranch) {
  add_remote("origin", "https://gitea.example/o/r.git");
  forge->reply("tea api --include repos/o/r/pulls/7",
               tea_pr(R"({"label":"o:-bad..name","repo":{"name":"r","owner":{"login":"o"},"clone_url":"c"}})"), kTeaOk);
  // The dispatcher checks the branch name after the platform's lookup has returned. The name here
  // breaks git's rules twice, with a leading dash and with "..".
  auto r = fetch_for_forge(qv::forge::Kind::Gitea, RemoteRef{7, RefType::Pr, std::nullopt}, repo());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full_message(), "PR #7 has source branch \"-bad..name\", which is not a valid branch name");
  forge->reply("glab api projects/:id/merge_requests/3", glab_mr(kMrFields));
  // The forge kind passed in selects the tool; the only remote here is a Gitea one and plays no
  // part.
  auto mr = fetch_for_forge(qv::forge::Kind::GitLab, RemoteRef{3, RefType::Mr, std::nullopt}, repo());
  ASSERT_TRUE(mr) << mr.error().full_message();
  EXPECT_EQ(mr->source_branch, "feat");
}

TEST_F(ForgeLookup, RemoteOfALookedUpRequest) {
  // A remote rewritten by insteadOf to a local path still matches by its configured URL;
  // owner and repository compare ignoring case, the host not at all.
  fs::path upstream = sb.root() / "upstream.git";
  sb.git({"init", "--bare", "-q", upstream.string()}, sb.root());
  sb.git({"config", "url." + upstream.string() + ".insteadOf", "https://github.com/Team/"}, repo_dir);
  add_remote("mine", "git@github.com:alice/app.git");
  add_remote("up", "https://github.com/Team/App.git");
  RemoteRefInfo info;
  // The remote "mine" points at the head repository alice/app and must not be chosen: the search
  // is for the base, team/app.
  info.platform_data = platform::GitHub{"ghe.example", "alice", "app", "team", "app"};
  EXPECT_EQ(fetch_remote_ref(repo(), info).value(), "up");

  info.platform_data = platform::GitHub{"github.com", "alice", "app", "other", "app"};
  forge->reply("gh config get git_protocol --host github.com", "ssh\n");
  auto missing = fetch_remote_ref(repo(), info);
  ASSERT_FALSE(missing);
  const auto* g = missing.error().find<GitError>();
  ASSERT_TRUE(g && g->as<GitError::NoRemoteForRepo>());
  // Built for the base repository, other/app, in the SSH form that the configured protocol asks
  // for.
  EXPECT_EQ(g->as<GitError::NoRemoteForRepo>()->suggested_url, "git@github.com:other/app.git");

  info.platform_data = platform::Gitea{"alice", "app", "o", "r", "https://gitea.example/o/r.git"};
  // For Gitea the suggestion is the clone URL stored with the request.
  EXPECT_EQ(fetch_remote_ref(repo(), info).error().find<GitError>()->as<GitError::NoRemoteForRepo>()->suggested_url,
            "https://gitea.example/o/r.git");
  info.platform_data = platform::Azure{"dev.azure.com", "org", "My Project", "repo"};
  auto no_azure = fetch_remote_ref(repo(), info);
  ASSERT_FALSE(no_azure);
  const auto* az = no_azure.error().find<GitError>()->as<GitError::NoRemoteForRepo>();
  ASSERT_TRUE(az);
  EXPECT_EQ(az->owner, "org");
  EXPECT_EQ(az->repo, "repo");
  // The project name is held in plain form, so its space has to be encoded again for the URL.
  EXPECT_EQ(az->suggested_url, "https://dev.azure.com/org/My%20Project/_git/repo");
  // Differs from the request in the case of owner and repository, has a user name before the host
  // and an encoded project. It must still be found.
  add_remote("azure", "https://ORG@dev.azure.com/ORG/My%20Project/_git/Repo");
  EXPECT_EQ(fetch_remote_ref(repo(), info).value(), "azure");
}

}  // namespace
