// A merge killed while it synced main's worktree: main's ref is at the feature's commit, the
// record of the move is left, one file of the move has its new content and the others not,
// and the killed git's lock of the index is left behind; the user has changed another file.
// The next qv takes that lock for the killed git's and finishes the sync, unless a git may be
// at work in the worktree, whatever name or program file it has: then the lock and the
// record stay, the warning names that git, and the printed qv command, run while that git
// works, keeps them again. Who else is there decides nothing: the shell that runs qv, an
// idle program, git's file system monitor, a git that runs qv or another program through a
// shell alias (unless a git of PATH does not list its own commands: then that alias may be
// one); a git that PATH names through a relative directory is never started to be asked, and
// no git of PATH is asked while no process there needs its answer. A qv that cannot see every
// process (in a PID namespace of its own) or cannot look into those outside (in a user
// namespace of its own) keeps the lock as a doubt.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/step_fixture.hpp"
#include "path/path.hpp"
#include "support/background_qv.hpp"
#include "support/dynamic_loader.hpp"
#include "support/pid_namespace.hpp"
#include "support/printed_command.hpp"
#include "support/shell_quote.hpp"
#include "support/waiting_editor.hpp"
#include "utils/hash.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

enum class Party {
  TheShellRunningQv,  // qv run from a shell whose directory is main's worktree
  IdleSleep,
  IdleGit,  // `git hash-object --stdin` waiting on a pipe
  FileSystemMonitor,
  CommitInItsEditor,  // the user's `git commit` waiting in its editor …
  CommitThroughALinkNamedG,
  CommitWithGitDirAndWorkTreeFromTheRoot,
  CommitThroughAHardLinkNamedG,      // a hard link to the git that qv runs
  CommitThroughAHardLinkOfALaterGit,  // … to a git that PATH has after the one qv runs
  CommitThroughAHardLinkedGitCommit,  // a hard link in git's exec-path, a copy of git's own
  CommitThroughAGitCommitOfACopiedExecPath,  // … in an exec-path that no git on PATH has
  DashedCommitWithAMessageNamedLikeAShellAlias,  // `git-commit -m wip`, with `alias.wip = !…`
  CommitThroughTheDynamicLoader,                 // ld-linux-x86-64.so.2 <git> commit …
  CommitThroughAnAliasOfCommit,
  CommitBesideAShellAliasOfItsName,  // git runs its own command, never that alias
  CommitBesideAShellAliasOfItsNameWithoutDashedBuiltins,  // and an exec-path without git-commit
  CommitWhileQvRunsInAPidNamespaceOfItsOwn,
  CommitWhileQvRunsInAUserNamespaceOfItsOwn,  // `unshare --user --map-root-user qv …`
  CommitWhileQvRunsInAUserNamespaceAsAnotherUser,  // … mapped to user 1000 there
  CommitWhileQvRunsWithoutTheRightToLookIntoProcesses,  // root without CAP_SYS_PTRACE
  QvFromAPreCommitHook,  // … or running a qv from its pre-commit hook
  QvFromAShellAlias,     // `git l`, with `alias.l = !qv list`
  AShellAlias,           // `git l`, with `alias.l = !sleep 600`
  AShellAliasBesideAGitWithoutACommandList,  // … and a git on PATH that lists no commands
  TheShellRunningQvBesideOtherGitsOnPath,    // two more gits on PATH, which say when started
  Nobody,
  NobodyBesideAGitOfARelativePathDirectory,  // PATH ends in `bin`, and the worktree has bin/git
};

struct Case {
  const char* name;
  Party party;
  bool finished;  // else kept
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class MergeLockHolders : public qvtest::StepFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    for (const char* file : {"a.txt", "b.txt", "user.txt"}) sb.commit_file(repo, file, "main's " + std::string(file) + "\n", file);
    fs::path wt = add_worktree("feature");
    qvtest::write_file(wt / "a.txt", "feature's a\n");
    qvtest::write_file(wt / "b.txt", "feature's b\n");
    git({"commit", "-q", "-am", "feature work"}, wt);
    old_commit = rev("main", repo);
    new_commit = rev("feature", repo);
    elsewhere = wt;
    std::string found = sb.run({"/bin/sh", "-c", "command -v git"}, sb.root()).out;
    real_git = found.substr(0, found.find('\n'));
  }

  // The state the killed sync left; `leftover` the killed git's index.lock.
  void interrupted_sync(bool leftover) {
    git({"update-ref", "refs/heads/main", new_commit, old_commit}, repo);
    std::string record;
    for (const std::string& field : {std::string("refs/heads/main"), repo.string(), old_commit, new_commit})
      record += field + '\0';
    qvtest::write_file(record_path(), record);
    qvtest::write_file(repo / "a.txt", "feature's a\n");
    if (leftover) qvtest::write_file(lock(), "");
    qvtest::write_file(repo / "user.txt", "the user's change\n");
  }
  fs::path record_path() const {
    return repo / ".git" / "qv" / "syncs" / (fmt::format("{:016x}", qv::utils::siphash13("refs/heads/main")) + ".sync");
  }
  fs::path lock() const { return repo / ".git" / "index.lock"; }
  bool recorded() const {
    std::error_code ec;
    return fs::exists(record_path(), ec) && fs::file_size(record_path(), ec) > 0;
  }
  // Whether `pid` runs git (or, for `program`, the program of that name) in main's worktree.
  bool settled(pid_t pid, const std::string& program) {
    std::error_code ec;
    fs::path proc = fs::path("/proc") / std::to_string(pid);
    return fs::read_symlink(proc / "exe", ec).filename() == program && fs::read_symlink(proc / "cwd", ec) == repo;
  }
  std::string kept_warning(pid_t pid, const std::string& name) const {
    return "▲ main is at " + new_commit.substr(0, 12) + ", but an interrupted qv left its worktree at " +
           qv::path::format_path_for_terminal(repo) + " with the files of " + old_commit.substr(0, 12) + ", and git cannot move them: " +
           qv::path::format_path_for_terminal(lock()) + " may be held by process " + std::to_string(pid) + " (" + name + "), which works in " +
           qv::path::format_path_for_terminal(repo) + "\n";
  }
  void expect_finished(const qvtest::RunResult& next) {
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(contains(next.err, "○ Finished syncing the main worktree after an interrupted move of main\n"))
        << next.err;
    EXPECT_FALSE(contains(next.err, "▲")) << next.err;
    EXPECT_EQ(rev("HEAD", repo), new_commit);
    EXPECT_EQ(status(repo), " M user.txt\n");
    EXPECT_EQ(qvtest::read_file(repo / "user.txt"), "the user's change\n");
    EXPECT_EQ(qvtest::read_file(repo / "b.txt"), "feature's b\n");
    EXPECT_FALSE(fs::exists(lock()));
    EXPECT_FALSE(recorded());
  }
  qvtest::RunResult qv_list() { return sb.qv({"list"}, elsewhere); }
  // The first of `ways` to start a program that works here; none where none does.
  std::vector<std::string> first_that_works(const std::vector<std::vector<std::string>>& ways) {
    for (const auto& words : ways) {
      std::vector<std::string> probe = words;
      probe.push_back("true");
      if (sb.run(probe, sb.root()).ok()) return words;
    }
    return {};
  }
  // The words that start a program in a PID namespace of its own with its own /proc (in a
  // user namespace too where this process may not make one alone); none where neither can be.
  std::vector<std::string> own_pid_namespace() {
    return first_that_works({{"unshare", "--pid", "--fork", "--mount-proc"},
                             {"unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc"}});
  }
  // A git of PATH after the one qv runs: it says that it was started, and lists no commands
  // where `lists` is false; else it is that git.
  void later_git(const std::string& dir, bool lists) {
    fs::create_directories(at(dir));
    std::string script = "#!/bin/sh\n: >" + qvtest::sh_quote(at("started").string()) + "\n";
    if (!lists) script = "#!/bin/sh\ncase \"$1\" in --list-cmds=*) exit 1;; esac\n";
    qvtest::write_file(at(dir) / "git", script + "exec " + qvtest::sh_quote(real_git) + " \"$@\"\n");
    fs::permissions(at(dir) / "git", fs::perms::owner_all);
    sb.set_env("PATH", sb.env()["PATH"] + ":" + at(dir).string());
  }

  std::string old_commit, new_commit, real_git;
  // The words that start qv where it cannot see every process or look into every process.
  std::vector<std::string> in_namespace;
  fs::path elsewhere;  // the feature's worktree, where qv runs unless the case says otherwise
};

// The user's `git commit` of user.txt by `program`, with --git-dir and --work-tree where it
// runs from elsewhere.
std::vector<std::string> user_commit(const std::string& program, bool from_elsewhere, const fs::path& repo) {
  std::vector<std::string> argv{program};
  if (from_elsewhere) argv.insert(argv.end(), {"--git-dir=" + (repo / ".git").string(), "--work-tree=" + repo.string()});
  argv.insert(argv.end(), {"commit", "-q", "--", "user.txt"});
  return argv;
}

TEST_P(MergeLockHolders, TheNextQvFinishesTheSyncUnlessAGitMayBeAtWorkThere) {
  const Case& c = GetParam();
  bool users_commit = c.party >= Party::CommitInItsEditor && c.party <= Party::QvFromAPreCommitHook;
  // The user's git takes the lock of the index itself: then none is left over.
  interrupted_sync(!users_commit);
  std::unique_ptr<qvtest::WaitingEditor> editor;
  std::unique_ptr<qvtest::BackgroundRun> party;
  std::string name = "git";
  std::optional<qvtest::RunResult> next;
  switch (c.party) {
    case Party::TheShellRunningQv:
      next = sb.run({"bash", "-c", qvtest::sh_quote(QV_BINARY_PATH) + " list; exit $?"}, repo);
      break;
    case Party::IdleSleep:
      party = std::make_unique<qvtest::BackgroundRun>(sb, std::vector<std::string>{"sleep", "600"}, repo, "idle");
      ASSERT_TRUE(qvtest::eventually([&] { return settled(party->pid(), "sleep"); }));
      break;
    case Party::IdleGit:
      ASSERT_EQ(::mkfifo(at("pipe").c_str(), 0600), 0);
      party = std::make_unique<qvtest::BackgroundRun>(
          sb, std::vector<std::string>{"/bin/sh", "-c", "exec git hash-object --stdin <>" + qvtest::sh_quote(at("pipe").string())},
          repo, "idle");
      ASSERT_TRUE(qvtest::eventually([&] { return settled(party->pid(), "git"); }));
      break;
    case Party::FileSystemMonitor:
      if (!contains(sb.run({"git", "version", "--build-options"}, repo).out, "fsmonitor--daemon"))
        GTEST_SKIP() << "this git has no file system monitor daemon";
      party = std::make_unique<qvtest::BackgroundRun>(sb, std::vector<std::string>{"git", "fsmonitor--daemon", "run"},
                                                      repo, "fsmonitor");
      ASSERT_TRUE(qvtest::eventually([&] { return fs::exists(repo / ".git" / "fsmonitor--daemon.ipc"); }))
          << party->output();
      break;
    case Party::CommitInItsEditor:
    case Party::CommitThroughALinkNamedG:
    case Party::CommitWithGitDirAndWorkTreeFromTheRoot:
    case Party::CommitThroughAHardLinkNamedG:
    case Party::CommitThroughAHardLinkOfALaterGit:
    case Party::CommitThroughAHardLinkedGitCommit:
    case Party::CommitThroughAGitCommitOfACopiedExecPath:
    case Party::DashedCommitWithAMessageNamedLikeAShellAlias:
    case Party::CommitThroughTheDynamicLoader:
    case Party::CommitThroughAnAliasOfCommit:
    case Party::CommitBesideAShellAliasOfItsName:
    case Party::CommitBesideAShellAliasOfItsNameWithoutDashedBuiltins:
    case Party::CommitWhileQvRunsInAPidNamespaceOfItsOwn:
    case Party::CommitWhileQvRunsInAUserNamespaceOfItsOwn:
    case Party::CommitWhileQvRunsInAUserNamespaceAsAnotherUser:
    case Party::CommitWhileQvRunsWithoutTheRightToLookIntoProcesses: {
      std::string program = real_git;
      std::vector<std::string> argv;
      if (c.party == Party::CommitThroughALinkNamedG) {
        program = at("g").string();
        name = "g";
        fs::create_symlink(real_git, program);
      }
      if (c.party == Party::CommitThroughAHardLinkNamedG) {
        // Hard links stay on one file system: a copy of git in the sandbox is the git that
        // PATH starts for qv too.
        fs::create_directories(at("bin"));
        fs::copy_file(real_git, at("bin/git"));
        fs::create_hard_link(at("bin/git"), at("bin/g"));
        sb.set_env("PATH", at("bin").string() + ":" + sb.env()["PATH"]);
        program = at("bin/g").string();
        name = "g";
      }
      if (c.party == Party::CommitThroughAHardLinkOfALaterGit) {
        // Another git, as the system's is behind one installed for the user: qv's children
        // run the first.
        fs::create_directories(at("later"));
        fs::copy_file(real_git, at("later/git"));
        fs::create_hard_link(at("later/git"), at("later/g"));
        sb.set_env("PATH", sb.env()["PATH"] + ":" + at("later").string());
        program = at("later/g").string();
        name = "g";
      }
      if (c.party == Party::CommitThroughAHardLinkedGitCommit ||
          c.party == Party::DashedCommitWithAMessageNamedLikeAShellAlias) {
        // An exec-path of git's programs as a source install makes it, its git a copy of the
        // one PATH starts, for qv as for the user.
        fs::create_directories(at("exec"));
        fs::copy_file(real_git, at("exec/git"));
        fs::create_hard_link(at("exec/git"), at("exec/git-commit"));
        sb.set_env("GIT_EXEC_PATH", at("exec").string());
        argv = {at("exec/git-commit").string(), "-q", "--", "user.txt"};
        name = "git-commit";
      }
      if (c.party == Party::DashedCommitWithAMessageNamedLikeAShellAlias) {
        git({"config", "alias.wip", "!git add -A && git commit -m wip"}, repo);
        argv = {at("exec/git-commit").string(), "-q", "-e", "-m", "wip", "--", "user.txt"};
      }
      if (c.party == Party::CommitThroughAGitCommitOfACopiedExecPath) {
        // Neither qv's git nor its exec-path knows this file.
        fs::create_directories(at("copied"));
        fs::copy_file(real_git, at("copied/git"));
        fs::create_hard_link(at("copied/git"), at("copied/git-commit"));
        argv = {at("copied/git-commit").string(), "-q", "--", "user.txt"};
        name = "git-commit";
      }
      if (c.party == Party::CommitThroughTheDynamicLoader) {
        auto loader = qvtest::dynamic_loader();
        if (!loader) GTEST_SKIP() << "this build has no dynamic loader";
        argv = {loader->string(), real_git, "commit", "-q", "--", "user.txt"};
        // The system keeps 15 bytes of a program's name.
        name = loader->filename().string().substr(0, 15);
      }
      if (c.party == Party::CommitThroughAnAliasOfCommit) {
        git({"config", "alias.ci", "commit"}, repo);
        git({"config", "alias.l", "!true"}, repo);
        argv = {real_git, "ci", "-q", "--", "user.txt"};
      }
      if (c.party == Party::CommitBesideAShellAliasOfItsName ||
          c.party == Party::CommitBesideAShellAliasOfItsNameWithoutDashedBuiltins)
        git({"config", "alias.commit", "!true"}, repo);
      if (c.party == Party::CommitBesideAShellAliasOfItsNameWithoutDashedBuiltins) {
        // git built without its dashed builtins: the exec-path holds git alone.
        fs::create_directories(at("bare-exec"));
        fs::copy_file(real_git, at("bare-exec/git"));
        sb.set_env("GIT_EXEC_PATH", at("bare-exec").string());
      }
      if (c.party == Party::CommitWhileQvRunsInAPidNamespaceOfItsOwn) {
        in_namespace = own_pid_namespace();
        if (in_namespace.empty()) GTEST_SKIP() << "this process cannot give a child a PID namespace of its own";
      }
      if (c.party == Party::CommitWhileQvRunsInAUserNamespaceOfItsOwn) {
        in_namespace = first_that_works({{"unshare", "--user", "--map-root-user"}});
        if (in_namespace.empty()) GTEST_SKIP() << "this process cannot give a child a user namespace of its own";
      }
      if (c.party == Party::CommitWhileQvRunsInAUserNamespaceAsAnotherUser) {
        // The user qv runs as there is this one outside: the lock and the repository are its.
        in_namespace = first_that_works({{"unshare", "--user", "--map-user=1000", "--map-group=1000"}});
        if (in_namespace.empty())
          GTEST_SKIP() << "this process cannot give a child a user namespace of its own with another user's number";
      }
      if (c.party == Party::CommitWhileQvRunsWithoutTheRightToLookIntoProcesses) {
        // The user's commit, root's as the lock is, may not be looked into by a root without it.
        if (::geteuid() != 0) GTEST_SKIP() << "the commit is root's only when the test runs as root";
        in_namespace = first_that_works({{"setpriv", "--bounding-set=-sys_ptrace"}});
        if (in_namespace.empty()) GTEST_SKIP() << "this process cannot start a child without CAP_SYS_PTRACE";
      }
      bool from_the_root = c.party == Party::CommitWithGitDirAndWorkTreeFromTheRoot;
      if (argv.empty()) argv = user_commit(program, from_the_root, repo);
      editor = std::make_unique<qvtest::WaitingEditor>(sb);
      party = editor->start(argv, from_the_root ? fs::path("/") : repo);
      ASSERT_TRUE(fs::exists(lock()));
      break;
    }
    case Party::QvFromAPreCommitHook: {
      git_hook("pre-commit", "#!/bin/sh\n" + qvtest::sh_quote(QV_BINARY_PATH) + " list 2>" + qvtest::sh_quote(at("hook.err").string()) +
                                 "\necho $? >" + qvtest::sh_quote(at("hook.code").string()) + "\n");
      std::vector<std::string> argv{real_git, "commit", "-q", "-m", "the user's commit", "--", "user.txt"};
      party = std::make_unique<qvtest::BackgroundRun>(sb, argv, repo, "user-git");
      auto st = party->wait();
      ASSERT_TRUE(qvtest::exited_with(st, 0)) << qvtest::describe_status(st) << party->output();
      next = qvtest::RunResult{std::stoi(qvtest::read_file(at("hook.code")).value_or("-1")), 0, "",
                               qvtest::read_file(at("hook.err")).value_or("")};
      break;
    }
    case Party::QvFromAShellAlias:
      git({"config", "alias.l", "!" + qvtest::sh_quote(QV_BINARY_PATH) + " list"}, repo);
      next = sb.run({"git", "l"}, repo);
      break;
    case Party::AShellAliasBesideAGitWithoutACommandList:
      later_git("later", false);
      [[fallthrough]];
    case Party::AShellAlias:
      git({"config", "alias.l", "!sleep 600"}, repo);
      party = std::make_unique<qvtest::BackgroundRun>(sb, std::vector<std::string>{"git", "l"}, repo, "alias");
      ASSERT_TRUE(qvtest::eventually([&] { return settled(party->pid(), "git"); }));
      break;
    case Party::TheShellRunningQvBesideOtherGitsOnPath:
      later_git("later", true);
      later_git("later2", true);
      next = sb.run({"bash", "-c", qvtest::sh_quote(QV_BINARY_PATH) + " list; exit $?"}, repo);
      break;
    case Party::Nobody:
      break;
    case Party::NobodyBesideAGitOfARelativePathDirectory:
      // A file of the worktree qv runs in, which PATH names only through the directory qv
      // happens to run in: known as a git by its file, never started.
      fs::create_directories(elsewhere / "bin");
      qvtest::write_file(elsewhere / "bin" / "git", "#!/bin/sh\n: >" + qvtest::sh_quote(at("started").string()) + "\n");
      fs::permissions(elsewhere / "bin" / "git", fs::perms::owner_all);
      sb.set_env("PATH", sb.env()["PATH"] + ":bin");
      break;
  }
  if (!next && !in_namespace.empty()) {
    in_namespace.insert(in_namespace.end(), {QV_BINARY_PATH, "list"});
    next = sb.run(in_namespace, elsewhere);
  }
  if (!next) next = qv_list();
  if (c.finished) {
    expect_finished(qvtest::past_a_doubt(sb, *next, lock()));
    EXPECT_FALSE(fs::exists(at("started"))) << "a git was started that nothing needed to ask";
    return;
  }
  EXPECT_EQ(next->exit_code, 0) << next->err;
  EXPECT_FALSE(contains(next->err, "Finished syncing")) << next->err;
  std::string command = qvtest::printed_after(
      next->err, "↳ qv tries again at its next command; to sync it now once no git runs there, run ");
  if (!in_namespace.empty()) {
    EXPECT_TRUE(contains(next->err, ", and git cannot move them: " + qvtest::unseen_holder(lock()) + "\n"))
        << next->err;
    // Nothing tells qv there when the lock is free: it goes by hand.
    EXPECT_EQ(command, "rm -f " + qv::path::format_path_for_command(lock()) + " && qv -C " +
                           qv::path::format_path_for_command(repo) + " list")
        << next->err;
  } else {
    EXPECT_TRUE(contains(next->err, kept_warning(party->pid(), name))) << next->err;
    // qv removes the lock itself once no git works there.
    EXPECT_EQ(command, "qv -C " + qv::path::format_path_for_command(repo) + " list") << next->err;
  }
  EXPECT_TRUE(recorded());
  EXPECT_EQ(qvtest::read_file(repo / "b.txt"), "main's b.txt\n") << "the files stay as they were";
  EXPECT_EQ(qvtest::read_file(repo / "user.txt"), "the user's change\n");
  if (c.party == Party::IdleGit || c.party == Party::AShellAliasBesideAGitWithoutACommandList) {
    // The leftover lock stays while that git lives; once it has ended, the lock can only be
    // the killed git's, and the printed command finishes the sync.
    EXPECT_TRUE(fs::exists(lock()));
    party.reset();
    expect_finished(qvtest::past_a_doubt(sb, qvtest::run_printed(sb, command), lock()));
    return;
  }
  if (editor && in_namespace.empty()) {
    // Run while the user's commit waits, the printed command keeps that commit's lock.
    auto again = qvtest::run_printed(sb, command);
    EXPECT_EQ(again.exit_code, 0) << command << "\n" << again.err;
    EXPECT_TRUE(contains(again.err, kept_warning(party->pid(), name))) << again.err;
    EXPECT_TRUE(fs::exists(lock()));
    EXPECT_TRUE(recorded());
  }
  // The user's commit lands.
  if (editor) editor->finish(*party);
  EXPECT_EQ(sb.git({"show", "HEAD:user.txt"}, repo), "the user's change\n");
  EXPECT_EQ(rev("HEAD^", repo), new_commit);
  // Run once it has, the printed command syncs the worktree onto that commit: nothing staged
  // would undo the merge.
  std::string head = rev("HEAD", repo);
  auto after = qvtest::run_printed(sb, command);
  EXPECT_EQ(after.exit_code, 0) << command << "\n" << after.err;
  EXPECT_TRUE(contains(after.err, "○ Finished syncing the main worktree after an interrupted move of main\n"))
      << after.err;
  EXPECT_FALSE(contains(after.err, "▲")) << after.err;
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_FALSE(recorded());
  EXPECT_EQ(rev("HEAD", repo), head);
  EXPECT_EQ(status(repo), "");
  EXPECT_EQ(qvtest::read_file(repo / "b.txt"), "feature's b\n");
  EXPECT_EQ(sb.git({"show", "HEAD:user.txt"}, repo), "the user's change\n");
}

INSTANTIATE_TEST_SUITE_P(
    Parties, MergeLockHolders,
    ::testing::Values(Case{"TheShellRunningQv", Party::TheShellRunningQv, true},
                      Case{"AnIdleSleep", Party::IdleSleep, true}, Case{"AnIdleGit", Party::IdleGit, false},
                      Case{"TheFileSystemMonitorDaemon", Party::FileSystemMonitor, true},
                      Case{"TheUsersCommitInItsEditor", Party::CommitInItsEditor, false},
                      Case{"TheUsersCommitThroughALinkNamedG", Party::CommitThroughALinkNamedG, false},
                      Case{"TheUsersCommitWithGitDirAndWorkTreeFromTheRoot",
                           Party::CommitWithGitDirAndWorkTreeFromTheRoot, false},
                      Case{"TheUsersCommitThroughAHardLinkNamedG", Party::CommitThroughAHardLinkNamedG, false},
                      Case{"TheUsersCommitThroughAHardLinkOfALaterGitOnPath", Party::CommitThroughAHardLinkOfALaterGit,
                           false},
                      Case{"TheUsersCommitThroughAHardLinkedGitCommit", Party::CommitThroughAHardLinkedGitCommit, false},
                      Case{"TheUsersCommitThroughAGitCommitOfACopiedExecPath",
                           Party::CommitThroughAGitCommitOfACopiedExecPath, false},
                      Case{"TheUsersDashedCommitWithAMessageNamedLikeAShellAlias",
                           Party::DashedCommitWithAMessageNamedLikeAShellAlias, false},
                      Case{"TheUsersCommitThroughTheDynamicLoader", Party::CommitThroughTheDynamicLoader, false},
                      Case{"TheUsersCommitThroughAnAliasOfCommit", Party::CommitThroughAnAliasOfCommit, false},
                      Case{"TheUsersCommitBesideAShellAliasOfItsName", Party::CommitBesideAShellAliasOfItsName, false},
                      Case{"TheUsersCommitBesideAShellAliasOfItsNameWithoutDashedBuiltins",
                           Party::CommitBesideAShellAliasOfItsNameWithoutDashedBuiltins, false},
                      Case{"TheUsersCommitWhileQvRunsInAPidNamespaceOfItsOwn",
                           Party::CommitWhileQvRunsInAPidNamespaceOfItsOwn, false},
                      Case{"TheUsersCommitWhileQvRunsInAUserNamespaceOfItsOwn",
                           Party::CommitWhileQvRunsInAUserNamespaceOfItsOwn, false},
                      Case{"TheUsersCommitWhileQvRunsInAUserNamespaceAsAnotherUser",
                           Party::CommitWhileQvRunsInAUserNamespaceAsAnotherUser, false},
                      Case{"TheUsersCommitWhileQvRunsWithoutTheRightToLookIntoProcesses",
                           Party::CommitWhileQvRunsWithoutTheRightToLookIntoProcesses, false},
                      Case{"QvFromAPreCommitHookOfTheUsersCommit", Party::QvFromAPreCommitHook, false},
                      Case{"QvFromAShellAliasInTheWorktree", Party::QvFromAShellAlias, true},
                      Case{"AShellAliasAtWorkInTheWorktree", Party::AShellAlias, true},
                      Case{"AShellAliasBesideAGitOnPathThatListsNoCommands",
                           Party::AShellAliasBesideAGitWithoutACommandList, false},
                      Case{"TheShellRunningQvBesideOtherGitsOnPath", Party::TheShellRunningQvBesideOtherGitsOnPath,
                           true},
                      Case{"Nobody", Party::Nobody, true},
                      Case{"NobodyBesideAGitOfARelativePathDirectory", Party::NobodyBesideAGitOfARelativePathDirectory,
                           true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
