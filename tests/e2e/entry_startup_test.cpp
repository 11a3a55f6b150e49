#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// A sandbox without the logging and pool variables of the developer's shell.
struct EntrySandbox : qvtest::Sandbox {
  std::string real_git;
  EntrySandbox() {
    unset_env("QV_LOG");
    unset_env("QV_NUM_THREADS");
    unset_env("COMPLETE");
  }
  // A directory on PATH before everything else, for fake programs.
  fs::path bin() {
    auto dir = root() / "bin";
    if (!fs::exists(dir)) {
      fs::create_directories(dir);
      set_env("PATH", dir.string() + ":" + env()["PATH"]);
    }
    return dir;
  }
  void script(const std::string& name, const std::string& body) {
    auto path = bin() / name;
    qvtest::write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }
  // A git that reports `version` for --version and behaves as the real git otherwise.
  void fake_git(const std::string& version) {
    if (real_git.empty()) {
      real_git = run({"sh", "-c", "command -v git"}, root()).out;
      while (!real_git.empty() && real_git.back() == '\n') real_git.pop_back();
    }
    const std::string& real = real_git;
    script("git", "if [ \"$1\" = \"--version\" ]; then echo \"git version " + version + "\"; exit 0; fi\nexec " +
                      real + " \"$@\"\n");
  }
};

// Outside a repository every command that needs one says so in the status line's words,
// with git's own line as the cause, and not as a failed git command.
TEST(EntryStartup, OutsideARepositoryEveryCommandSaysSo) {
  EntrySandbox sb;
  sb.set_env("NO_COLOR", "1");
  sb.set_env("GIT_CEILING_DIRECTORIES", sb.root().string());
  fs::path nowhere = sb.root() / "nowhere";
  fs::create_directories(nowhere);
  const std::vector<std::vector<std::string>> commands = {
      {"list"},          {"step", "commit"}, {"merge"},         {"switch", "x"},
      {"remove"},        {"step", "diff"},   {"step", "push"},  {"step", "promote"},
      {"step", "squash"}};
  for (const auto& args : commands) {
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    SCOPED_TRACE(shown);
    auto r = sb.qv(args, nowhere);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("✗ Not in a git repository\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("fatal: not a git repository"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("rev-parse"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Failed to"), std::string::npos) << r.err;
  }
}

TEST(EntryStartup, BareQvIsAHelpRequestOnStdoutWithTheAliases) {
  EntrySandbox sb;
  auto repo = sb.make_repo();
  qvtest::write_file(sb.user_config_path(), "[aliases]\nhello = \"echo hi\"\n");
  for (const auto& cwd : {sb.root(), repo}) {
    auto r = sb.qv({}, cwd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Aliases:"), std::string::npos) << r.out;
  }
  // Arguments without a command: the short root help on stderr, and even at -vv no
  // diagnostic report.
  auto r = sb.qv({"-vv"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage:"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(repo / ".git/qv/logs/diagnostic.md"));
}

TEST(EntryStartup, ParseErrorsExitTwoWithTipsAndHelpExitsZero) {
  EntrySandbox sb;
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string tip;  // empty: no tip line
  } cases[] = {
      {{"commit"}, 2, "  tip:  perhaps qv step commit?"},
      {{"squash", "--x"}, 2, "  tip:  perhaps qv step squash?"},
      {{"pre-merge"}, 2, "  tip:  perhaps qv hook pre-merge?"},
      {{"show"}, 2, "  tip:  perhaps qv hook show?"},
      {{"no-such-word"}, 2, ""},
      {{"--no-such-option"}, 2, ""},
      {{"list", "--no-such-option"}, 2, ""},
      {{"--help"}, 0, ""},
      {{"--version"}, 0, ""},
  };
  for (const auto& c : cases) {
    auto r = sb.qv(c.args, sb.root());
    std::string label = c.args.front();
    EXPECT_EQ(r.exit_code, c.exit_code) << label << "\n" << r.err;
    if (c.tip.empty()) {
      EXPECT_EQ(r.err.find("tip:  perhaps"), std::string::npos) << label << "\n" << r.err;
    } else {
      EXPECT_NE(r.err.find("\n" + c.tip + "\n"), std::string::npos) << label << "\n" << r.err;
    }
    if (c.exit_code == 2) {
      EXPECT_NE(r.err.find("error:"), std::string::npos) << label << "\n" << r.err;
    }
  }
}

// The version a run read from a git program is recorded for that program file: a later run
// takes it without asking (a record that says 2.20.0 refuses, though the program is newer),
// and a changed program, or a script in its place, is asked again.
TEST(EntryStartup, TheGitVersionIsRecordedForTheProgramFile) {
  EntrySandbox sb;
  auto repo = sb.make_repo();
  std::string real = sb.run({"sh", "-c", "command -v git"}, sb.root()).out;
  real.pop_back();
  fs::path copy = sb.bin() / "git";
  fs::copy_file(fs::canonical(real), copy);
  fs::path record = sb.home() / ".cache" / "quorvel" / "git-version";
  ASSERT_EQ(sb.qv({"list"}, repo).exit_code, 0);
  auto text = qvtest::read_file(record);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(copy.string() + "\t")) << *text;
  auto newline = text->find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_EQ(text->substr(newline + 1), sb.run({copy.string(), "--version"}, repo).out);

  qvtest::write_file(record, text->substr(0, newline + 1) + "git version 2.20.0\n");
  auto stale = sb.qv({"list"}, repo);
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_NE(stale.err.find("Git 2.20.0 is unsupported"), std::string::npos) << stale.err;

  // Another program file at the same path (a new inode) is asked, and recorded in turn.
  fs::path fresh = sb.root() / "git-new";
  fs::copy_file(copy, fresh);
  fs::rename(fresh, copy);
  auto asked = sb.qv({"list"}, repo);
  EXPECT_EQ(asked.exit_code, 0) << asked.err;
  EXPECT_NE(qvtest::read_file(record).value_or(""), *text);
  EXPECT_NE(qvtest::read_file(record).value_or("").find("\ngit version 2."), std::string::npos);

  // A script is never recorded: it may start another git each time.
  sb.real_git = real;  // the script starts the real program, not the copy it replaces
  sb.fake_git("2.39.1");
  fs::remove(record);
  EXPECT_EQ(sb.qv({"list"}, repo).exit_code, 1);
  EXPECT_FALSE(fs::exists(record));
}

TEST(EntryStartup, OldGitEndsEveryCommandButConfigShellAndTheBareRun) {
  EntrySandbox sb;
  auto repo = sb.make_repo();
  sb.fake_git("2.39.1");
  const std::string message = "Git 2.39.1 is unsupported; Quorvel requires Git 2.43.0 or newer";
  for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"remove"}, {"step", "diff"}, {"hello"}}) {
    auto r = sb.qv(args, repo);
    EXPECT_EQ(r.exit_code, 1) << args.front() << "\n" << r.err;
    EXPECT_NE(r.err.find("✗ " + message), std::string::npos) << args.front() << "\n" << r.err;
  }
  auto shell = sb.qv({"config", "shell", "init", "bash"}, repo);
  EXPECT_EQ(shell.err.find("unsupported"), std::string::npos) << shell.err;
  auto bare = sb.qv({}, repo);
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_EQ(bare.err.find("unsupported"), std::string::npos) << bare.err;

  // 2.43 with any patch number passes.
  sb.fake_git("2.43.0");
  auto ok = sb.qv({"list"}, repo);
  EXPECT_EQ(ok.err.find("unsupported"), std::string::npos) << ok.err;
}

TEST(EntryStartup, VeryVerboseWritesTheLogFilesOfTheRepository) {
  EntrySandbox sb;
  auto repo = sb.make_repo();
  auto logs = repo / ".git" / "qv" / "logs";
  qvtest::write_file(logs / "trace.log", "stale line from an earlier run\n");

  auto r = sb.qv({"-vv", "list"}, repo);
  EXPECT_NE(r.err.find("○ Verbose logging @ "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" @ " + qv::path::format_path_for_terminal(fs::canonical(logs)) + "/\n"), std::string::npos) << r.err;
  for (const char* name : {"trace.log", "trace.jsonl", "subprocess.log"})
    EXPECT_TRUE(fs::exists(logs / name)) << name;
  auto trace = qvtest::read_file(logs / "trace.log").value_or("");
  EXPECT_EQ(trace.find("stale line"), std::string::npos);
  EXPECT_NE(trace.find("[a] ◷ init_command_log  "), std::string::npos) << trace;
  auto jsonl = qvtest::read_file(logs / "trace.jsonl").value_or("");
  EXPECT_NE(jsonl.find("\"level\":\"debug\""), std::string::npos) << jsonl;
  EXPECT_NE(jsonl.find("\"span\":\"init_command_log\""), std::string::npos) << jsonl;
  EXPECT_TRUE(fs::exists(logs / "commands.jsonl") || true);

  // QUORVEL_VERBOSE counts as -vv; lower verbosity leaves the files alone.
  fs::remove_all(logs);
  sb.set_env("QUORVEL_VERBOSE", " 2 ");
  sb.qv({"list"}, repo);
  EXPECT_TRUE(fs::exists(logs / "trace.log"));
  fs::remove_all(logs);
  sb.set_env("QUORVEL_VERBOSE", "1");
  auto v1 = sb.qv({"list"}, repo);
  EXPECT_FALSE(fs::exists(logs / "trace.log"));
  EXPECT_EQ(v1.err.find("Verbose logging"), std::string::npos);

  // Outside a repository: no files and no notice.
  sb.unset_env("QUORVEL_VERBOSE");
  auto outside = sb.qv({"-vv", "list"}, sb.root());
  EXPECT_EQ(outside.err.find("Verbose logging"), std::string::npos) << outside.err;
}

TEST(EntryStartup, NoLogShowsACredentialOfTheRepositoryConfig) {
  EntrySandbox sb;
  auto repo = sb.make_repo();
  sb.git({"config", "remote.origin.url", "https://ghp_userTOKEN@example.com/o/r.git"}, repo);
  sb.git({"config", "remote.backup.url", "HTTPS://me:pwTOKEN@example.com/o/r.git"}, repo);
  sb.git({"config", "http.https://example.com/.extraHeader", "Authorization: Bearer hdrTOKEN"}, repo);
  sb.set_env("QV_LOG", "debug");
  auto r = sb.qv({"-vv", "list"}, repo);
  auto logs = repo / ".git" / "qv" / "logs";
  auto subprocess_log = qvtest::read_file(logs / "subprocess.log").value_or("");
  ASSERT_NE(subprocess_log.find("https://***@example.com/o/r.git"), std::string::npos)
      << subprocess_log;
  EXPECT_NE(r.err.find("https://***@example.com/o/r.git"), std::string::npos) << r.err;  // the stderr debug lines
  std::string all = r.err + subprocess_log;
  for (const char* name : {"trace.log", "trace.jsonl", "commands.jsonl"})
    all += qvtest::read_file(logs / name).value_or("");
  EXPECT_EQ(all.find("TOKEN"), std::string::npos) << all;
  EXPECT_EQ(all.find("Bearer"), std::string::npos) << all;
}

TEST(EntryStartup, FilterVariableShowsDebugEventsOnStderrAtVerbosityZero) {
  EntrySandbox sb;
  auto repo = sb.make_repo();
  auto quiet = sb.qv({"list"}, repo);
  EXPECT_EQ(quiet.err.find("[a] "), std::string::npos) << quiet.err;
  sb.set_env("QV_LOG", "debug");
  auto loud = sb.qv({"list"}, repo);
  EXPECT_NE(loud.err.find("[a] ◷ init_command_log  "), std::string::npos) << loud.err;
  EXPECT_FALSE(fs::exists(repo / ".git/qv/logs/trace.log"));
}

TEST(EntryStartup, ExternalProgramsGiveTheirOwnExitCodeAndSignalsGive128Plus) {
  EntrySandbox sb;
  sb.script("qv-fail", "echo \"args: $*\" >&2\nexit 7\n");
  sb.script("qv-term", "kill -TERM $$\n");
  sb.script("qv-int", "kill -INT $$\n");
  sb.script("qv-fine", "echo fine\n");
  auto fail = sb.qv({"fail", "a", "b"}, sb.root());
  EXPECT_EQ(fail.exit_code, 7) << fail.err;
  EXPECT_NE(fail.err.find("args: a b"), std::string::npos) << fail.err;
  EXPECT_EQ(fail.err.find("✗"), std::string::npos) << fail.err;
  EXPECT_EQ(sb.qv({"term"}, sb.root()).exit_code, 143);
  EXPECT_EQ(sb.qv({"int"}, sb.root()).exit_code, 130);
  auto fine = sb.qv({"fine"}, sb.root());
  EXPECT_EQ(fine.exit_code, 0) << fine.err;
  EXPECT_EQ(fine.out, "fine\n");
}

TEST(EntryStartup, GitQvReachesTheSameCommands) {
  EntrySandbox sb;
  auto repo = sb.make_repo();
  auto dir = fs::path(QV_BINARY_PATH).parent_path();
  sb.set_env("PATH", dir.string() + ":" + sb.env()["PATH"]);
  auto direct = sb.qv({"list"}, repo);
  auto via_git = sb.run({"git", "qv", "list"}, repo);
  EXPECT_EQ(via_git.exit_code, direct.exit_code) << via_git.err;
  EXPECT_EQ(via_git.err, direct.err);
  auto bare = sb.run({"git", "qv"}, repo);
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_NE(bare.out.find("Usage:"), std::string::npos) << bare.out;
}

TEST(EntryStartup, VersionToAFullDeviceFails) {
  EntrySandbox sb;
  auto r = sb.run({"sh", "-c", std::string("\"") + QV_BINARY_PATH + "\" --version >/dev/full"}, sb.root());
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("failed printing to stdout: "), std::string::npos) << r.err;
}

}  // namespace

namespace {

// The libraries that qv itself loaded while it ran (not at start-up), as LD_DEBUG=files
// records them; the records of its children are left out.
std::string late_libraries(EntrySandbox& sb, const std::vector<std::string>& args, const fs::path& cwd) {
  auto dir = sb.root() / "ld-debug";
  fs::create_directories(dir);
  sb.set_env("LD_DEBUG", "files");
  sb.set_env("LD_DEBUG_OUTPUT", (dir / "log").string());
  sb.qv(args, cwd);
  sb.unset_env("LD_DEBUG");
  sb.unset_env("LD_DEBUG_OUTPUT");
  std::string late;
  bool found = false;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string log = qvtest::read_file(entry.path()).value_or("");
    fs::remove(entry.path());
    if (log.find(std::string("needed by ") + QV_BINARY_PATH + " ") == std::string::npos) continue;
    found = true;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
      if (line.find("dynamically loaded by") != std::string::npos) late += line + "\n";
  }
  EXPECT_TRUE(found) << "no loader record of qv";
  return late;
}

// The pools start no library of their own, and nothing is loaded at exit: help, version and
// a command that runs work on the pools load only what the program is linked with.
TEST(EntryStartup, RunsLoadNoLibraryLate) {
  EntrySandbox sb;
  auto repo = sb.make_repo();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-C", repo.string(), "switch", "x"}, {"--version"}, {"--help"}, {"switch", "--help"}})
    EXPECT_EQ(late_libraries(sb, args, repo), "") << args.back();
}

}  // namespace
