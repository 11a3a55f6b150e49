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

#include "support/background_qv.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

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

using qvtest::BackgroundQv;
using qvtest::exited_with;
std::string describe(std::optional<int> st) { return qvtest::describe_status(st); }

// While a program runs, qv waits as a shell does for its foreground child: the keyboard's
// signals are the child's to act on, SIGTERM and SIGHUP are passed on, and the run ends
// with the program's own exit code.
TEST(ExternalProgramSignals, QvOutlivesKeyboardSignalsAndPassesTerminationOn) {
  ProcessSandbox sb;
  auto dir = sb.root();
  // Reports its ignored signals, then waits for the file `go`; TERM and HUP end it with codes
  // of its own.
  auto at = [&](const char* name) { return qvtest::sh_quote((dir / name).string()); };
  sb.script("qv-wait", "trap " + qvtest::sh_quote("echo TERM > " + at("got") + "; exit 3") + " TERM\n" +
                           "trap " + qvtest::sh_quote("echo HUP > " + at("got") + "; exit 4") + " HUP\n" +
                           "grep SigIgn /proc/self/status > " + at("ignored") + "\n" +
                           "echo $$ > " + at("pid") + "\n" +
                           "while [ ! -e " + at("go") + " ]; do sleep 0.02; done\n");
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
  sb.script("qv-nap", "echo $$ > " + qvtest::sh_quote((dir / "pid").string()) + "\nexec sleep 30\n");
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
