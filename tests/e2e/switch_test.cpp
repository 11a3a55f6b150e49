// `qv switch` through the built program, in temporary repositories: the result lines and
// hints, the directive file the shell wrapper reads, the JSON outcome, `--execute`, and the
// checks that stop a switch before anything is created.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "path/path.hpp"
#include "support/counting_git.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"
#include "support/shell_quote.hpp"
#include "toml/write.hpp"

namespace {

namespace fs = qvtest::fs;

// A sandbox with a repository on main and colour off; `wrapper()` makes runs look as if the
// shell wrapper started them.
class Switch : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::fix_shell_facts(sb);
    sb.set_env("NO_COLOR", "1");
    repo = fs::canonical(sb.make_repo());
    cd_file = sb.root() / "cd-file";
  }

  // A run with the wrapper's directive file (emptied first, as the wrapper does).
  qvtest::RunResult wrapped(const std::vector<std::string>& args, const fs::path& cwd) {
    qvtest::write_file(cd_file, "");
    sb.set_env("QUORVEL_DIRECTIVE_CD_FILE", cd_file.string());
    auto r = sb.qv(args, cwd);
    sb.unset_env("QUORVEL_DIRECTIVE_CD_FILE");
    return r;
  }
  std::string directive() { return qvtest::read_file(cd_file).value_or("<missing>"); }

  fs::path sibling(const std::string& branch) { return repo.parent_path() / ("repo." + branch); }

  qvtest::Sandbox sb;
  fs::path repo, cd_file;
};

TEST_F(Switch, CreateSwitchAndStayWithTheWrapper) {
  fs::path wt = sibling("feature");
  auto created = wrapped({"switch", "--create", "feature", "--no-hooks"}, repo);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_EQ(created.err, "✓ Created branch feature from main and worktree @ " + qv::path::format_path_for_display(wt) +
                             "\n↳ To customize worktree locations, run qv config create\n");
  EXPECT_EQ(created.out, "");
  EXPECT_EQ(directive(), wt.string());
  EXPECT_TRUE(fs::is_directory(wt));

  // The location hint is shown once per repository.
  auto second = wrapped({"switch", "--create", "other", "--no-hooks"}, repo);
  EXPECT_EQ(second.err, "✓ Created branch other from main and worktree @ " + qv::path::format_path_for_display(sibling("other")) + "\n");

  struct Case {
    std::vector<std::string> args;
    fs::path cwd;
    std::string err;
    std::string directive;
  } cases[] = {
      {{"switch", "feature", "--no-hooks"}, repo, "○ Switched to worktree for feature @ " + qv::path::format_path_for_display(wt) + "\n",
       wt.string()},
      {{"switch", "feature", "--no-hooks"}, wt, "○ Already on worktree for feature @ " + qv::path::format_path_for_display(wt) + "\n",
       wt.string()},
      {{"switch", "^", "--no-hooks"}, wt, "○ Switched to worktree for main @ " + qv::path::format_path_for_display(repo) + "\n", repo.string()},
      {{"switch", wt.string() + "/", "--no-hooks"}, repo, "○ Switched to worktree for feature @ " + qv::path::format_path_for_display(wt) + "\n",
       wt.string()},
      {{"switch", "feature", "--no-cd", "--no-hooks"}, repo,
       "○ Worktree for feature @ " + qv::path::format_path_for_display(wt) + " (directory change disabled)\n", ""},
      {{"switch", "feature", "--no-cd", "--cd", "--no-hooks"}, repo,
       "○ Switched to worktree for feature @ " + qv::path::format_path_for_display(wt) + "\n", wt.string()},
  };
  for (const auto& c : cases) {
    auto r = wrapped(c.args, c.cwd);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, c.err) << c.args[1];
    EXPECT_EQ(directive(), c.directive) << c.args[1];
  }
  // "-" goes to the previous switch target.
  auto back = wrapped({"switch", "-", "--no-hooks"}, repo);
  EXPECT_EQ(back.exit_code, 0) << back.err;
  EXPECT_NE(directive(), "");
}

TEST_F(Switch, WithoutTheWrapperTheShellStaysAndSaysWhy) {
  auto created = sb.qv({"switch", "--create", "feature", "--no-hooks"}, repo);
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_NE(created.err.find("\n▲ Cannot change directory — shell integration not installed\n"), std::string::npos)
      << created.err;
  auto existing = sb.qv({"switch", "feature", "--no-hooks"}, repo);
  EXPECT_EQ(existing.err, "▲ Worktree for feature @ " + qv::path::format_path_for_display(sibling("feature")) +
                              ", but cannot change directory — shell integration not installed\n"
                              "↳ To enable automatic cd, run qv config shell install\n");
  // Run by git as `git qv`: the reason names that.
  sb.set_env("GIT_EXEC_PATH", "/usr/lib/git-core");
  auto via_git = sb.qv({"switch", "feature", "--no-hooks"}, repo);
  EXPECT_EQ(via_git.err, "▲ Worktree for feature @ " + qv::path::format_path_for_display(sibling("feature")) +
                             ", but cannot change directory — ran git qv; running through git prevents cd\n"
                             "↳ For automatic cd, invoke directly (with the -): git-qv\n");
}

TEST_F(Switch, ColourOnMarksNamesAndPaths) {
  sb.unset_env("NO_COLOR");
  sb.set_env("CLICOLOR_FORCE", "1");
  sb.git({"branch", "feature"}, repo);
  auto r = wrapped({"switch", "feature", "--no-hooks"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "\x1b[32m✓\x1b[39m \x1b[32mCreated worktree for \x1b[1mfeature\x1b[22m @ \x1b[1m" +
                                                    qv::path::format_path_for_display(sibling("feature")) + "\x1b[22m\x1b[39m");
}

TEST_F(Switch, ConfiguredCdFalseKeepsTheShellWhereItIs) {
  qvtest::write_file(sb.user_config_path(), "[switch]\ncd = false\n");
  sb.git({"branch", "feature"}, repo);
  auto r = wrapped({"switch", "feature", "--no-hooks"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(directive(), "");
  EXPECT_EQ(r.err, "✓ Created worktree for feature @ " + qv::path::format_path_for_display(sibling("feature")) + "\n");
  auto forced = wrapped({"switch", "feature", "--cd", "--no-hooks"}, repo);
  EXPECT_EQ(directive(), sibling("feature").string());
}

TEST_F(Switch, JsonOutcomeOfEachAction) {
  // A branch only on the remote: the new local branch tracks it.
  fs::path upstream = fs::canonical(sb.make_repo("upstream"));
  sb.git({"branch", "remote-only"}, upstream);
  sb.git({"branch", "remote-named"}, upstream);
  sb.git({"remote", "add", "origin", upstream.string()}, repo);
  sb.git({"fetch", "-q", "origin"}, repo);
  struct Case {
    std::vector<std::string> args;
    std::string json;
  } cases[] = {
      {{"switch", "--create", "feature", "--format=json", "--no-hooks"},
       "{\n  \"action\": \"created\",\n  \"branch\": \"feature\",\n  \"path\": \"" + sibling("feature").string() +
           "\",\n  \"created_branch\": true,\n  \"base_branch\": \"main\"\n}\n"},
      {{"switch", "feature", "--format=json", "--no-hooks"},
       "{\n  \"action\": \"existing\",\n  \"branch\": \"feature\",\n  \"path\": \"" + sibling("feature").string() +
           "\"\n}\n"},
      {{"switch", "main", "--format=json", "--no-hooks"},
       "{\n  \"action\": \"already_at\",\n  \"branch\": \"main\",\n  \"path\": \"" + repo.string() + "\"\n}\n"},
      {{"switch", "remote-only", "--format=json", "--no-hooks"},
       "{\n  \"action\": \"created\",\n  \"branch\": \"remote-only\",\n  \"path\": \"" + sibling("remote-only").string() +
           "\",\n  \"created_branch\": false,\n  \"from_remote\": \"origin/remote-only\"\n}\n"},
      // A remote branch named with its remote is its local branch, made or found.
      {{"switch", "origin/remote-named", "--format=json", "--no-hooks"},
       "{\n  \"action\": \"created\",\n  \"branch\": \"remote-named\",\n  \"path\": \"" +
           sibling("remote-named").string() +
           "\",\n  \"created_branch\": false,\n  \"from_remote\": \"origin/remote-named\"\n}\n"},
      {{"switch", "origin/remote-only", "--format=json", "--no-hooks"},
       "{\n  \"action\": \"existing\",\n  \"branch\": \"remote-only\",\n  \"path\": \"" +
           sibling("remote-only").string() + "\"\n}\n"},
  };
  for (const auto& c : cases) {
    auto r = sb.qv(c.args, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.json) << c.args[1];
  }
}

TEST_F(Switch, ExecuteRunsOneProgramInTheWorktreeAndPassesItsExitCode) {
  fs::path wt = sibling("feature");
  qvtest::write_file(sb.root() / "bin" / "show args",
                     "#!/bin/sh\npwd\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\nexit \"${CODE:-0}\"\n");
  fs::permissions(sb.root() / "bin" / "show args", fs::perms::owner_all);
  sb.set_env("PATH", (sb.root() / "bin").string() + ":" + sb.env()["PATH"]);
  auto r = sb.qv({"switch", "--create", "feature", "--no-hooks", "-x", "show args", "--", "{{ worktree_path }}",
                  "a b", "{{ base }}"},
                 repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, wt.string() + "\n<" + wt.string() + ">\n<a b>\n<main>\n");
  EXPECT_NE(r.err.find("◎ Executing (--execute) @ " + qv::path::format_path_for_display(wt) + ":\n"), std::string::npos) << r.err;

  // The program's code is qv's, with no message of its own; with JSON its output goes to
  // stderr and the document comes after it.
  sb.set_env("CODE", "3");
  auto failed = sb.qv({"switch", "feature", "--no-hooks", "--format=json", "-x", "show args", "--", "x"}, repo);
  EXPECT_EQ(failed.exit_code, 3) << failed.err;
  EXPECT_EQ(failed.out, "{\n  \"action\": \"existing\",\n  \"branch\": \"feature\",\n  \"path\": \"" + wt.string() +
                            "\"\n}\n");
  EXPECT_NE(failed.err.find("<x>\n"), std::string::npos) << failed.err;
  EXPECT_EQ(failed.err.find("✗"), std::string::npos) << failed.err;
}

TEST_F(Switch, TemplatesAreCheckedBeforeAnythingIsCreated) {
  struct Case {
    std::vector<std::string> args;
    std::string headline;
  } cases[] = {
      {{"-x", "echo {{ brnach }}"}, "✗ Failed to expand --execute command: undefined variable brnach"},
      {{"-x", "code", "--", "{{ target }}"}, "✗ Failed to expand --execute argument: undefined variable target"},
      {{"-x", "code", "--", "{{ args }}"}, "✗ Failed to expand --execute argument: undefined variable args"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"switch", "--create", "feature", "--no-hooks"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = sb.qv(args, repo);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.headline);
    EXPECT_FALSE(fs::exists(sibling("feature")));
    EXPECT_EQ(sb.run({"git", "branch", "--list", "feature"}, repo).out, "");
  }
}

TEST_F(Switch, PlanningFailuresRepeatTheFlagsInTheirHints) {
  auto r = sb.qv({"switch", "nowhere", "--no-hooks", "--path", "../my dir", "-x", "it's"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("No branch named"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--path '../my dir'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--execute 'it'\\''s'"), std::string::npos) << r.err;

  // A directory that is no worktree.
  fs::create_directories(sb.root() / "plain");
  auto dir = sb.qv({"switch", (sb.root() / "plain").string(), "--no-hooks"}, repo);
  EXPECT_EQ(dir.exit_code, 1);
  EXPECT_NE(dir.err.find(qv::path::format_path_for_display(fs::canonical(sb.root() / "plain"))), std::string::npos) << dir.err;
}

TEST_F(Switch, FirstOutputModeCreatesButFinishesSilently) {
  sb.set_env("QUORVEL_FIRST_OUTPUT", "");
  auto r = wrapped({"switch", "--create", "feature", "--no-hooks", "-x", "false"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(directive(), "");
  EXPECT_TRUE(fs::is_directory(sibling("feature")));
}

TEST_F(Switch, DeprecatedNoVerifyWarnsOnceAndTurnsHooksOff) {
  qvtest::write_file(sb.user_config_path(), "post-switch = \"touch hook-ran\"\n");
  sb.git({"branch", "feature"}, repo);
  auto r = sb.qv({"switch", "feature", "--no-verify"}, repo);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::string warning = "▲ --no-verify is deprecated; use --no-hooks instead\n";
  EXPECT_EQ(r.err.substr(0, warning.size()), warning);
  EXPECT_EQ(r.err.find(warning, 1), std::string::npos);
}

TEST_F(Switch, WithoutABranchTheConfigurationIsReadBeforeThePicker) {
  auto picker = sb.qv({"switch"}, repo);
  EXPECT_EQ(picker.exit_code, 1);
  EXPECT_NE(picker.err.find("Interactive picker requires an interactive terminal"), std::string::npos) << picker.err;
  qvtest::write_file(sb.user_config_path(), "worktree-path = [\n");
  auto broken = sb.qv({"switch"}, repo);
  EXPECT_EQ(broken.exit_code, 1);
  EXPECT_NE(broken.err.find("✗ User config @ ~/.config/quorvel/config.toml failed to parse"), std::string::npos)
      << broken.err;
  EXPECT_EQ(broken.err.find("picker"), std::string::npos) << broken.err;
}

// The text of a file a background hook writes, once it has `lines` lines (bounded wait).
std::string wait_for_lines(const fs::path& file, size_t lines) {
  std::string text;
  qvtest::eventually([&] {
    text = qvtest::read_file(file).value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
  });
  return text;
}

TEST_F(Switch, HooksRunAroundTheSwitchWithTheirVariables) {
  fs::path log = sb.root() / "hooks.log";
  qvtest::write_file(sb.user_config_path(),
                     "pre-switch = " + qv::toml::format_string("echo pre {{ base }} {{ target }} >> " + qvtest::sh_quote(log.string())) +
                         "\npost-start = " + qv::toml::format_string("echo start {{ branch }} {{ base }} >> " + qvtest::sh_quote(log.string() + ".start")) +
                         "\npost-switch = " +
                         qv::toml::format_string("echo switch {{ target }} {{ target_worktree_path }} >> " + qvtest::sh_quote(log.string() + ".switch")) +
                         "\n");
  fs::path wt = sibling("feature");
  auto r = sb.qv({"switch", "--create", "feature"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(qvtest::read_file(log).value_or(""), "pre main feature\n");
  EXPECT_EQ(wait_for_lines(log.string() + ".start", 1), "start feature main\n");
  EXPECT_EQ(wait_for_lines(log.string() + ".switch", 1), "switch feature " + wt.string() + "\n");

  // To an existing worktree only post-switch starts; with --no-hooks nothing runs.
  auto again = sb.qv({"switch", "feature"}, repo);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(wait_for_lines(log.string() + ".switch", 2), "switch feature " + wt.string() + "\nswitch feature " +
                                                             wt.string() + "\n");
  EXPECT_EQ(qvtest::read_file(log.string() + ".start").value_or(""), "start feature main\n");
  auto quiet = sb.qv({"switch", "main", "--no-hooks"}, wt);
  EXPECT_EQ(qvtest::read_file(log).value_or(""), "pre main feature\npre main feature\n");
}

// The pre-start announcement names where the commands run, unless the wrapper takes the
// shell there anyway.
TEST_F(Switch, PreStartAnnouncementNamesTheWorktreeOnlyWhenTheShellStaysBehind) {
  qvtest::write_file(sb.user_config_path(), "pre-start = \"pwd\"\n");
  auto plain = sb.qv({"switch", "--create", "plain"}, repo);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.err.rfind("◎ Running pre-start user hook @ " + qv::path::format_path_for_display(sibling("plain")) + "\n  pwd\n" +
                                sibling("plain").string() + "\n✓ Created branch plain",
                            0),
            0u)
      << plain.err;
  auto entered = wrapped({"switch", "--create", "entered"}, repo);
  ASSERT_EQ(entered.exit_code, 0) << entered.err;
  EXPECT_EQ(entered.err.rfind("◎ Running pre-start user hook\n  pwd\n" + sibling("entered").string() + "\n", 0), 0u)
      << entered.err;
}

TEST_F(Switch, ABranchMadeByAPreSwitchHookIsSeenByThePlanning) {
  qvtest::write_file(sb.user_config_path(), "pre-switch = \"git branch {{ target }}\"\n");
  auto r = sb.qv({"switch", "made-by-hook"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("✓ Created worktree for made-by-hook @ " + qv::path::format_path_for_display(sibling("made-by-hook"))), std::string::npos)
      << r.err;
}

TEST_F(Switch, AFailingPreSwitchHookStopsTheSwitchBeforeAnythingIsCreated) {
  qvtest::write_file(sb.user_config_path(), "pre-switch = \"exit 4\"\n");
  auto r = sb.qv({"switch", "--create", "feature"}, repo);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_FALSE(fs::exists(sibling("feature")));
  EXPECT_EQ(sb.run({"git", "branch", "--list", "feature"}, repo).out, "");
}

// Switching to an existing worktree starts a small, fixed number of git processes, however
// many worktrees and branches the repository has, and rewrites no unchanged history.
TEST_F(Switch, SwitchingToAnExistingWorktreeStartsAFixedNumberOfGitProcesses) {
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  auto add_worktrees = [&](int from, int to) {
    for (int i = from; i <= to; ++i) {
      std::string name = "b" + std::to_string(i);
      sb.git({"branch", name}, repo);
      sb.git({"worktree", "add", "-q", sibling(name).string(), name}, repo);
    }
    for (int i = from; i <= to; ++i) sb.git({"branch", "extra" + std::to_string(i)}, repo);
  };
  // The processes of the second of two identical switches: the first may record history.
  auto steady_calls = [&](const std::string& target) {
    for (int run = 0; run < 2; ++run) {
      git.take();
      auto r = sb.qv({"switch", target, "--no-hooks"}, repo);
      EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    return git.take();
  };
  add_worktrees(1, 2);
  auto small = steady_calls("b1");
  add_worktrees(3, 12);
  auto large = steady_calls("b11");
  EXPECT_EQ(small.size(), large.size()) << "2 worktrees:\n" << qvtest::CountingGit::joined(small)
                                        << "12 worktrees:\n" << qvtest::CountingGit::joined(large);
  // Start-up (the repository's facts, its config, git's version), the worktree list and the
  // shell-integration hint's counter.
  EXPECT_LE(large.size(), 5u) << qvtest::CountingGit::joined(large);
  for (const auto& call : large) EXPECT_FALSE(call.starts_with("config quorvel.history")) << call;
}

// With no hook configured, creating a worktree the default way starts the git processes of
// --no-hooks: no handle on the new worktree for pre-start, no unchanged history rewritten.
TEST_F(Switch, CreatingWithoutConfiguredHooksStartsNoMoreGitThanNoHooks) {
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  ASSERT_EQ(sb.qv({"switch", "--create", "first", "--no-hooks", "--no-cd"}, repo).exit_code, 0);
  git.take();
  auto r = sb.qv({"switch", "--create", "plain", "--no-hooks", "--no-cd"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto without = git.take();
  r = sb.qv({"switch", "--create", "hooked", "--no-cd"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto with = git.take();
  EXPECT_EQ(with.size(), without.size()) << "default:\n" << qvtest::CountingGit::joined(with) << "--no-hooks:\n"
                                         << qvtest::CountingGit::joined(without);
  for (const auto& call : with) EXPECT_FALSE(call.starts_with("config quorvel.history")) << call;
  EXPECT_TRUE(fs::exists(sibling("hooked")));
}

// A fresh worktree's index is written again once the second its files were written in has
// passed, so that no entry stays racily clean: later statuses that may not write the index
// would otherwise hash every file again. The refresh runs detached, after the command.
TEST_F(Switch, AFreshWorktreeIndexIsRefreshedAfterTheSecondItsFilesWereWritten) {
  for (int i = 0; i < 5; ++i) sb.commit_file(repo, "f" + std::to_string(i) + ".txt", "x\n", "f" + std::to_string(i));
  auto r = sb.qv({"switch", "--create", "fresh", "--no-hooks", "--no-cd"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const fs::path wt = sibling("fresh");
  std::string index = sb.git({"rev-parse", "--path-format=absolute", "--git-path", "index"}, wt);
  while (!index.empty() && index.back() == '\n') index.pop_back();
  auto not_racy = [&] {
    struct stat st {};
    if (::stat(index.c_str(), &st) != 0) return false;
    // Every entry's modification second lies before the index's own.
    std::istringstream debug(sb.git({"ls-files", "--debug"}, wt));
    size_t entries = 0;
    for (std::string line; std::getline(debug, line);) {
      auto at = line.find("mtime: ");
      if (at == std::string::npos) continue;
      ++entries;
      if (std::stoll(line.substr(at + 7)) >= static_cast<long long>(st.st_mtim.tv_sec)) return false;
    }
    return entries >= 5;
  };
  EXPECT_TRUE(qvtest::eventually(not_racy, std::chrono::seconds(20)));
  EXPECT_EQ(sb.git({"--no-optional-locks", "status", "--porcelain"}, wt), "");
}

// The new name's check is part of the start-up commands (the local branch and the
// remote-tracking refs read by the location's own `rev-parse`, no listing of its own)
// and answers each outcome: created, taken by a local branch, present on a remote (one whose
// name holds a slash too), from a detached HEAD; a remote's branch that only ends in the name
// is another branch.
TEST_F(Switch, TheNewNamesCheckRunsAtStartUp) {
  sb.git({"branch", "taken"}, repo);
  sb.git({"remote", "add", "origin", "https://example.invalid/repo.git"}, repo);
  sb.git({"update-ref", "refs/remotes/origin/remote-x", "HEAD"}, repo);
  sb.git({"update-ref", "refs/remotes/origin/nest/inner", "HEAD"}, repo);
  sb.git({"remote", "add", "team/fork", "https://example.invalid/fork.git"}, repo);
  sb.git({"update-ref", "refs/remotes/team/fork/fork-x", "HEAD"}, repo);
  sb.git({"config", "quorvel.default-branch", "main"}, repo);  // no inference to list branches
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  struct Case {
    std::string branch;
    bool detached;
    int exit_code;
    std::string err;  // a part of the error output
    bool remote_warning;
  } cases[] = {
      {"fresh", false, 0, "Created branch", false},
      {"taken", false, 1, "Branch taken already exists", false},
      {"remote-x", false, 0, "Branch remote-x exists on remote (origin/remote-x); creating new branch from base instead",
       true},
      {"fork-x", false, 0, "Branch fork-x exists on remote (team/fork/fork-x); creating new branch from base instead",
       true},
      {"inner", false, 0, "Created branch inner from main", false},
      {"taken", true, 1, "Branch taken already exists", false},
      {"loose", true, 0, "Created branch loose from main", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    if (c.detached) sb.git({"checkout", "-q", "--detach"}, repo);
    git.take();
    auto r = sb.qv({"switch", "--create", c.branch, "--no-cd", "--no-hooks"}, repo);
    auto calls = git.take();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("exists on remote") != std::string::npos, c.remote_warning) << r.err;
    auto check = std::find(calls.begin(), calls.end(),
                           "rev-parse --revs-only --git-common-dir --is-inside-work-tree --show-toplevel --git-dir "
                           "--symbolic-full-name HEAD --symbolic --remotes --symbolic-full-name refs/heads/" +
                               c.branch + " refs/heads/" + c.branch);
    ASSERT_NE(check, calls.end()) << qvtest::CountingGit::joined(calls);
    // Among the start-up commands: the location with the check, configuration, version,
    // worktrees.
    EXPECT_LT(check - calls.begin(), 4) << qvtest::CountingGit::joined(calls);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& l) { return l.starts_with("for-each-ref"); }),
              0)
        << qvtest::CountingGit::joined(calls);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& l) { return l.starts_with("rev-parse --verify --quiet --end-of-options refs/heads/"); }),
              0)
        << qvtest::CountingGit::joined(calls);
  }
}

// The stored default branch is the base of a new branch when it names a commit: asked once,
// while the start-up commands run; one that names none leaves the branch at HEAD.
TEST_F(Switch, TheStoredDefaultBranchIsTheBaseWhenItNamesACommit) {
  std::string main_tip = sb.git({"rev-parse", "HEAD"}, repo);
  sb.git({"checkout", "-q", "-b", "side"}, repo);
  sb.commit_file(repo, "side.txt", "side\n", "on side");
  std::string side_tip = sb.git({"rev-parse", "HEAD"}, repo);
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  struct Case {
    std::string stored, branch, line, tip;
  } cases[] = {
      {"main", "from-main", "Created branch from-main from main and worktree", main_tip},
      {"gone", "from-head", "Created branch from-head and worktree", side_tip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    sb.git({"config", "quorvel.default-branch", c.stored}, repo);
    git.take();
    auto r = sb.qv({"switch", "--create", c.branch, "--no-cd"}, repo);
    auto calls = git.take();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_EQ(sb.git({"rev-parse", c.branch}, repo), c.tip);
    EXPECT_EQ(std::count(calls.begin(), calls.end(),
                         "rev-parse --verify --quiet --end-of-options " + c.stored + "^{commit}"),
              1)
        << qvtest::CountingGit::joined(calls);
  }
}

// A stored default branch that a listed worktree has checked out names a commit (the
// worktree's HEAD): git is not asked about it. Detached at that commit, nothing shows the
// branch, and git is asked once, as for a branch no worktree has.
TEST_F(Switch, AStoredDefaultBranchCheckedOutIsTheBaseWithoutAskingGit) {
  sb.git({"config", "quorvel.default-branch", "main"}, repo);
  std::string main_tip = sb.git({"rev-parse", "HEAD"}, repo);
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  struct Case {
    std::string branch;
    bool detached;
    long asked;
  } cases[] = {{"on-main", false, 0}, {"from-detached", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    if (c.detached) sb.git({"checkout", "-q", "--detach"}, repo);
    git.take();
    auto r = sb.qv({"switch", "--create", c.branch, "--no-cd"}, repo);
    auto calls = git.take();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Created branch " + c.branch + " from main and worktree"), std::string::npos) << r.err;
    EXPECT_EQ(sb.git({"rev-parse", c.branch}, repo), main_tip);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "rev-parse --verify --quiet --end-of-options main^{commit}"),
              c.asked)
        << qvtest::CountingGit::joined(calls);
  }
}

// Where the base is checked out is a variable of the hooks and of `--execute` only: a creation
// that runs neither does not list the worktrees again once its own is added.
TEST_F(Switch, TheBaseWorktreeIsLookedUpOnlyForTheHooksAndTheProgram) {
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  fs::path seen = sb.root() / "pre-start.log";
  struct Case {
    std::string branch;
    std::string config;  // the user configuration of the run
    std::vector<std::string> flags;
    std::string out;       // the program's output
    std::string pre_start;  // what the pre-start hook wrote
    bool lists_after_add;
  } cases[] = {
      {"plain", "", {"--no-hooks"}, "", "", false},
      {"unhooked", "", {}, "", "", false},
      {"executed", "", {"--no-hooks", "-x", "echo", "--", "{{ base_worktree_path }}"}, repo.string() + "\n", "", true},
      {"hooked", "pre-start = " + qv::toml::format_string("echo {{ base_worktree_path }} > " + qvtest::sh_quote(seen.string())) + "\n", {}, "",
       repo.string() + "\n", true},
  };
  for (const auto& c : cases) {
    qvtest::write_file(sb.user_config_path(), c.config);
    std::vector<std::string> args = {"switch", "--create", c.branch, "--no-cd"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    git.take();
    auto r = sb.qv(args, repo);
    ASSERT_EQ(r.exit_code, 0) << c.branch << ": " << r.err;
    auto calls = git.take();
    EXPECT_EQ(r.out, c.out) << c.branch;
    EXPECT_EQ(qvtest::read_file(seen).value_or(""), c.pre_start) << c.branch;
    auto add = std::find_if(calls.begin(), calls.end(), [](const std::string& l) { return l.find("worktree add") != std::string::npos; });
    ASSERT_NE(add, calls.end()) << qvtest::CountingGit::joined(calls);
    bool listed = std::any_of(add, calls.end(), [](const std::string& l) { return l.starts_with("worktree list"); });
    EXPECT_EQ(listed, c.lists_after_add) << c.branch << ":\n" << qvtest::CountingGit::joined(calls);
  }
}

// ---- `pr:N` through the fake gh, with a local repository standing in for GitHub ----

class SwitchPullRequest : public Switch {
 protected:
  void SetUp() override {
    Switch::SetUp();
    upstream = fs::canonical(sb.make_repo("upstream"));
    // URL parsing sees the forge's host; git fetches from the local repository.
    sb.git({"remote", "add", "origin", "git@github.com:team/app.git"}, repo);
    sb.git({"config", "url." + upstream.string() + ".insteadOf", "git@github.com:team/app.git"}, repo);
    forge.emplace(sb);
    sb.set_env("PATH", forge->bin().string() + ":" + sb.env()["PATH"]);
    forge->reply("gh repo set-default --view", "team/app\n");
    forge->reply("gh config get git_protocol --host github.com", "https\n");
  }
  // Request `number` from `owner`'s `branch`; its head commit adds `file` and sits at
  // refs/pull/<number>/head of the upstream (and on `branch` there for a same-repository one).
  void request(int number, const std::string& owner, const std::string& branch, const std::string& file) {
    std::string n = std::to_string(number);
    sb.git({"checkout", "-q", "-b", "pr-work-" + n}, upstream);
    sb.commit_file(upstream, file, n, "work of " + n);
    sb.git({"update-ref", "refs/pull/" + n + "/head", "HEAD"}, upstream);
    if (owner == "team") sb.git({"branch", branch}, upstream);
    sb.git({"checkout", "-q", "main"}, upstream);
    forge->reply("gh api repos/team/app/pulls/" + n,
                 R"({"title":"Work","user":{"login":")" + owner + R"("},"state":"open","draft":false,"head":{"ref":")" +
                     branch + R"(","repo":{"name":"app","owner":{"login":")" + owner +
                     R"("}}},"base":{"ref":"main","repo":{"name":"app","owner":{"login":"team"}}},"html_url":"https://github.com/team/app/pull/)" +
                     n + R"("})");
  }
  std::string config_of(const std::string& key) {
    return sb.run({"git", "config", "--get", key}, repo).out;
  }

  fs::path upstream;
  std::optional<qvtest::FakeForge> forge;
};

TEST_F(SwitchPullRequest, SameRepositoryRequestGetsTheWorktreeOfItsBranch) {
  request(7, "team", "feature/pr", "pr.txt");
  fs::path wt = sibling("feature-pr");
  auto r = wrapped({"switch", "pr:7", "--no-hooks", "--format=json"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"action\": \"created\",\n  \"branch\": \"feature/pr\",\n  \"path\": \"" + wt.string() +
                       "\",\n  \"created_branch\": false,\n  \"from_remote\": \"origin/feature/pr\"\n}\n");
  EXPECT_TRUE(fs::exists(wt / "pr.txt"));
  EXPECT_EQ(directive(), wt.string());
  EXPECT_EQ(config_of("branch.feature/pr.merge"), "refs/heads/feature/pr\n");
  // Asked again, the request's worktree is simply switched to.
  auto again = wrapped({"switch", "pr:7", "--no-hooks"}, repo);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("○ Switched to worktree for feature/pr @ " + qv::path::format_path_for_display(wt)), std::string::npos) << again.err;
}

TEST_F(SwitchPullRequest, ForkRequestsTrackTheirHeadRefAndPushOnlyToAURLThatParses) {
  request(8, "alice", "fix", "fork.txt");
  auto r = wrapped({"switch", "pr:8", "--no-hooks"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(sibling("fix") / "fork.txt")) << r.err;
  EXPECT_EQ(config_of("branch.fix.merge"), "refs/pull/8/head\n");
  EXPECT_EQ(config_of("branch.fix.remote"), "origin\n");
  EXPECT_EQ(config_of("branch.fix.pushRemote"), "https://github.com/alice/app.git\n");
  EXPECT_NE(r.err.find("Push configured to fork: https://github.com/alice/app.git"), std::string::npos) << r.err;

  // The fork's branch name is taken here: <owner>/<branch>, with no push to the fork.
  request(9, "bob", "main", "bob.txt");
  auto prefixed = wrapped({"switch", "pr:9", "--no-hooks"}, repo);
  ASSERT_EQ(prefixed.exit_code, 0) << prefixed.err;
  EXPECT_TRUE(fs::exists(sibling("bob-main") / "bob.txt")) << prefixed.err;
  EXPECT_EQ(config_of("branch.bob/main.merge"), "refs/pull/9/head\n");
  EXPECT_EQ(config_of("branch.bob/main.pushRemote"), "");

  // An owner the forge names that makes no valid branch name is refused, and nothing is made.
  request(10, "bad..owner", "main", "bad.txt");
  auto bad = wrapped({"switch", "pr:10", "--no-hooks"}, repo);
  EXPECT_EQ(bad.exit_code, 1) << bad.err;
  EXPECT_NE(bad.err.find("✗ Branch main exists but doesn't track PR #10"), std::string::npos) << bad.err;
  EXPECT_EQ(sb.run({"git", "branch", "--list", "bad..owner/*"}, repo).out, "");
}

}  // namespace
