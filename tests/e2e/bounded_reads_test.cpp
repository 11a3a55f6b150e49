// What another program or a stream brings is read with a cap, and a forge tool with a time
// limit: a `gh` that writes without end or never answers leaves the CI cell "⚠" (the status
// could not be fetched) and names itself; a listing that still times out names the program it
// waited on; the Claude Code record and hook payload on stdin and a trace file are read up to
// 16 MiB (a trace only from a regular file); the CI cache keeps what is shown of a reply.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cache/kinds.hpp"
#include "support/bounded_run.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"
#include "support/sandbox_processes.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;
using qvtest::read_file;
using qvtest::split_lines;

const std::string kGhFields =
    "number,title,body,author,comments,headRefOid,mergeStateStatus,statusCheckRollup,url,headRepositoryOwner,"
    "reviewDecision,isDraft,updatedAt";
constexpr size_t kMiB = 1024 * 1024;

using qvtest::contains;

// A repository on main, no inherited verbosity, no colour.
class Bounded : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = fs::canonical(sb.make_repo());
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
    sb.set_env("NO_COLOR", "1");
  }
  qvtest::Sandbox sb;
  fs::path repo;
};

class BoundedForge : public Bounded {
 protected:
  void SetUp() override {
    Bounded::SetUp();
    sb.set_env("QUORVEL_TEST_EPOCH", "1700000000");
    sb.set_env("COLUMNS", "60");
    forge.emplace(sb);
    sb.set_env("PATH", forge->bin().string() + ":" + sb.env()["PATH"]);
    qvtest::write_file(sb.user_config_path(), "[list]\ncolumns = [\"branch\", \"ci\"]\n");
    sb.git({"remote", "add", "origin", "https://github.com/team/app.git"}, repo);
    fs::path dir = sb.root() / "repo.feature";
    sb.git({"worktree", "add", "-q", "-b", "feature", dir.string()}, repo);
    sb.commit_file(dir, "feature.txt", "feature\n", "Work on feature");
    feature = fs::canonical(dir);
    std::string head = sb.git({"rev-parse", "HEAD"}, feature);
    sb.git({"update-ref", "refs/remotes/origin/feature", head.substr(0, head.find('\n'))}, repo);
    sb.git({"config", "branch.feature.remote", "origin"}, repo);
    sb.git({"config", "branch.feature.merge", "refs/heads/feature"}, repo);
    forge->reply("gh --version", "gh version 2.0.0\n");
  }

  static std::string pr_list() {
    return "gh pr list --head feature --state open --limit 20 --json " + kGhFields;
  }
  qvtest::RunResult list(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"list", "--full"});
    return qvtest::qv_bounded(sb, args, repo);
  }
  // The CI cell of the feature row: what follows the branch name.
  static std::string feature_cell(const std::string& out) {
    for (const auto& line : split_lines(out))
      if (line.size() > 2 && line.substr(2).starts_with("feature")) {
        std::string rest = line.substr(2 + std::string("feature").size());
        size_t start = rest.find_first_not_of(' ');
        return start == std::string::npos ? "" : rest.substr(start);
      }
    return "(no feature row)";
  }
  fs::path cache_file() const { return qv::cache::ci_cache_path(repo / ".git", "feature"); }
  // No forge tool outlives the run, nor what it started: among the processes of this sandbox
  // (another run's go unseen), none is the tool's script, which carries the sandbox's path,
  // nor one of its children, which carry `marker`.
  void expect_no_leftover_tools(const std::string& marker) {
    std::string tools = sb.root().string() + "/fake-forge";
    std::vector<qvtest::SandboxProcess> left;
    for (const auto& p : qvtest::processes_of(sb))
      if (contains(p.command, tools) || contains(p.command, marker)) left.push_back(p);
    EXPECT_EQ(qvtest::describe(left), "");
  }

  fs::path feature;
  std::optional<qvtest::FakeForge> forge;
};

TEST_F(BoundedForge, AToolThatWritesWithoutEndIsStoppedAndTheStatusCouldNotBeFetched) {
  // Each script a child of the tool's own, marked so that a survivor can be found.
  for (const std::string script : {"yes '{\"number\":1},' 6171", "cat /dev/zero - 6171"}) {
    SCOPED_TRACE(script);
    fs::remove_all(repo / ".git" / "qv" / "cache");
    forge->clear_replies();
    forge->reply("gh --version", "gh version 2.0.0\n");
    forge->reply_running(pr_list(), script);
    auto r = list({"-v"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(feature_cell(r.out), "⚠") << r.out;
    EXPECT_TRUE(contains(r.err, "gh pr list failed to execute for branch feature")) << r.err;
    EXPECT_TRUE(contains(r.err, "gh wrote more than 16 MiB of output")) << r.err;
    expect_no_leftover_tools(" 6171");
  }
}

TEST_F(BoundedForge, AToolThatHangsIsEndedAtTheForgeTimeLimit) {
  sb.set_env("QUORVEL_TEST_FORGE_TIMEOUT_MS", "300");
  forge->reply_running(pr_list(), "sleep 6172");
  auto r = list({"-v"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(feature_cell(r.out), "⚠") << r.out;
  EXPECT_TRUE(contains(r.err, "gh pr list failed to execute for branch feature")) << r.err;
  EXPECT_TRUE(contains(r.err, "timed out")) << r.err;
  EXPECT_FALSE(contains(r.err, "likely hung")) << r.err;
  expect_no_leftover_tools("sleep 6172");

  // The status line waits no longer than the tool's own limit either.
  fs::remove_all(repo / ".git" / "qv" / "cache");
  auto line = qvtest::qv_bounded(sb, {"list", "statusline"}, feature);
  EXPECT_EQ(line.exit_code, 0) << line.err;
  expect_no_leftover_tools("sleep 6172");
}

TEST_F(BoundedForge, ATimedOutListingNamesTheProgramItWaitedOn) {
  // The tool's own limit (15 s) is longer than this listing's wait.
  sb.set_env("QUORVEL_TEST_SAFETY_DEADLINE_MS", "1000");
  forge->reply_running(pr_list(), "sleep 6173");
  auto r = list();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "▲ Listing worktrees timed out after 120s")) << r.err;
  EXPECT_TRUE(contains(r.err, "↳ A gh command likely hung; for details, re-run with -v")) << r.err;
  EXPECT_FALSE(contains(r.err, "A git command")) << r.err;
  expect_no_leftover_tools("sleep 6173");
}

TEST_F(BoundedForge, TheCacheKeepsWhatIsShownOfAReply) {
  std::string head = sb.git({"rev-parse", "HEAD"}, feature);
  head = head.substr(0, head.find('\n'));
  const std::string body(3 * kMiB, 'b');
  const std::string title(10 * 1024, 't');
  forge->reply(pr_list(), R"([{"number":12,"title":")" + title + R"(","body":")" + body + R"(","headRefOid":")" +
                              head + R"(","mergeStateStatus":"CLEAN","url":"https://github.com/team/app/pull/12"}])");
  auto r = list();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(feature_cell(r.out), "#12") << r.out;
  auto cached = read_file(cache_file());
  ASSERT_TRUE(cached.has_value());
  EXPECT_LT(cached->size(), 80u * 1024) << "cache entry of " << cached->size() << " bytes";
  EXPECT_TRUE(contains(*cached, R"("title":")" + std::string(4096, 't') + "\"")) << cached->substr(0, 300);
  EXPECT_TRUE(contains(*cached, R"("body":")" + std::string(64 * 1024, 'b') + "\"")) << cached->substr(0, 300);
  // The warm listing reads the same cut entry.
  auto warm = list();
  EXPECT_EQ(warm.out, r.out);
}

class BoundedStreams : public Bounded {
 protected:
  // qv with stdin from `source` (a file or device), under a time limit.
  qvtest::RunResult qv_reading(const std::string& source, const std::vector<std::string>& args) {
    std::string line = "exec timeout -s KILL 60 " + qvtest::sh_quote(QV_BINARY_PATH);
    for (const auto& a : args) line += " " + qvtest::sh_quote(a);
    return sb.run({"bash", "-c", line + " < " + qvtest::sh_quote(source)}, repo);
  }
  fs::path huge_file(const std::string& prefix) {
    fs::path p = sb.root() / "huge.txt";
    qvtest::write_file(p, prefix + std::string(17 * kMiB, ' '));
    return p;
  }
};

TEST_F(BoundedStreams, TheClaudeCodeRecordIsReadUpTo16MiB) {
  // An endless stdin and one past the cap both give no record, silently, and the line of the
  // current directory.
  auto plain = qv_reading("/dev/null", {"list", "statusline", "--format=claude-code"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  fs::path huge = huge_file(R"({"workspace":{"current_dir":"/elsewhere"}})");
  for (const std::string& source : {std::string("/dev/zero"), huge.string()}) {
    SCOPED_TRACE(source);
    auto r = qv_reading(source, {"list", "statusline", "--format=claude-code"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, plain.out);
  }
}

TEST_F(BoundedStreams, AClaudeCodeHookPayloadPast16MiBSaysWhatWasTooLarge) {
  fs::path huge = huge_file(R"({"hook_event_name":"Stop"})");
  for (const std::string& source : {std::string("/dev/zero"), huge.string()}) {
    SCOPED_TRACE(source);
    auto r = qv_reading(source, {"config", "plugins", "claude", "hook"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("✗ Failed to parse Claude Code hook payload\n", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, "larger than 16 MiB")) << r.err;
    auto permission = qv_reading(source, {"config", "plugins", "claude", "approve-enter-worktree"});
    EXPECT_EQ(permission.exit_code, 1);
    EXPECT_EQ(permission.err.rfind("✗ Failed to parse PermissionRequest payload\n", 0), 0u) << permission.err;
    EXPECT_TRUE(contains(permission.err, "larger than 16 MiB")) << permission.err;
  }
}

TEST_F(BoundedStreams, ATraceIsReadOnlyFromARegularFileOfAtMost16MiB) {
  struct Case {
    std::string name;
    fs::path trace;
    std::string reason;
  };
  fs::path dir = sb.root() / "traces";
  fs::create_directories(dir);
  const std::vector<Case> cases = {
      {"device", "/dev/zero", "is not a regular file"},
      {"directory", dir, "Is a directory"},
      {"huge", huge_file("{}\n"), "larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = qvtest::qv_bounded(sb, {"config", "state", "logs", "profile", c.trace.string()}, repo);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("✗ Failed to read trace ", 0), 0u) << r.err;
    EXPECT_TRUE(contains(r.err, c.reason)) << r.err;
    EXPECT_FALSE(contains(r.err, "No trace records")) << r.err;
  }
  // Standard input has the same cap.
  auto piped = qv_reading("/dev/zero", {"config", "state", "logs", "profile", "-"});
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_TRUE(contains(piped.err, "read trace from stdin")) << piped.err;
  EXPECT_TRUE(contains(piped.err, "larger than 16 MiB")) << piped.err;
}

}  // namespace
