// The wrapper functions in the real shells: `eval "$(qv config shell init bash)"` and its
// zsh, fish and nushell forms, with a stub program standing in for qv through QUORVEL_BIN.
// The stub writes the directive file and exits with a chosen code; every case runs with a
// private TMPDIR that must be empty afterwards.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

struct ShellRun {
  std::string name;
  V argv;  // the shell and its options; the script is appended
  std::string init;  // loads the wrapper from the real qv
  std::string status;  // the last status, as the shell spells it
};

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string rest = path;
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    if (end > start && ::access((fs::path(rest.substr(start, end - start)) / program).c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

std::vector<ShellRun> shells() {
  std::vector<ShellRun> out{
      {"bash", {"bash", "--norc", "--noprofile", "-c"}, "eval \"$(qv config shell init bash)\"", "$?"},
      {"zsh", {"zsh", "-f", "-c"}, "eval \"$(qv config shell init zsh)\"", "$?"},
      {"fish", {"fish", "--no-config", "-c"}, "qv config shell init fish | source", "$status"},
  };
  std::vector<ShellRun> found;
  for (auto& s : out)
    if (on_path(s.argv[0])) found.push_back(std::move(s));
  return found;
}

// A sandbox with the built qv on PATH, a private TMPDIR and a stub program.
struct WrapperWorld {
  qvtest::Sandbox sb;
  fs::path bin = sb.root() / "bin";
  fs::path tmp = sb.root() / "tmp";
  fs::path stub = sb.root() / "stub";
  fs::path args_log = sb.root() / "args.log";

  WrapperWorld() {
    fs::create_directories(bin);
    fs::create_directories(tmp);
    fs::create_symlink(QV_BINARY_PATH, bin / "qv");
    sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
    sb.set_env("TMPDIR", tmp.string());
    sb.set_env("QUORVEL_BIN", stub.string());
    // Arguments: the directory to write ("-" for none) and the exit code; every argument is
    // logged one per line.
    qvtest::write_file(stub,
                       "#!/bin/bash\n"
                       "printf '%s\\n' \"$@\" > " + qvtest::sh_quote(args_log.string()) + "\n"
                       "[ -n \"${COMPLETE:-}\" ] && { echo \"complete:$COMPLETE\"; exit 0; }\n"
                       "[ \"$1\" != - ] && printf '%s' \"$1\" > \"$QUORVEL_DIRECTIVE_CD_FILE\"\n"
                       "exit \"${2:-0}\"\n");
    fs::permissions(stub, fs::perms::owner_all);
  }

  qvtest::RunResult run(const ShellRun& shell, const std::string& body) {
    V argv = shell.argv;
    argv.push_back(shell.init + "\n" + body);
    return sb.run(argv, sb.root());
  }

  bool tmp_empty() const { return fs::is_empty(tmp); }
};

TEST(ShellWrapper, ChangesDirectoryAndPassesTheProgramsStatus) {
  struct Case {
    std::string target;  // "-": the program writes nothing
    int code;
    bool enters;  // the shell ends in the target
    int status;   // -1: any non-zero status
  };
  auto shell_list = shells();
  ASSERT_FALSE(shell_list.empty()) << "no shell found on PATH";
  for (const auto& shell : shell_list) {
    WrapperWorld w;
    fs::path target = w.sb.root() / "a dir with 'quotes' and spaces";
    fs::create_directories(target);
    const std::vector<Case> cases{
        {target.string(), 0, true, 0},
        {"-", 3, false, 3},
        {target.string(), 5, true, 5},           // a failing program's directory is still entered
        {(w.sb.root() / "missing").string(), 0, false, -1},  // the cd fails: its status
    };
    for (const auto& c : cases) {
      std::string q = "'" + c.target + "'";
      if (c.target.find('\'') != std::string::npos) q = "\"" + c.target + "\"";
      auto r = w.run(shell, "cd " + qvtest::sh_quote(w.sb.root().string()) + "; qv " + q + " " + std::to_string(c.code) +
                                "; echo \"status=" + shell.status + "\"; pwd");
      std::string label = shell.name + " " + c.target + " " + std::to_string(c.code);
      if (c.status >= 0)
        EXPECT_NE(r.out.find("status=" + std::to_string(c.status) + "\n"), std::string::npos) << label << r.out << r.err;
      else
        EXPECT_EQ(r.out.find("status=0\n"), std::string::npos) << label << r.out;
      std::string where = (c.enters ? target : w.sb.root()).string() + "\n";
      EXPECT_TRUE(r.out.size() >= where.size() && r.out.compare(r.out.size() - where.size(), where.size(), where) == 0)
          << label << ": " << r.out << r.err;
      EXPECT_TRUE(w.tmp_empty()) << label << ": temporary file left behind";
    }
  }
}

TEST(ShellWrapper, SourceFlagCountsOnlyAsTheFirstArgument) {
  for (const auto& shell : shells()) {
    WrapperWorld w;
    // After "--" it belongs to the command and reaches the program unchanged.
    auto r = w.run(shell, "qv - 0 -- --source x");
    EXPECT_EQ(qvtest::read_file(w.args_log).value_or(""), "-\n0\n--\n--source\nx\n") << shell.name << r.err;
    r = w.run(shell, "qv - 0 --source");
    EXPECT_EQ(qvtest::read_file(w.args_log).value_or(""), "-\n0\n--source\n") << shell.name << r.err;
    EXPECT_TRUE(w.tmp_empty()) << shell.name;
  }
}

TEST(ShellWrapper, CompletionModeForwardsWithoutDirectiveFile) {
  for (const auto& shell : shells()) {
    if (shell.name == "fish") continue;  // fish completion calls the program itself
    WrapperWorld w;
    auto r = w.run(shell, "cd /; COMPLETE=" + shell.name + " qv " + qvtest::sh_quote(w.sb.root().string()) + "; pwd");
    EXPECT_EQ(r.out, "complete:" + shell.name + "\n/\n") << shell.name << r.err;
    EXPECT_TRUE(w.tmp_empty()) << shell.name;
  }
}

TEST(ShellWrapper, NothingIsDefinedWithoutTheProgram) {
  for (const auto& shell : shells()) {
    WrapperWorld w;
    w.sb.set_env("QUORVEL_BIN", "");
    // The script itself comes from the real qv, read before PATH loses it.
    auto script = w.sb.qv({"config", "shell", "init", shell.name}, w.sb.root());
    ASSERT_TRUE(script.ok()) << script.err;
    qvtest::write_file(w.sb.root() / "init", script.out);
    w.sb.set_env("PATH", "/usr/bin:/bin");
    V argv = shell.argv;
    std::string check = shell.name == "fish" ? "functions -q qv; and echo defined; or echo none"
                                             : "type qv >/dev/null 2>&1 && echo defined || echo none";
    argv.push_back("source " + qvtest::sh_quote((w.sb.root() / "init").string()) + "\n" + check);
    auto r = w.sb.run(argv, w.sb.root());
    if (shell.name == "fish") {
      // fish defines the function and answers "command not found" with 127 when it runs.
      EXPECT_EQ(r.out, "defined\n") << r.err;
      continue;
    }
    EXPECT_EQ(r.out, "none\n") << shell.name << r.err;
    EXPECT_EQ(r.err, "") << shell.name;
  }
}

TEST(ShellWrapper, BashKeepsTheUsersExitTrapAndPromptCommand) {
  if (!on_path("bash")) GTEST_SKIP() << "bash not found";
  WrapperWorld w;
  ShellRun bash = shells().front();
  auto r = w.run(bash,
                 "trap 'echo user-trap' EXIT\n"
                 "PROMPT_COMMAND='echo prompt'\n"
                 "qv " + qvtest::sh_quote(w.sb.root().string()) + " 0\n"
                 "trap -p EXIT\n"
                 "echo \"pc=$PROMPT_COMMAND\"\n"
                 "declare -F | grep -c cleanup || true\n");
  EXPECT_EQ(r.out, "trap -- 'echo user-trap' EXIT\npc=echo prompt\n0\nuser-trap\n") << r.err;
  EXPECT_TRUE(w.tmp_empty());
  // A script with its own EXIT trap that exits while the program runs still cleans up, and
  // its trap runs after the wrapper's clean-up, in the new directory.
  qvtest::write_file(w.stub.parent_path() / "exiting",
                     "#!/bin/bash\nprintf '%s' \"$1\" > \"$QUORVEL_DIRECTIVE_CD_FILE\"\nkill -HUP $PPID\nsleep 1\n");
  fs::permissions(w.stub.parent_path() / "exiting", fs::perms::owner_all);
  w.sb.set_env("QUORVEL_BIN", (w.stub.parent_path() / "exiting").string());
  r = w.run(bash, "trap 'echo \"user-trap in $PWD\"' EXIT\ntrap 'exit 9' HUP\nqv /usr\necho not-reached\n");
  EXPECT_EQ(r.out, "user-trap in /usr\n") << r.err;
  EXPECT_EQ(r.exit_code, 9);
  EXPECT_TRUE(w.tmp_empty());
}

TEST(ShellWrapper, ReadOnlyPromptCommandIsNeverTouched) {
  if (!on_path("bash")) GTEST_SKIP() << "bash not found";
  WrapperWorld w;
  auto r = w.run(shells().front(), "readonly PROMPT_COMMAND='echo ro'\nqv /usr 0\necho \"$PWD $PROMPT_COMMAND\"\n");
  EXPECT_EQ(r.out, "/usr echo ro\n") << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(w.tmp_empty());
}

TEST(ShellWrapper, FishLazyLoaderSourcesTheFullFunctionOnFirstUse) {
  if (!on_path("fish")) GTEST_SKIP() << "fish not found";
  WrapperWorld w;
  auto install = w.sb.qv({"config", "shell", "install", "fish", "--yes"}, w.sb.root());
  ASSERT_TRUE(install.ok()) << install.err;
  fs::path loader = w.sb.config_home() / "fish" / "functions" / "qv.fish";
  ASSERT_TRUE(fs::exists(loader));
  fs::path target = w.sb.root() / "target";
  fs::create_directories(target);
  std::string prefix = "set -p fish_function_path " + qvtest::sh_quote(loader.parent_path().string()) + "; ";
  auto r = w.sb.run({"fish", "--no-config", "-c", prefix + "qv " + qvtest::sh_quote(target.string()) + " 4; echo status=$status; pwd"},
                    w.sb.root());
  EXPECT_EQ(r.out, "status=4\n" + target.string() + "\n") << r.err;
  EXPECT_TRUE(w.tmp_empty());
  // With COMPLETE set the stub runs directly: nothing is sourced, no directive file made.
  r = w.sb.run({"fish", "--no-config", "-c", prefix + "set -x COMPLETE fish; qv x >/dev/null; functions qv | string match -q '*cd_file*'; and echo full; or echo stub"},
               w.sb.root());
  EXPECT_EQ(r.out, "stub\n") << r.err;
  EXPECT_TRUE(w.tmp_empty());
}

TEST(ShellWrapper, FishEmptyBinLooksTheCommandUp) {
  if (!on_path("fish")) GTEST_SKIP() << "fish not found";
  WrapperWorld w;
  w.sb.set_env("QUORVEL_BIN", "");
  // `qv` on PATH is the real program: its `--version` runs through the wrapper.
  auto r = w.run(shells().back(), "qv --version >/dev/null; echo status=$status");
  EXPECT_EQ(r.out, "status=0\n") << r.err;
  EXPECT_TRUE(w.tmp_empty());
}

TEST(ShellWrapper, NushellChangesDirectoryCapturesOutputAndKeepsFailures) {
  const char* nu = std::getenv("QV_TEST_NU");
  if (nu == nullptr || ::access(nu, X_OK) != 0) GTEST_SKIP() << "nushell not provided (QV_TEST_NU); golden text only";
  WrapperWorld w;
  qvtest::write_file(w.stub,
                     "#!/bin/bash\n"
                     "case \"$1\" in\n"
                     "  list) echo '[{\"a\":1},{\"a\":2}]' ;;\n"
                     "  die) printf '%s' /usr > \"$QUORVEL_DIRECTIVE_CD_FILE\"; kill -TERM $$ ;;\n"
                     "  *) echo \"out:$*\"; printf '%s' \"$2\" > \"$QUORVEL_DIRECTIVE_CD_FILE\"; exit \"${3:-0}\" ;;\n"
                     "esac\n");
  auto script = w.sb.qv({"config", "shell", "init", "nu"}, w.sb.root());
  ASSERT_TRUE(script.ok()) << script.err;
  fs::path init = w.sb.root() / "init.nu";
  qvtest::write_file(init, script.out);
  auto run = [&](const std::string& body) {
    return w.sb.run({nu, "--no-config-file", "-c", "source " + init.string() + "\n" + body}, w.sb.root());
  };
  auto r = run("print (qv list | from json | length); let o = (qv switch /tmp); print $\"o=($o | str trim) pwd=($env.PWD)\"");
  EXPECT_EQ(r.out, "2\no=out:switch /tmp pwd=/tmp\n") << r.err;
  EXPECT_TRUE(w.tmp_empty());
  r = run("qv switch /usr 7");
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_EQ(r.out, "out:switch /usr 7\n");
  r = run("qv die");
  EXPECT_EQ(r.exit_code, 143) << r.err;
  EXPECT_TRUE(w.tmp_empty());
}

// The real program behind the wrapper: `qv switch --create` leaves the shell in the new
// worktree, and a failing `--execute` program's status reaches the shell, which still ends
// in the worktree that was made.
struct RealWorld : WrapperWorld {
  fs::path repo = fs::canonical(sb.make_repo());
  RealWorld() { sb.unset_env("QUORVEL_BIN"); }
  std::string sibling(const std::string& branch) const { return repo.string() + "." + branch; }
};

TEST(ShellWrapper, RealProgramSwitchesTheShellAndPassesTheExecuteStatus) {
  auto shell_list = shells();
  ASSERT_FALSE(shell_list.empty()) << "no shell found on PATH";
  for (const auto& shell : shell_list) {
    RealWorld w;
    auto r = w.run(shell, "cd " + qvtest::sh_quote(w.repo.string()) + "\nqv switch --create f --no-hooks\npwd\n" +
                              "qv switch --create g --no-hooks -x sh -- -c 'exit 7'\necho \"status=" + shell.status +
                              "\"\npwd\n");
    EXPECT_EQ(r.out, w.sibling("f") + "\nstatus=7\n" + w.sibling("g") + "\n") << shell.name << ": " << r.err;
    EXPECT_NE(r.err.find("✓ Created branch f from main and worktree @ " + qv::path::format_path_for_display(w.sibling("f"))), std::string::npos)
        << shell.name << ": " << r.err;
    EXPECT_EQ(r.err.find("cannot change directory"), std::string::npos) << shell.name << ": " << r.err;
    EXPECT_TRUE(w.tmp_empty()) << shell.name << ": temporary file left behind";
  }
}

TEST(ShellWrapper, RealProgramSwitchesNushell) {
  const char* nu = std::getenv("QV_TEST_NU");
  if (nu == nullptr || ::access(nu, X_OK) != 0) GTEST_SKIP() << "nushell not provided (QV_TEST_NU); not run";
  RealWorld w;
  auto script = w.sb.qv({"config", "shell", "init", "nu"}, w.sb.root());
  ASSERT_TRUE(script.ok()) << script.err;
  fs::path init = w.sb.root() / "init.nu";
  qvtest::write_file(init, script.out);
  auto run = [&](const std::string& body) {
    return w.sb.run({nu, "--no-config-file", "-c", "source " + init.string() + "\ncd " + w.repo.string() + "\n" + body},
                    w.sb.root());
  };
  auto r = run("qv switch --create f --no-hooks; print $env.PWD");
  EXPECT_EQ(r.out, w.sibling("f") + "\n") << r.err;
  r = run("qv switch --create g --no-hooks -x sh -- -c 'exit 7'");
  EXPECT_EQ(r.exit_code, 7) << r.err;
  EXPECT_TRUE(fs::is_directory(w.sibling("g")));
  EXPECT_TRUE(w.tmp_empty());
}

// An interactive bash under tmux, started with the rc file `rc` in `cwd`.
struct TmuxBash {
  WrapperWorld& w;
  qvtest::TempDir sockets{"qv-tmux-", qvtest::socket_parent()};
  std::string socket = (sockets.path() / "tmux.sock").string();

  TmuxBash(WrapperWorld& world, const std::string& rc, const fs::path& cwd) : w(world) {
    qvtest::write_file(w.sb.root() / "rc", rc);
    auto started = tmux({"new-session", "-d", "-x", "120", "-y", "20", "-c", cwd.string(), "bash", "--rcfile",
                         (w.sb.root() / "rc").string(), "-i"});
    EXPECT_TRUE(started.ok()) << started.err;
    EXPECT_TRUE(wait_for([&] { return tmux({"capture-pane", "-p"}).out.find("READY>") != std::string::npos; }));
  }
  ~TmuxBash() { tmux({"kill-server"}); }

  qvtest::RunResult tmux(V args) {
    V argv{"tmux", "-S", socket};
    argv.insert(argv.end(), args.begin(), args.end());
    return w.sb.run(argv, w.sb.root());
  }
  static bool wait_for(const std::function<bool()>& done) { return qvtest::eventually(done); }
  // Types `line`, then Ctrl-C once `started` exists, and returns what `report` (a command
  // line whose output is captured) prints at the next prompt.
  std::string interrupt(const std::string& line, const fs::path& started, const std::string& report) {
    tmux({"send-keys", line, "Enter"});
    EXPECT_TRUE(wait_for([&] { return fs::exists(started); }));
    tmux({"send-keys", "C-c"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    fs::path out = w.sb.root() / "report";
    tmux({"send-keys", report + " > " + qvtest::sh_quote(out.string()), "Enter"});
    EXPECT_TRUE(wait_for([&] { return fs::exists(out) && !qvtest::read_file(out).value_or("").empty(); }));
    return qvtest::read_file(out).value_or("");
  }
};

// Ctrl-C in an interactive bash under tmux: at the next prompt the shell is in the
// directory the program wrote, the temporary file is gone and PROMPT_COMMAND is as before.
TEST(ShellWrapper, InteractiveBashCleansUpAfterCtrlC) {
  if (!on_path("tmux") || !on_path("bash")) GTEST_SKIP() << "tmux or bash not found";
  WrapperWorld w;
  qvtest::write_file(w.stub,
                     "#!/bin/bash\nprintf '%s' /usr > \"$QUORVEL_DIRECTIVE_CD_FILE\"\ntouch " +
                         qvtest::sh_quote((w.sb.root() / "started").string()) + "\nsleep 30\n");
  TmuxBash bash(w, "PS1='READY> '\nPROMPT_COMMAND='echo -n'\neval \"$(qv config shell init bash)\"\n", w.sb.root());
  EXPECT_EQ(bash.interrupt("qv", w.sb.root() / "started", "echo \"$PWD|$PROMPT_COMMAND|$(ls -A " + qvtest::sh_quote(w.tmp.string()) + ")\""),
            "/usr|echo -n|\n");
}

// The real program interrupted while its --execute program runs: the worktree was made, so
// the shell goes there, with the interruption's status and no temporary file left.
TEST(ShellWrapper, InteractiveBashCtrlCDuringExecuteStillEntersTheNewWorktree) {
  if (!on_path("tmux") || !on_path("bash")) GTEST_SKIP() << "tmux or bash not found";
  RealWorld w;
  fs::path started = w.sb.root() / "started";
  TmuxBash bash(w, "PS1='READY> '\neval \"$(qv config shell init bash)\"\n", w.repo);
  EXPECT_EQ(bash.interrupt("qv switch --create f --no-hooks -x sh -- -c " + qvtest::sh_quote("touch " + qvtest::sh_quote(started.string()) + "; sleep 30"),
                           started, "echo \"$?|$PWD|$(ls -A " + qvtest::sh_quote(w.tmp.string()) + ")\""),
            "130|" + w.sibling("f") + "|\n");
}

}  // namespace
