// Who may hold git's lock file, judged against real processes that this one did not start
// (each is left to the system's first process, as a user's git in another terminal is): a
// git that works in a directory asked about, by whatever path, whatever name it was started
// by (a link to git, a hard link to one of the programs known as git's, a name of git's own,
// the dynamic loader running any of them), unless its command line makes it one of git's
// servers or a shell alias, which never take those locks; and any program that has the lock
// or another file asked about open from elsewhere. A program other than git in those
// directories (one named `gitk` too), a git in a directory whose path only begins with one of
// theirs, this process's own children and a process that has nothing to do with the
// directories are clear, where this process sees every process of the system (else nothing is
// clear). What costs work to learn of git (the programs of its exec-paths, which of the
// repository's shell aliases git has no command of that name for) is asked once, and only
// where a process in those directories is not told without it.

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/processes.hpp"
#include "support/background_qv.hpp"
#include "support/build_form.hpp"
#include "support/dynamic_loader.hpp"
#include "support/pid_namespace.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = std::filesystem;
using qv::platform::LockHolder;
using Kind = LockHolder::Kind;

// A process started by a shell that ends at once, so that it belongs to no process of the
// test's; killed when dropped.
class Orphan {
 public:
  // `command` runs in the background of `sh -c`, in `cwd`; it settles in `settles_in`, under
  // the program name `settles_as` where that is given.
  Orphan(qvtest::Sandbox& sb, const std::string& command, const fs::path& cwd, const fs::path& settles_in,
         const std::string& settles_as) {
    auto r = sb.run({"/bin/sh", "-c", "{ " + command + "; } >/dev/null 2>&1 </dev/null & echo $!"}, cwd);
    pid_ = static_cast<pid_t>(std::stol(r.out));
    // Running its own program, not still the shell's copy that starts it, where it stays.
    EXPECT_TRUE(qvtest::eventually([&] {
      auto name = qv::platform::process_name(pid_);
      return name && *name != "sh" && (settles_as.empty() || *name == settles_as) &&
             qv::platform::process_cwd(pid_) == settles_in.string();
    }, std::chrono::seconds(30)));
  }
  ~Orphan() {
    ::kill(pid_, SIGKILL);
    qvtest::eventually([&] { return qvtest::has_ended(pid_); });
  }
  Orphan(const Orphan&) = delete;
  Orphan& operator=(const Orphan&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = 0;
};

class LockHolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qvtest::kPortable) GTEST_SKIP() << "the portable build has no process table";
    fs::create_directories(worktree() / "sub");
    fs::create_directories(git_dir());
    qvtest::write_file(lock(), "");
    qvtest::write_file(index(), "");
    fs::create_directories(sb.root() / "elsewhere");
    fs::create_directories(sb.root() / "wt.feature2");
    sleep_program = program("sleep");
    git_program = program("git");
    bash_program = program("bash");
    ASSERT_EQ(::mkfifo(fifo().c_str(), 0600), 0);
    // A stand-in that git's own name leads to: a copy of the shell, whose words after its
    // script can be any git command line; another named as git's dashed commit.
    fs::create_directories(sb.root() / "stand-in");
    fs::copy_file(bash_program, sb.root() / "stand-in" / "git");
    fs::copy_file(bash_program, sb.root() / "stand-in" / "git-commit");
  }
  std::string program(const std::string& name) {
    std::string found = sb.run({"/bin/sh", "-c", "command -v " + name}, sb.root()).out;
    return found.substr(0, found.find('\n'));
  }
  // A pipe that a program reading it, opened for reading and writing, waits on for ever.
  fs::path fifo() const { return sb.root() / "fifo"; }
  fs::path worktree() const { return sb.root() / "wt"; }
  fs::path git_dir() const { return sb.root() / "repo.git" / "worktrees" / "wt"; }
  fs::path lock() const { return git_dir() / "index.lock"; }
  fs::path index() const { return git_dir() / "index"; }
  // A copy of git known by its file, as a git of PATH is, with hard links to it named `g` and
  // `git-hash-object` (the copy lives on the sandbox's file system, where the links must be).
  fs::path known_git() const { return sb.root() / "known" / "git"; }
  void copy_known_git() {
    fs::create_directories(known_git().parent_path());
    fs::copy_file(git_program, known_git());
    fs::create_hard_link(known_git(), known_git().parent_path() / "g");
    fs::create_hard_link(known_git(), known_git().parent_path() / "git-hash-object");
  }
  // Another copy, as a program of git's exec-path is, known only once git is asked, with a
  // hard link to it named `h`.
  fs::path exec_git() const { return sb.root() / "exec" / "git-hash-object"; }
  void copy_exec_git() {
    fs::create_directories(exec_git().parent_path());
    fs::copy_file(git_program, exec_git());
    fs::create_hard_link(exec_git(), exec_git().parent_path() / "h");
  }
  // No holder; where not every process of the system is seen, the doubt that says so.
  static void expect_clear(const std::optional<LockHolder>& found) {
    if (!qvtest::sees_every_process()) {
      ASSERT_TRUE(found);
      EXPECT_EQ(found->kind, Kind::NotKnown) << found->pid << " " << found->name << " " << found->path;
      return;
    }
    EXPECT_FALSE(found) << found->pid << " " << found->name << " " << found->path;
  }
  // The judge, with the known git's file and the repository's shell aliases `l` and `status`
  // known at once; asked, git adds the exec-path's program and says that `status` is its own.
  std::optional<LockHolder> judge() {
    qv::platform::GitKnowledge git{{}, {"l", "status"}, {}};
    if (auto id = qv::platform::file_id(known_git().string())) git.programs.insert(*id);
    git.ask = [this, programs = git.programs] {
      ++asked;
      qv::platform::GitKnowledge full{programs, {"l"}, {}};
      if (auto id = qv::platform::file_id(exec_git().string())) full.programs.insert(*id);
      return full;
    };
    return qv::platform::lock_holder(lock().string(), {worktree().string(), git_dir().string()}, {index().string()},
                                     git);
  }
  // Whether this process may give a child a mount namespace of its own with a bind mount.
  bool can_bind_mount() {
    fs::create_directories(sb.root() / "probe");
    return sb.run({"unshare", "-m", "--propagation", "private", "mount", "--bind", worktree().string(),
                   (sb.root() / "probe").string()},
                  sb.root())
        .ok();
  }

  qvtest::Sandbox sb;
  std::string sleep_program, git_program, bash_program;
  int asked = 0;  // the judge's questions to git
};

struct Case {
  // @GIT@, @SLEEP@, @BASH@, @STANDIN@ (a shell that the name git leads to), @DASHED@ (one
  // named git-commit), @LINK@ (a link named g to git), @KNOWN@ (the directory of the known
  // git and its hard links), @EXEC@ (that of the exec-path's program and its link `h`),
  // @UNKNOWN@ (a copy of git named `mine`, known to nobody), @GITK@ (a copy of sleep named
  // gitk), @LOADER@ (the dynamic loader), @LOCK@, @INDEX@, @FIFO@, @WT@ (the worktree) and
  // @BIND@ (a directory to mount it at) stand for their paths
  const char* command;
  const char* from;     // its directory: "git" is the git directory, else under the sandbox
  const char* settles;  // the directory it ends up in, where that is another
  std::optional<Kind> kind;
  const char* program;  // its name as the judge says it; "@LOADER@" the loader's
  const char* path;     // what the judge names: "cwd", "lock", "index"
  bool removes_itself = false;  // the stand-in deletes its own program once it runs
  bool mounts = false;          // it binds the worktree elsewhere in a mount namespace of its own
  bool asks = false;            // only git's answers tell this process
};

void PrintTo(const std::pair<const char*, Case>& c, std::ostream* out) { *out << c.first; }

class LockHolderCases : public LockHolderTest, public ::testing::WithParamInterface<std::pair<const char*, Case>> {};

TEST_P(LockHolderCases, NamesTheProcessThatMayHoldTheLock) {
  const Case& c = GetParam().second;
  auto place = [&](const std::string& name) { return name == "git" ? git_dir() : sb.root() / name; };
  fs::path from = place(c.from);
  fs::path settled = *c.settles ? place(c.settles) : from;
  if (c.mounts && !can_bind_mount()) GTEST_SKIP() << "this process cannot give a child a bind mount of its own";
  fs::create_directories(sb.root() / "bind");
  fs::create_symlink(git_program, sb.root() / "g");
  if (std::string(c.command).find("@KNOWN@") != std::string::npos) copy_known_git();
  if (std::string(c.command).find("@EXEC@") != std::string::npos) copy_exec_git();
  if (std::string(c.command).find("@GITK@") != std::string::npos) {
    fs::create_directories(sb.root() / "gitk");
    fs::copy_file(sleep_program, sb.root() / "gitk" / "gitk");
  }
  std::string command = c.command;
  std::string loader, expected_name = c.program;
  if (command.find("@LOADER@") != std::string::npos) {
    auto found = qvtest::dynamic_loader();
    if (!found) GTEST_SKIP() << "this build has no dynamic loader";
    loader = found->string();
    // The system keeps 15 bytes of a program's name.
    if (expected_name == "@LOADER@") expected_name = found->filename().string().substr(0, 15);
  }
  if (command.find("@UNKNOWN@") != std::string::npos) {
    fs::create_directories(sb.root() / "unknown");
    fs::copy_file(git_program, sb.root() / "unknown" / "mine");
  }
  const std::map<std::string, std::string> paths{
      {"@SLEEP@", sleep_program},
      {"@STANDIN@", (sb.root() / "stand-in" / "git").string()},
      {"@DASHED@", (sb.root() / "stand-in" / "git-commit").string()},
      {"@UNKNOWN@", (sb.root() / "unknown" / "mine").string()},
      {"@LOADER@", loader},
      {"@BASH@", bash_program},
      {"@GIT@", git_program},
      {"@LINK@", (sb.root() / "g").string()},
      {"@KNOWN@", known_git().parent_path().string()},
      {"@EXEC@", exec_git().parent_path().string()},
      {"@GITK@", (sb.root() / "gitk" / "gitk").string()},
      {"@BIND@", (sb.root() / "bind").string()},
      {"@LOCK@", lock().string()},
      {"@INDEX@", index().string()},
      {"@FIFO@", fifo().string()},
      {"@WT@", worktree().string()},
  };
  // Each path is one word of the shell that reads it: inside '…' (the script of a shell the
  // command starts) it is quoted for that shell, and that again for the outer one.
  std::string template_text = command;
  command.clear();
  bool in_quotes = false;
  for (size_t at = 0; at < template_text.size();) {
    size_t end = template_text[at] == '@' ? template_text.find('@', at + 1) : std::string::npos;
    auto path = end == std::string::npos ? paths.end() : paths.find(template_text.substr(at, end + 1 - at));
    if (path == paths.end()) {
      if (template_text[at] == '\'') in_quotes = !in_quotes;
      command += template_text[at++];
      continue;
    }
    command += in_quotes ? "'" + qvtest::sh_quote(qvtest::sh_quote(path->second)) + "'" : qvtest::sh_quote(path->second);
    at = end + 1;
  }
  Orphan holder(sb, command, from, settled, expected_name);
  if (c.removes_itself) ASSERT_TRUE(qvtest::eventually([&] { return !fs::exists(sb.root() / "stand-in" / "git"); }));
  auto found = judge();
  EXPECT_EQ(asked, c.asks ? 1 : 0) << "git was asked " << asked << " times";
  if (!c.kind) {
    expect_clear(found);
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->kind, *c.kind);
  EXPECT_EQ(found->pid, holder.pid());
  EXPECT_EQ(found->name, expected_name);
  std::string path = c.path;
  EXPECT_EQ(found->path, (path == "lock" ? lock() : path == "index" ? index() : settled).string());
}

INSTANTIATE_TEST_SUITE_P(
    Processes, LockHolderCases,
    ::testing::Values(
        std::pair{"AGitInTheWorktree", Case{"exec @GIT@ hash-object --stdin <>@FIFO@", "wt/sub", "", Kind::WorksIn, "git", "cwd"}},
        std::pair{"AGitInTheGitDirectory", Case{"exec @GIT@ hash-object --stdin <>@FIFO@", "git", "", Kind::WorksIn, "git", "cwd"}},
        std::pair{"AGitStartedThroughALinkOfAnotherName",
                  Case{"exec @LINK@ hash-object --stdin <>@FIFO@", "wt/sub", "", Kind::WorksIn, "g", "cwd"}},
        std::pair{"AGitStartedThroughAHardLinkOfAnotherName",
                  Case{"exec @KNOWN@/g hash-object --stdin <>@FIFO@", "wt/sub", "", Kind::WorksIn, "g", "cwd"}},
        std::pair{"AGitOfTheExecPathUnderAnotherName",
                  Case{"exec @EXEC@/h hash-object --stdin <>@FIFO@", "wt/sub", "", Kind::WorksIn, "h", "cwd", false,
                       false, true}},
        std::pair{"AGitCommandThroughItsDashedHardLink",
                  Case{"exec @KNOWN@/git-hash-object --stdin <>@FIFO@", "wt/sub", "", Kind::WorksIn, "git-hash-object",
                       "cwd"}},
        std::pair{"AGitStartedUnderADashedNameWhateverItsFile",
                  Case{"exec @BASH@ -c 'exec -a git-hash-object @UNKNOWN@ --stdin <>@FIFO@'", "wt/sub", "",
                       Kind::WorksIn, "mine", "cwd"}},
        std::pair{"ADashedGitCommandWhoseWordsNameAShellAlias",
                  Case{"exec @DASHED@ -c 'read x <>@FIFO@' -q -e -m l -- user.txt", "wt/sub", "", Kind::WorksIn,
                       "git-commit", "cwd"}},
        std::pair{"AGitThroughTheDynamicLoader",
                  Case{"exec @LOADER@ --library-path @KNOWN@ @KNOWN@/g hash-object --stdin <>@FIFO@", "wt/sub", "",
                       Kind::WorksIn, "@LOADER@", "cwd"}},
        std::pair{"AGitUnderAnotherNameThroughTheDynamicLoader",
                  Case{"exec @LOADER@ --argv0 git-hash-object @UNKNOWN@ --stdin <>@FIFO@", "wt/sub", "", Kind::WorksIn,
                       "@LOADER@", "cwd"}},
        std::pair{"AShellAliasThroughTheDynamicLoader",
                  Case{"exec @LOADER@ @STANDIN@ -c 'read x <>@FIFO@' L", "wt/sub", "", std::nullopt, "", "", false,
                       false, true}},
        std::pair{"AnotherProgramThroughTheDynamicLoader",
                  Case{"exec @LOADER@ @SLEEP@ 60", "wt/sub", "", std::nullopt, "", ""}},
        std::pair{"AGitInABindMountOfTheWorktree",
                  Case{"exec unshare -m --propagation private /bin/sh -c 'mount --bind @WT@ @BIND@ && cd @BIND@/sub && "
                       "exec @GIT@ hash-object --stdin <>@FIFO@'",
                       "elsewhere", "bind/sub", Kind::WorksIn, "git", "cwd", false, true}},
        std::pair{"AGitByTheCommandAfterGitsOwnOptions",
                  Case{"exec @STANDIN@ -c 'read x <>@FIFO@' -C . --no-pager --git-dir=.git hash-object", "wt/sub", "",
                       Kind::WorksIn, "git", "cwd"}},
        std::pair{"AGitWhoseProgramIsGoneFromTheDisk",
                  Case{"exec @STANDIN@ -c 'rm -f @STANDIN@; read x <>@FIFO@' hash-object", "wt/sub", "", Kind::WorksIn,
                       "git", "cwd", true}},
        std::pair{"TheFileSystemMonitorDaemon",
                  Case{"exec @STANDIN@ -c 'read x <>@FIFO@' fsmonitor--daemon run", "wt/sub", "", std::nullopt, "", ""}},
        std::pair{"TheFileSystemMonitorDaemonAfterGitsOwnOptions",
                  Case{"exec @STANDIN@ -c 'read x <>@FIFO@' -C @WT@ -c core.fsmonitor=true fsmonitor--daemon start",
                       "wt/sub", "", std::nullopt, "", ""}},
        std::pair{"TheCredentialCacheDaemon",
                  Case{"exec @GIT@ credential-cache--daemon @WT@/sub/cache/socket", "elsewhere", "wt/sub/cache", std::nullopt,
                       "", ""}},
        std::pair{"AGitThatRunsThisProgram",
                  Case{"exec @STANDIN@ -c 'read x <>@FIFO@' qv list", "wt/sub", "", std::nullopt, "", ""}},
        std::pair{"AGitThatRunsAShellAlias",
                  Case{"exec @STANDIN@ -c 'read x <>@FIFO@' -c x.y=z L", "wt/sub", "", std::nullopt, "", "", false,
                       false, true}},
        std::pair{"AGitThatRunsItsOwnCommandOfAShellAliasName",
                  Case{"exec @STANDIN@ -c 'read x <>@FIFO@' status", "wt/sub", "", Kind::WorksIn, "git", "cwd", false,
                       false, true}},
        std::pair{"AGitThatRunsAnotherAlias",
                  Case{"exec @STANDIN@ -c 'read x <>@FIFO@' ci", "wt/sub", "", Kind::WorksIn, "git", "cwd"}},
        std::pair{"AGitInAWorktreeWhosePathBeginsWithTheSame",
                  Case{"exec @GIT@ hash-object --stdin <>@FIFO@", "wt.feature2", "", std::nullopt, "", ""}},
        std::pair{"AnotherProgramInTheWorktree", Case{"exec @SLEEP@ 60", "wt/sub", "", std::nullopt, "", ""}},
        std::pair{"AProgramNamedGitkInTheWorktree", Case{"exec @GITK@ 60", "wt/sub", "", std::nullopt, "gitk", ""}},
        std::pair{"AnotherProgramInTheGitDirectory", Case{"exec @SLEEP@ 60", "git", "", std::nullopt, "", ""}},
        std::pair{"AnotherProgramHasTheLockOpenFromElsewhere",
                  Case{"exec @SLEEP@ 60 3>>@LOCK@", "elsewhere", "", Kind::HasOpen, "sleep", "lock"}},
        std::pair{"AnotherProgramHasTheIndexOpenFromElsewhere",
                  Case{"exec @SLEEP@ 60 3<@INDEX@", "elsewhere", "", Kind::HasOpen, "sleep", "index"}},
        std::pair{"AGitElsewhereWithNothingOpen",
                  Case{"exec @GIT@ hash-object --stdin <>@FIFO@", "elsewhere", "", std::nullopt, "", ""}}),
    [](const auto& info) { return std::string(info.param.first); });

// A user's process that the system does not let this one look into: a doubt when it runs as
// the lock's owner (here with another group, which hides it from a process of that user's
// first group), clear when it is another user's (root's, for that user: every process the
// system started). The judge runs as that user, without root's right to look into any process,
// in a child of this process that reaches the lock through a directory it opened before.
struct HiddenCase {
  const char* name;
  bool other_group;  // the user's process runs with a group other than the user's first
  bool doubt;
};

void PrintTo(const HiddenCase& c, std::ostream* out) { *out << c.name; }

class HiddenProcesses : public LockHolderTest, public ::testing::WithParamInterface<HiddenCase> {
 protected:
  // A user of this test's own, whom no other process on the system runs as.
  const uid_t user = static_cast<uid_t>(200000 + ::getpid() % 100000);
  // The judge's answer in a child running as the user: none, or its kind and process.
  std::optional<std::pair<Kind, pid_t>> judge_as_the_user() {
    int dir = ::open(git_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int answer[2];
    if (dir < 0 || ::pipe(answer) != 0) return std::pair{Kind::OtherUser, pid_t{-1}};
    pid_t child = ::fork();
    if (child == 0) {
      ::close(answer[0]);
      long reply[2] = {-1, 0};
      if (::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 && ::setresuid(user, user, user) == 0) {
        std::string lock_path = "/proc/self/fd/" + std::to_string(dir) + "/" + lock().filename().string();
        auto found = qv::platform::lock_holder(lock_path, {}, {}, {});
        reply[0] = found ? static_cast<long>(found->kind) : -2;
        reply[1] = found ? found->pid : 0;
      }
      (void)!::write(answer[1], reply, sizeof reply);
      ::_exit(0);
    }
    ::close(answer[1]);
    ::close(dir);
    long reply[2] = {-1, 0};
    bool read_all = ::read(answer[0], reply, sizeof reply) == static_cast<ssize_t>(sizeof reply);
    ::close(answer[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(read_all && reply[0] != -1) << "the child could not become the user";
    if (reply[0] == -2) return std::nullopt;
    return std::pair{static_cast<Kind>(reply[0]), static_cast<pid_t>(reply[1])};
  }
};

TEST_P(HiddenProcesses, AreADoubtOnlyAsTheLocksOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can start processes of another user here";
  if (program("setpriv").empty()) GTEST_SKIP() << "no setpriv";
  const HiddenCase& c = GetParam();
  ASSERT_EQ(::chown(lock().c_str(), user, user), 0);
  Orphan users(sb,
               "exec setpriv --reuid=" + std::to_string(user) + " --regid=" + std::to_string(user + c.other_group) +
                   " --clear-groups " + sleep_program + " 60",
               sb.root() / "elsewhere", sb.root() / "elsewhere", "sleep");
  auto found = judge_as_the_user();
  if (!qvtest::sees_every_process()) {
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, Kind::NotKnown);
    return;
  }
  if (!c.doubt) {
    EXPECT_FALSE(found) << static_cast<int>(found->first) << " " << found->second;
    return;
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, Kind::NotKnown);
  EXPECT_EQ(found->second, users.pid());
}

INSTANTIATE_TEST_SUITE_P(Users, HiddenProcesses,
                         ::testing::Values(HiddenCase{"TheOwnersProcessWithAnotherGroup", true, true},
                                           HiddenCase{"TheOwnersProcessWithItsGroupAndRootsProcesses", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// What this process started is its own work, not another's hold on the lock: a git of its
// own in the worktree.
TEST_F(LockHolderTest, ThisProcessAndItsChildrenAreClear) {
  qvtest::BackgroundRun child(sb,
                              {"/bin/sh", "-c",
                               "exec " + qvtest::sh_quote(git_program) + " hash-object --stdin <>" +
                                   qvtest::sh_quote(fifo().string())},
                              worktree());
  ASSERT_TRUE(qvtest::eventually([&] {
    return qv::platform::git_arguments(child.pid(), {}) && qv::platform::process_cwd(child.pid()) == worktree().string();
  }));
  expect_clear(judge());
}

}  // namespace
