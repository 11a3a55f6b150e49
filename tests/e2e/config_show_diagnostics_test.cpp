// `qv config show --full`: the DIAGNOSTICS section with fake forge tools, a stub `curl` that
// records its arguments and answers each outcome of the release check, and commit-message
// commands that work and fail; the OTHER section. Nothing reaches the network: every run
// has the stub `curl` first on PATH.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/config_show.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::write_file;

// Runs the full report in a sandbox and compares its DIAGNOSTICS section with exact text. SetUp
// puts the stub curl and the fake forge tools ahead of the sandbox's PATH; a test then sets
// replies, environment or files and calls diagnostics(), which leaves the run in `last` and the
// printed version in `shown`. Expected lines that name the version can therefore be built only
// after that call. The forge table uses a fresh sandbox for each case, while the release and
// commit tables reuse the fixture's and overwrite their input files.
class ConfigShowDiagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    forge.emplace(sb);
    fs::path stubs = sb.root() / "stubs";
    // curl: records one argument per line, answers with the reply files.
    write_file(stubs / "curl", "#!/bin/bash\nprintf '%s\\n' \"$@\" > " + qvtest::sh_quote((stubs / "curl.args").string()) +
                                   "\ncat " + qvtest::sh_quote((stubs / "curl.out").string()) + " 2>/dev/null\nexit $(cat " +
                                   qvtest::sh_quote((stubs / "curl.code").string()) + " 2>/dev/null || echo 7)\n");
    // The lookup through PATH starts only files with an execute bit.
    fs::permissions(stubs / "curl", fs::perms::owner_all);
    // Order matters: the stubs win over the fake tools, and both win over what the sandbox had.
    // The old PATH has to stay at the end because the stub itself calls cat.
    sb.set_env("PATH", stubs.string() + ":" + forge->bin().string() + ":" + sb.env()["PATH"]);
    // Until this line the local variable hides the member of the same name. curl_answers() and
    // curl_args() read the member, so they work only once SetUp is through.
    this->stubs = stubs;
  }
  // The answer stays in place for later runs until the next call replaces both files.
  void curl_answers(const std::string& body, int code = 0) {
    write_file(stubs / "curl.out", body);
    write_file(stubs / "curl.code", std::to_string(code));
  }
  // Empty as long as the stub has not run in this test, which is how tests show that no request
  // was made. Nothing deletes the file between runs.
  std::optional<std::string> curl_args() { return qvtest::read_file(stubs / "curl.args"); }

  // The DIAGNOSTICS section, and the version OTHER shows.
  std::string diagnostics(const fs::path& cwd, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"--full"};
    args.insert(args.end(), extra.begin(), extra.end());
    last = sb.show(args, cwd);
    // EXPECT rather than ASSERT, because ASSERT macros return without a value and do not compile
    // in a function that returns a string.
    EXPECT_EQ(last.exit_code, 0) << last.err;
    // The leading newline ties the heading to the start of a line, so the word OTHER inside some
    // other text does not match.
    auto other = last.out.find("\nOTHER\n○ qv: ");
    EXPECT_NE(other, std::string::npos) << last.out;
    if (other != std::string::npos) {
      // The size is in bytes, not characters: 7 for the heading with its two newlines, 3 for the
      // circle in UTF-8 and 5 for \" qv: \", so the version starts 15 bytes after the match.
      auto start = other + std::string("\nOTHER\n○ qv: ").size();
      // Takes the rest of that line. If the marker is missing, `shown` keeps the value of the run
      // before.
      shown = last.out.substr(start, last.out.find('\n', start) - start);
    }
    return qvtest::section(last.out, "DIAGNOSTICS");
  }
  // Adding a remote only writes git configuration, so the URL need not exist.
  fs::path repo_with_origin(const std::string& url) {
    fs::path repo = sb.make_repo();
    sb.git({"remote", "add", "origin", url}, repo);
    return repo;
  }

  qvtest::ShowSandbox sb;
  // Optional because the fake tools are built from the sandbox in SetUp, after enter(). Declared
  // after `sb`, it is also destroyed before it.
  std::optional<qvtest::FakeForge> forge;
  fs::path stubs;
  qvtest::RunResult last;
  std::string shown;
};

// Expected both outside a repository and for a remote whose host belongs to no known forge.
const std::string kNoForge = "↳ CI status requires GitHub, GitLab, Gitea, or Azure DevOps remote\n";

TEST_F(ConfigShowDiagnostics, OutsideARepository) {
  sb.set_env("QUORVEL_TEST_LATEST_VERSION", "0.0.1");
  // Kept as a statement of its own: the expected text below reads `shown`, which this call sets,
  // and the evaluation order of macro or function arguments would not guarantee that.
  std::string section = diagnostics(sb.root());
  EXPECT_EQ(section, "DIAGNOSTICS\n" + kNoForge + "○ Up to date (" + shown + ")\n○ Commit generation not configured\n");
  // Without a remote there is no forge to ask about, so no fake tool may have been called.
  EXPECT_TRUE(forge->take().empty());
  EXPECT_FALSE(curl_args().has_value());
  // Without --full there is no DIAGNOSTICS section, and OTHER ends the report.
  auto r = sb.show({}, sb.root());
  EXPECT_EQ(qvtest::section(r.out, "DIAGNOSTICS"), "");
  // Adding 1 drops the newline before the heading, so the first of the four lines is OTHER itself,
  // followed by qv, git and the hyperlinks.
  std::string other = r.out.substr(r.out.find("\nOTHER\n") + 1);
  auto lines = qvtest::split_lines(other);
  ASSERT_EQ(lines.size(), 4u) << other;
  // rfind with position 0 is a starts-with test; the git version after it depends on the machine.
  EXPECT_EQ(lines[2].rfind("○ git: ", 0), 0u) << other;
  EXPECT_EQ(lines[3], "○ Hyperlinks: inactive");
}

TEST_F(ConfigShowDiagnostics, ForgeToolAndLogin) {
  struct Case {
    const char* name;
    std::string url;
    std::string project;  // .config/qv.toml
    // Keyed by the whole command line, with output and exit status as the value. The keys are also
    // the list of calls a case permits.
    std::map<std::string, std::pair<std::string, int>> replies;
    std::vector<std::string> removed;  // tools not installed
    std::string lines;                 // the forge lines
  };
  // The host picks the tool, except for tea, where the project file has to name the platform.
  // Success of the token command is not enough: glab exits with 0 but prints blanks, and counts as
  // logged out. The tea login matches despite upper case and a trailing slash. When az is logged
  // out, the failing extension list adds no line.
  const std::vector<Case> cases = {
      {"no remote on a known forge", "https://example.org/o/r.git", "", {}, {}, kNoForge},
      {"gh not installed", "https://github.com/o/r.git", "", {}, {"gh"},
       "○ gh not found (GitHub CI status unavailable)\n"},
      {"gh logged in", "https://github.com/o/r.git", "",
       {{"gh --version", {"gh 2.0", 0}}, {"gh auth token --hostname github.com", {"gho_tok", 0}}}, {},
       "○ gh installed & authenticated\n"},
      {"gh logged out", "https://github.com/o/r.git", "",
       {{"gh --version", {"gh 2.0", 0}}, {"gh auth token --hostname github.com", {"", 1}}}, {},
       "▲ gh installed but not authenticated for github.com\n↳ To authenticate, run gh auth login\n"},
      {"glab with an empty token", "git@gitlab.com:o/r.git", "",
       {{"glab --version", {"", 0}}, {"glab config get token --host gitlab.com", {"  \n", 0}}}, {},
       "▲ glab installed but not authenticated for gitlab.com\n↳ To authenticate, run glab auth login\n"},
      {"glab logged in", "git@gitlab.com:o/r.git", "",
       {{"glab --version", {"", 0}}, {"glab config get token --host gitlab.com", {"glpat-x\n", 0}}}, {},
       "○ glab installed & authenticated\n"},
      {"tea without a login for the host", "https://git.example.org/o/r.git", "[forge]\nplatform = \"gitea\"\n",
       {{"tea --version", {"", 0}},
        {"tea logins list --output json", {"[{\"name\":\"x\",\"url\":\"https://other.example.org\",\"ssh_host\":\"\"}]", 0}}},
       {}, "▲ tea installed but not authenticated for git.example.org\n↳ To authenticate, run tea login add\n"},
      {"tea logged in", "https://git.example.org/o/r.git", "[forge]\nplatform = \"gitea\"\n",
       {{"tea --version", {"", 0}},
        {"tea logins list --output json", {"[{\"name\":\"x\",\"url\":\"https://GIT.example.org/\",\"ssh_host\":\"\"}]", 0}}},
       {}, "○ tea installed & authenticated\n"},
      {"az logged in without the extension", "https://dev.azure.com/org/proj/_git/r", "",
       {{"az --version", {"", 0}}, {"az account show", {"{}", 0}}, {"az extension list --output json", {"[]", 0}}}, {},
       "○ az installed & authenticated\n▲ azure-devops extension not installed; run az extension add --name "
       "azure-devops\n"},
      {"az logged out, the extension list failing", "https://dev.azure.com/org/proj/_git/r", "",
       {{"az --version", {"", 0}}, {"az account show", {"", 1}}, {"az extension list --output json", {"", 2}}}, {},
       "▲ az installed but not authenticated\n↳ To authenticate, run az login\n"},
      {"az not installed", "https://dev.azure.com/org/proj/_git/r", "", {}, {"az"},
       "○ az not found (Azure DevOps CI status unavailable)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::ShowSandbox local;
    // The loop puts no stub curl on this PATH, so this value is what keeps the release check from
    // making a request. It also fixes the release line for all cases.
    local.set_env("QUORVEL_TEST_LATEST_VERSION", "error");
    qvtest::FakeForge tools(local);
    local.set_env("PATH", tools.bin().string() + ":" + local.env()["PATH"]);
    for (const auto& [line, reply] : c.replies) tools.reply(line, reply.first, "", reply.second);
    // A case for a tool that is not installed has to take the fake away, since the other cases
    // find theirs without installing it.
    for (const auto& tool : c.removed) tools.remove(tool);
    fs::path repo = local.make_repo();
    local.git({"remote", "add", "origin", c.url}, repo);
    if (!c.project.empty()) write_file(repo / ".config" / "qv.toml", c.project);
    auto r = local.show({"--full"}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(qvtest::section(r.out, "DIAGNOSTICS"),
              "DIAGNOSTICS\n" + c.lines + "↳ Version check unavailable\n○ Commit generation not configured\n");
    // No probe runs beyond those answered.
    for (const auto& call : tools.take()) EXPECT_TRUE(c.replies.count(call)) << call;
  }
}

TEST_F(ConfigShowDiagnostics, TheLoginTokenReachesNoLog) {
  sb.set_env("QUORVEL_TEST_LATEST_VERSION", "error");
  fs::path repo = repo_with_origin("https://github.com/o/r.git");
  forge->reply("gh --version", "gh 2.0");
  forge->reply("gh auth token --hostname github.com", "gho_SECRET_4f2a9\n");
  // No GitLab remote exists in this test; the reply is there so that a token fetched for the wrong
  // host would show up in the search for SECRET.
  forge->reply("glab config get token --host gitlab.com", "glpat_SECRET_77\n");
  auto section = diagnostics(repo, {"-vv"});
  // Shows that the token was really read. Without this the searches below would pass on a run that
  // never saw it.
  EXPECT_NE(section.find("○ gh installed & authenticated\n"), std::string::npos) << section;
  EXPECT_EQ((last.out + last.err).find("SECRET"), std::string::npos);
  size_t logs = 0;
  // Searches each regular file below .git, not just those with a log-like name, since a token
  // could end up elsewhere.
  for (const auto& entry : fs::recursive_directory_iterator(repo / ".git")) {
    if (!entry.is_regular_file()) continue;
    auto text = qvtest::read_file(entry.path()).value_or("");
    if (entry.path().string().find("log") != std::string::npos) ++logs;
    EXPECT_EQ(text.find("gho_SECRET"), std::string::npos) << entry.path();
  }
  EXPECT_GT(logs, 0u);  // -vv wrote its logs
}

TEST_F(ConfigShowDiagnostics, ReleaseCheckThroughCurl) {
  struct Case {
    const char* name;
    std::string body;
    int code;
    std::string line;  // <shown> stands for the shown version
  };
  // A leading v is dropped before comparing. Tags that are not three plain numbers, such as 999.0
  // or 999.0.0-rc1, never count as an update although 999 is larger. Status 22 is what curl
  // returns for an HTTP error under --fail. Valid JSON without a string tag is a failed check, not
  // an old release.
  const std::vector<Case> cases = {
      {"newer release", "{\"tag_name\": \"v999.0.0\", \"name\": \"x\"}", 0,
       "○ Update available: 999.0.0 (current: <shown>)\n"},
      {"older release", "{\"tag_name\": \"v0.0.1\"}", 0, "○ Up to date (<shown>)\n"},
      {"two-part tag", "{\"tag_name\": \"999.0\"}", 0, "○ Up to date (<shown>)\n"},
      {"pre-release tag", "{\"tag_name\": \"999.0.0-rc1\"}", 0, "○ Up to date (<shown>)\n"},
      {"HTTP error", "", 22, "↳ Version check unavailable\n"},
      {"no JSON", "<html>", 0, "↳ Version check unavailable\n"},
      {"an array", "[]", 0, "↳ Version check unavailable\n"},
      {"a number as tag", "{\"tag_name\": 5}", 0, "↳ Version check unavailable\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    curl_answers(c.body, c.code);
    std::string section = diagnostics(sb.root());
    std::string line = c.line;
    // 7 is the length of the placeholder. `shown` is already that of this run because
    // diagnostics() was called above.
    if (auto at = line.find("<shown>"); at != std::string::npos) line.replace(at, 7, shown);
    EXPECT_EQ(section, "DIAGNOSTICS\n" + kNoForge + line + "○ Commit generation not configured\n");
  }
  auto args = curl_args();
  ASSERT_TRUE(args.has_value());
  std::string version = shown.front() == 'v' ? shown.substr(1) : shown;
  // Counting from 0, entry 7 is the user agent. Its text after the slash is copied from the
  // recorded call, so this line fixes all other arguments and their order, and the next check
  // looks at the end of the user agent.
  EXPECT_EQ(*args, "--silent\n--fail\n--connect-timeout\n10\n--max-time\n60\n--header\nUser-Agent: quorvel/" +
                       qvtest::split_lines(*args)[7].substr(std::string("User-Agent: quorvel/").size()) +
                       "\nhttps://api.github.com/repos/quorvel/qv/releases/latest\n");
  EXPECT_NE(qvtest::split_lines(*args)[7].find(" (https://quorvel.dev)"), std::string::npos) << *args;
  // A curl that cannot start is a failed check too.
  fs::permissions(stubs / "curl", fs::perms::owner_read);
  EXPECT_NE(diagnostics(sb.root()).find("↳ Version check unavailable\n"), std::string::npos);
}

TEST_F(ConfigShowDiagnostics, TheTestVariableStandsInForTheRequest) {
  struct Case {
    std::string value;
    std::string line;
  };
  // Unlike a tag from the server, the variable's value is not stripped of a leading v: v999.0.0 is
  // no version and gives no update, while 999.0.0 does.
  for (const auto& c : std::vector<Case>{{"error", "↳ Version check unavailable\n"},
                                         {"999.0.0", "○ Update available: 999.0.0 (current: <shown>)\n"},
                                         {"v999.0.0", "○ Up to date (<shown>)\n"}}) {
    SCOPED_TRACE(c.value);
    sb.set_env("QUORVEL_TEST_LATEST_VERSION", c.value);
    std::string section = diagnostics(sb.root());
    std::string line = c.line;
    if (auto at = line.find("<shown>"); at != std::string::npos) line.replace(at, 7, shown);
    EXPECT_NE(section.find(line), std::string::npos) << section;
    // The record would survive later runs, so a request in an earlier case would be noticed as
    // well.
    EXPECT_FALSE(curl_args().has_value());
  }
}

TEST_F(ConfigShowDiagnostics, CommitGenerationCheck) {
  sb.set_env("QUORVEL_TEST_LATEST_VERSION", "error");
  struct Case {
    const char* name;
    std::string command;
    std::string lines;  // after the release line; "<failed>" checks the red line and the detail
  };
  // The report prints the command as configured, so the backslash and n stay visible in the
  // expected line, while the shell's printf turns them into a line end.
  const std::string working = "cat >/dev/null; printf 'feat: Add the example\\n'";
  const std::string failing = "cat >/dev/null; echo 'model unavailable' >&2; exit 3";
  const std::vector<Case> cases = {
      {"blank command", "   ", "○ Commit generation not configured\n"},
      {"working", working, "○ Commit generation working (" + working + ")\n  feat: Add the example\n"},
      {"failing", failing, "<failed>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string escaped = c.command;
    // Backslashes go first; done after the quotes, this would double the backslashes just put
    // before them. The step of 2 passes over the inserted character and the original one,
    // otherwise the loop would find the same backslash forever.
    for (size_t at = 0; (at = escaped.find('\\', at)) != std::string::npos; at += 2) escaped.insert(at, "\\");
    for (size_t at = 0; (at = escaped.find('"', at)) != std::string::npos; at += 2) escaped.insert(at, "\\");
    write_file(sb.user_config_path(), "[commit.generation]\ncommand = \"" + escaped + "\"\n");
    std::string section = diagnostics(sb.root());
    const std::string release = "↳ Version check unavailable\n";
    std::string after = section.substr(section.find(release) + release.size());
    if (c.lines == "<failed>") {
      // Only the start is fixed, since the detail after it may hold more than the command's
      // stderr.
      EXPECT_EQ(after.find("✗ Commit generation failed (" + failing + ")\n"), 0u) << section;
      EXPECT_NE(after.find("model unavailable"), std::string::npos) << section;
    } else {
      EXPECT_EQ(after, c.lines);
    }
  }
}

TEST_F(ConfigShowDiagnostics, AUserConfigurationThatDoesNotLoadFailsTheFullReport) {
  sb.set_env("QUORVEL_TEST_LATEST_VERSION", "error");
  write_file(sb.user_config_path(), "[list\n");
  // Calls show() directly because diagnostics() expects exit status 0 and an OTHER section.
  // Without --full the same broken file still gives a whole report.
  auto r = sb.show({"--full"}, sb.root());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // The error printer shows the load error's own rendering.
  EXPECT_NE(r.err.find("✗ User config @ ~/.config/quorvel/config.toml failed to parse\n"), std::string::npos) << r.err;
}

}  // namespace
