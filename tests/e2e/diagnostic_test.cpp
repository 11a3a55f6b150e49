// The diagnostic report a -vv run leaves in the repository's log directory.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

struct DiagnosticSandbox : qvtest::Sandbox {
  fs::path repo = make_repo();
  fs::path bin = root() / "bin";
  fs::path report = repo / ".git" / "qv" / "logs" / "diagnostic.md";
  DiagnosticSandbox() {
    unset_env("QUORVEL_VERBOSE");
    unset_env("QV_LOG");
    set_env("QUORVEL_TEST_EPOCH", "0");
    fs::create_directories(bin);
    set_env("PATH", bin.string() + ":" + env()["PATH"]);
  }
  void fake_gh(int status) {
    qvtest::write_file(bin / "gh", "#!/bin/sh\nexit " + std::to_string(status) + "\n");
    ::chmod((bin / "gh").c_str(), 0755);
  }
  std::string text() { return qvtest::read_file(report).value_or(""); }
};

TEST(DiagnosticReport, ASuccessfulRun) {
  DiagnosticSandbox sb;
  sb.set_env("PAGER", "");
  sb.set_env("TERM", "xterm\x1b[31m");
  sb.git({"config", "core.pager", "less -R"}, sb.repo);
  auto r = sb.qv({"-vv", "list"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string t = sb.text();
  EXPECT_EQ(t.rfind("## Diagnostic Report\n\n**Generated:** 1970-01-01T00:00:00Z\n**Command:** `", 0), 0u) << t;
  EXPECT_NE(t.find(" -vv list`\n**Result:** Command completed successfully\n\n<details"), std::string::npos) << t;
  EXPECT_NE(t.find("<summary>Environment</summary>\n\n```\nqv "), std::string::npos);
  EXPECT_NE(t.find(" (linux "), std::string::npos);
  EXPECT_NE(t.find("\nShell integration: inactive\n"), std::string::npos);
  EXPECT_NE(t.find("```\nPAGER=\nGIT_PAGER=(unset)\nLESS=(unset)\nTERM=xterm\\u{1b}[31m\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\nQUORVEL_MAX_CONCURRENT_COMMANDS=(unset)\ncore.pager=less -R\n```"), std::string::npos) << t;
  EXPECT_NE(t.find("<summary>Worktrees</summary>\n\n```\nworktree "), std::string::npos);
  EXPECT_NE(t.find("<summary>Config</summary>\n\n```\nUser config: "), std::string::npos);
  EXPECT_NE(t.find("(file not found)"), std::string::npos);
  EXPECT_NE(t.find("<summary>Trace log</summary>"), std::string::npos);
  EXPECT_NE(t.find("<summary>Raw subprocess output</summary>\n\nFull captured stdout/stderr is in `"), std::string::npos);
  EXPECT_NE(t.find("<details open>\n<summary>Performance profile</summary>"), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 10), "</details>");
  EXPECT_EQ(t.find("</details>\n<details"), std::string::npos);
  EXPECT_EQ(t.find("</details>\n\n\n"), std::string::npos);
  EXPECT_NE(r.err.find("Diagnostics and performance profile saved @ "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("To report a bug"), std::string::npos) << r.err;
  // The commands the report runs are its own in the logs.
  auto subprocess = qvtest::read_file(sb.repo / ".git" / "qv" / "logs" / "subprocess.log").value_or("");
  EXPECT_NE(subprocess.find("(diagnostic)"), std::string::npos) << subprocess.substr(0, 2000);
}

TEST(DiagnosticReport, AFailedRunAndTheHintWhenGhAnswers) {
  DiagnosticSandbox sb;
  sb.fake_gh(0);
  auto r = sb.qv({"-vv", "switch", "no-such-branch"}, sb.repo);
  EXPECT_NE(r.exit_code, 0);
  std::string t = sb.text();
  EXPECT_NE(t.find("\n**Result:** Command failed: "), std::string::npos) << t.substr(0, 400);
  EXPECT_EQ(t.substr(0, 400).find('\x1b'), std::string::npos);
  EXPECT_NE(r.err.find("To report a bug, open an issue ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("gh gist create --web "), std::string::npos) << r.err;
  sb.fake_gh(1);
  auto quiet = sb.qv({"-vv", "list"}, sb.repo);
  EXPECT_EQ(quiet.err.find("To report a bug"), std::string::npos) << quiet.err;
}

TEST(DiagnosticReport, CredentialsNeverReachTheFile) {
  DiagnosticSandbox sb;
  qvtest::write_file(sb.user_config_path(), "# https://alice:filetoken@example.com/x\n");
  auto r = sb.qv({"-vv", "--config-set", "list.url = \"https://bob:clitoken@example.com/y\"", "list"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string t = sb.text();
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.find("filetoken"), std::string::npos);
  EXPECT_EQ(t.find("clitoken"), std::string::npos);
  EXPECT_NE(t.find("https://***@example.com/y"), std::string::npos) << t.substr(0, 600);
  EXPECT_NE(t.find("https://***@example.com/x"), std::string::npos);
}

TEST(DiagnosticReport, NothingOutsideARepositoryAndAWarningWhenTheFileCannotBeWritten) {
  DiagnosticSandbox sb;
  auto outside = sb.qv({"-vv", "config", "shell", "init", "bash"}, sb.root());
  EXPECT_EQ(outside.err.find("diagnostic"), std::string::npos) << outside.err;
  EXPECT_EQ(outside.err.find("Diagnostics"), std::string::npos) << outside.err;

  fs::create_directories(sb.repo / ".git" / "qv");
  qvtest::write_file(sb.repo / ".git" / "qv" / "logs", "not a directory");
  auto blocked = sb.qv({"-vv", "list"}, sb.repo);
  EXPECT_NE(blocked.err.find("Failed to write diagnostic file"), std::string::npos) << blocked.err;
  EXPECT_EQ(blocked.err.find("Diagnostics and performance profile saved"), std::string::npos);
}

}  // namespace

// Secrets of git's configuration, of commands and of options reach neither the report nor
// any other log of a -vv run.
TEST(DiagnosticReport, NoSecretOfConfigCommandsOrOptionsReachesAnyLog) {
  DiagnosticSandbox sb;
  sb.git({"config", "sendemail.smtppass", "S3CRET"}, sb.repo);
  sb.git({"config", "github.oauthToken", "GITTOKEN1"}, sb.repo);
  qvtest::write_file(sb.user_config_path(),
                     "[commit.generation]\ncommand = \"claude --api-key sk-ant-FILEKEY -p\"\n"
                     "[pre-start]\nenv = \"OPENAI_API_KEY=sk-HOOKKEY echo started\"\n");
  fs::path logs = sb.repo / ".git" / "qv" / "logs";
  auto expect_no_secret_in_logs = [&](const std::string& run) {
    size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(logs)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      std::string text = qvtest::read_file(entry.path()).value_or("");
      for (const char* secret : {"S3CRET", "GITTOKEN1", "sk-ant-FILEKEY", "sk-HOOKKEY", "CLITOKEN", "OPTTOKEN"})
        EXPECT_EQ(text.find(secret), std::string::npos) << run << ": " << secret << " in " << entry.path();
    }
    EXPECT_GE(files, 3u) << run;  // diagnostic.md, trace.log, subprocess.log at least
  };
  auto r = sb.qv({"-vv", "--config-set", "list.url = \"GH_TOKEN=CLITOKEN llm --token=OPTTOKEN\"", "list"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string report = sb.text();
  EXPECT_NE(report.find("GH_TOKEN=*** llm --token=***"), std::string::npos) << report;
  EXPECT_NE(report.find("--api-key *** -p"), std::string::npos) << report;
  EXPECT_NE(report.find("OPENAI_API_KEY=*** echo started"), std::string::npos) << report;
  expect_no_secret_in_logs("list");

  auto hook = sb.qv({"-vv", "hook", "pre-start"}, sb.repo);
  ASSERT_EQ(hook.exit_code, 0) << hook.err;
  EXPECT_NE((hook.out + hook.err).find("started"), std::string::npos) << hook.out << hook.err;
  EXPECT_TRUE(fs::exists(logs / "commands.jsonl"));
  expect_no_secret_in_logs("hook");
  for (const char* secret : {"S3CRET", "sk-HOOKKEY", "CLITOKEN"})
    EXPECT_EQ((r.err + hook.err).find(secret), std::string::npos) << secret;
}

// The report reads the project file as the loader does: a link out of the clone is refused,
// not copied.
TEST(DiagnosticReport, AProjectFileLinkedOutOfTheCloneIsRefusedNotCopied) {
  DiagnosticSandbox sb;
  qvtest::write_file(sb.root() / "private.toml", "# PRIVATE-CONTENTS\n");
  fs::create_directories(sb.repo / ".config");
  fs::create_symlink(sb.root() / "private.toml", sb.repo / ".config" / "qv.toml");
  auto r = sb.qv({"-vv", "list"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string t = sb.text();
  EXPECT_EQ(t.find("PRIVATE-CONTENTS"), std::string::npos) << t;
  EXPECT_NE(t.find("qv.toml\n(refused: not a regular file inside the repository)\n"), std::string::npos) << t;
}
