// The built qv as a parent process: signals while a `qv-<word>` program runs, standard
// descriptors closed at start, and which options the first parse takes from the words.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using namespace std::chrono_literals;

struct ProcessSandbox : qvtest::Sandbox {
  ProcessSandbox() {
    unset_env("QV_LOG");
    unset_env("QUORVEL_VERBOSE");
    fs::create_directories(bin());
    set_env("PATH", bin().string() + ":" + env()["PATH"]);
  }
  fs::path bin() const { return root() / "bin"; }
  // A bash program on the sandbox's PATH.
  void script(const std::string& name, const std::string& body) {
    auto path = bin() / name;
    qvtest::write_file(path, "#!/bin/bash\n" + body);
    fs::permissions(path, fs::perms::owner_all);
  }
};

// qv started in the background, leading a process group of its own as a shell's foreground
// job does, with its output in files.
class BackgroundQv {
 public:
  BackgroundQv(ProcessSandbox& sb, const std::vector<std::string>& args) : out_(sb.root() / "qv.out") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addchdir_np(&actions, sb.root().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> argv{QV_BINARY_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env;
    for (const auto& [k, v] : sb.env()) env.push_back(k + "=" + v);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    if (posix_spawn(&pid_, QV_BINARY_PATH, &actions, &attr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  ~BackgroundQv() {
    if (pid_ > 0 && !status_) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // The wait status, or nothing when qv is still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::minutes(3)) {
    qvtest::eventually([&] {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
      return status_.has_value();
    }, limit);
    return status_;
  }
  std::string output() const { return qvtest::read_file(out_).value_or(""); }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path out_;
};

std::string describe(std::optional<int> st) {
  if (!st) return "still running";
  if (WIFSIGNALED(*st)) return "killed by signal " + std::to_string(WTERMSIG(*st));
  return "exit code " + std::to_string(WEXITSTATUS(*st));
}

bool exited_with(std::optional<int> st, int code) { return st && WIFEXITED(*st) && WEXITSTATUS(*st) == code; }

// While a program runs, qv waits as a shell does for its foreground child: the keyboard's
// signals are the child's to act on, SIGTERM and SIGHUP are passed on, and the run ends
// with the program's own exit code.
TEST(ExternalProgramSignals, QvOutlivesKeyboardSignalsAndPassesTerminationOn) {
  ProcessSandbox sb;
  auto dir = sb.root();
  // Reports its ignored signals, then waits for the file `go`; TERM and HUP end it with codes
  // of its own.
  sb.script("qv-wait", "trap 'echo TERM > \"" + dir.string() + "/got\"; exit 3' TERM\n"
                       "trap 'echo HUP > \"" + dir.string() + "/got\"; exit 4' HUP\n"
                       "grep SigIgn /proc/self/status > \"" + dir.string() + "/ignored\"\n"
                       "echo $$ > \"" + dir.string() + "/pid\"\n"
                       "while [ ! -e \"" + dir.string() + "/go\" ]; do sleep 0.02; done\n");
  auto started = [&] { return fs::exists(dir / "pid"); };
  auto reset = [&] {
    for (const char* f : {"pid", "go", "got", "ignored"}) fs::remove(dir / f);
  };

  // SIGINT and SIGQUIT sent to qv alone leave it waiting; the program decides the result.
  for (int sig : {SIGINT, SIGQUIT}) {
    reset();
    BackgroundQv qv(sb, {"wait"});
    ASSERT_TRUE(qvtest::eventually(started)) << qv.output();
    ::kill(qv.pid(), sig);
    std::this_thread::sleep_for(200ms);
    qvtest::write_file(dir / "go", "");
    auto st = qv.wait();
    EXPECT_TRUE(exited_with(st, 0)) << "signal " << sig << ": " << describe(st) << "\n" << qv.output();
    // qv's ignoring does not reach the program (nor its children, which bash starts with
    // the dispositions it inherited).
    auto ignored = qvtest::read_file(dir / "ignored").value_or("");
    ASSERT_EQ(ignored.rfind("SigIgn:\t", 0), 0u) << ignored;
    auto mask = std::stoull(ignored.substr(8), nullptr, 16);
    EXPECT_EQ(mask & ((1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1))), 0u) << ignored;
  }

  // SIGTERM and SIGHUP reach the program, and its exit code is the run's.
  for (auto [sig, name, code] : {std::tuple{SIGTERM, "TERM", 3}, std::tuple{SIGHUP, "HUP", 4}}) {
    reset();
    BackgroundQv qv(sb, {"wait"});
    ASSERT_TRUE(qvtest::eventually(started)) << qv.output();
    ::kill(qv.pid(), sig);
    auto st = qv.wait();
    EXPECT_TRUE(exited_with(st, code)) << name << ": " << describe(st) << "\n" << qv.output();
    EXPECT_EQ(qvtest::read_file(dir / "got").value_or(""), std::string(name) + "\n");
    qvtest::write_file(dir / "go", "");
  }
}

TEST(ExternalProgramSignals, ControlCAtTheTerminalEndsTheProgramAndQvWith130) {
  ProcessSandbox sb;
  auto dir = sb.root();
  sb.script("qv-nap", "echo $$ > \"" + dir.string() + "/pid\"\nexec sleep 30\n");
  BackgroundQv qv(sb, {"nap"});
  ASSERT_TRUE(qvtest::eventually([&] { return fs::exists(dir / "pid"); })) << qv.output();
  std::this_thread::sleep_for(100ms);  // until the exec
  // The terminal sends SIGINT to the whole foreground group: qv and the program.
  ::kill(-qv.pid(), SIGINT);
  auto st = qv.wait();
  EXPECT_TRUE(exited_with(st, 130)) << describe(st) << "\n" << qv.output();
}

// Descriptors 0–2 closed at start must not become log files: qv's own messages (and a
// child's) would go into them.
TEST(StandardDescriptors, ClosedOnesAreNotTakenByTheLogFiles) {
  ProcessSandbox sb;
  auto repo = sb.make_repo();
  auto logs = repo / ".git" / "qv" / "logs";
  sb.script("qv-say", "echo program-said-this\necho program-said-this >&2\n");
  for (const char* closing : {"2>&-", "1>&- 2>&-", "0<&- 1>&- 2>&-", "0<&-"}) {
    for (const char* word : {"zzz-unknown", "say"}) {
      fs::remove_all(logs);
      auto r = sb.run({"bash", "-c", std::string("\"") + QV_BINARY_PATH + "\" -vv " + word + " " + closing}, repo);
      std::string where = std::string(closing) + " " + word;
      EXPECT_EQ(r.exit_code, std::string(word) == "say" ? 0 : 2) << where << "\n" << r.err;
      ASSERT_TRUE(fs::exists(logs / "trace.log")) << where;
      for (const char* name : {"trace.log", "trace.jsonl", "subprocess.log"}) {
        auto text = qvtest::read_file(logs / name).value_or("");
        EXPECT_EQ(text.find("unrecognized subcommand"), std::string::npos) << where << ": " << name << "\n" << text;
        EXPECT_EQ(text.find("program-said-this"), std::string::npos) << where << ": " << name << "\n" << text;
      }
    }
  }
}

// After an external word nothing is a global option: `qv fmt -C dir` runs qv-fmt here with
// the arguments -C dir, and neither the start-up nor the logs look at dir.
TEST(FirstParse, GlobalOptionsAfterAnExternalWordBelongToTheProgram) {
  ProcessSandbox sb;
  auto here = sb.make_repo("here");
  auto other = sb.make_repo("other");
  sb.script("qv-fmt", "echo \"cwd=$PWD args=$*\"\n");
  auto r = sb.qv({"-vv", "fmt", "-C", other.string(), "--config", "nowhere.toml"}, here);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "cwd=" + here.string() + " args=-C " + other.string() + " --config nowhere.toml\n");
  EXPECT_TRUE(fs::exists(here / ".git/qv/logs/trace.log"));
  EXPECT_FALSE(fs::exists(other / ".git/qv")) << r.err;

  // Before the word, -C is ours: the program runs in that directory and the logs go there.
  fs::remove_all(here / ".git/qv");
  auto before = sb.qv({"-vv", "-C", other.string(), "fmt", "-C", "x"}, here);
  EXPECT_EQ(before.exit_code, 0) << before.err;
  EXPECT_EQ(before.out, "cwd=" + other.string() + " args=-C x\n");
  EXPECT_TRUE(fs::exists(other / ".git/qv/logs/trace.log"));
  EXPECT_FALSE(fs::exists(here / ".git/qv"));

  // After a built-in subcommand -C stays global.
  auto builtin = sb.qv({"-vv", "list", "-C", other.string()}, sb.root());
  EXPECT_NE(builtin.err.find("Verbose logging @ "), std::string::npos) << builtin.err;
}

}  // namespace

namespace {

// The help-page options are ours only before the external word: after it they are the
// program's words like any other, and the help and version flags too.
TEST(FirstParse, DocumentationOptionsAreOursBeforeTheDoubleDashOnly) {
  ProcessSandbox sb;
  auto repo = sb.make_repo();
  sb.script("qv-fmt", "echo \"args=$*\"\n");
  // The program's own words: attached values, help and version after its word, and
  // everything after "--".
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"fmt", "--help-description=x"}, {"fmt", "--help"}, {"fmt", "--version"},
        {"fmt", "--", "--help-page"}}) {
    std::vector<std::string> rest(args.begin() + 1, args.end());
    auto r = sb.qv(args, repo);
    EXPECT_EQ(r.exit_code, 0) << rest[0] << ": " << r.err;
    EXPECT_EQ(r.out.rfind("args=", 0), 0u) << rest[0] << ": " << r.out;
    EXPECT_EQ(r.err, "");
  }
  // A documentation option anywhere before "--" is ours, for the command word given.
  auto page = sb.qv({"fmt", "--help-page"}, repo);
  EXPECT_EQ(page.exit_code, 0);
  EXPECT_EQ(page.err, "Unknown command: fmt\n");
  auto ours = sb.qv({"--print-schema", "fmt"}, repo);
  EXPECT_EQ(ours.exit_code, 2);
  EXPECT_EQ(ours.err, "No JSON schema for 'fmt'; commands with schemas: list\n");
}

}  // namespace
