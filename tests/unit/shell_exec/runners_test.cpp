// Streamed, delayed-stream, batch and piped runs, the concurrency limit and cancellation.
// Several cases set process-wide values (the semaphore's size, the cancellation flag, the
// main thread); ctest runs every case in a process of its own.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>

#include "app_error/app_error.hpp"
#include "shell_exec/batch.hpp"
#include "shell_exec/capture.hpp"
#include "shell_exec/command_error.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/control.hpp"
#include "shell_exec/shell.hpp"
#include "shell_exec/startup.hpp"
#include "sync/stop_scope.hpp"
#include "sync/work_pool.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/io_error.hpp"
#include "utils/test_variables.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::shell_exec::Cmd;
using qv::utils::IoKind;

// Reads the whole file as raw bytes. A file that can't be opened gives an empty string, not an
// error, and the concurrency test relies on that when it polls a log that no child has created
// yet.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sends this process's stderr (or the descriptor `target`) to a file for the scope.
class StderrToFile {
 public:
  // The copy in `saved_` has to be taken before the dup2 below, which replaces what the target
  // descriptor refers to. O_TRUNC makes each scope start with an empty file, so a test can reuse
  // one path and read back just the latest run.
  explicit StderrToFile(const fs::path& p, int target = 2) : target_(target), saved_(dup(target)) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The target now refers to the open file by itself, so the extra descriptor can be closed at
    // once. Children that inherit the target descriptor write to the file too.
    dup2(fd, target_);
    close(fd);
  }
  // Putting the saved descriptor back also drops the target's hold on the file. The tests keep
  // their results in variables declared outside the scope and mostly check them afterwards, when
  // failure messages go to the real descriptors again.
  ~StderrToFile() {
    dup2(saved_, target_);
    close(saved_);
  }

 private:
  int target_;
  int saved_;
};

TEST(ShellConfig, IsBashWithDashC) {
  const auto& config = qv::shell_exec::shell_config();
  ASSERT_TRUE(config.ok());
  EXPECT_EQ(config->name, "bash");
  EXPECT_EQ(config->args, std::vector<std::string>{"-c"});
  EXPECT_EQ(config->program.filename(), "bash");
  // The arithmetic expansion proves that a shell interprets the text: without one, the output
  // would be the literal characters and not 3.
  auto b = config->command("echo $((1+2))");
  b.stdout_setting = qv::shell_exec::Stdio::piped();
  auto child = b.spawn();
  ASSERT_TRUE(child.ok());
  std::string out, err;
  // Just stdout is piped, so -1 stands in for the second descriptor. The pipe is read to its end
  // before the wait; a child with more output than a pipe holds could otherwise block on writing
  // while the parent blocks on waiting.
  ASSERT_TRUE(qv::shell_exec::read_two(child->stdout_pipe.get(), out, -1, err).ok());
  EXPECT_TRUE(child->wait()->success());
  EXPECT_EQ(out, "3\n");
}

// The first argument turns escaping on; with false the text comes back unchanged even when it
// holds a blank. Letters, digits, slash, hyphen, dot and underscore need no quotes.
TEST(ShellHelpers, QuotingAndShellDirectory) {
  using qv::shell_exec::maybe_shell_escape;
  EXPECT_EQ(maybe_shell_escape(true, ""), "''");
  // A quote can't appear inside single quotes, so the quoted part is closed, an escaped quote
  // added and a new part opened: 'it' then \' then 's'.
  EXPECT_EQ(maybe_shell_escape(true, "it's"), "'it'\\''s'");
  EXPECT_EQ(maybe_shell_escape(true, "a/b-1.2_x"), "a/b-1.2_x");
  // An exclamation mark is taken out of the quotes in the same way. As it is the last character
  // here, the reopened part stays empty and the result ends in two quotes.
  EXPECT_EQ(maybe_shell_escape(true, "hi!"), "'hi'\\!''");
  EXPECT_EQ(maybe_shell_escape(false, "a b"), "a b");

  // The directory is recorded first because it is the fallback: a relative QUORVEL_SHELL_CWD is
  // ignored in favour of it, while an absolute one is taken as it stands.
  qv::shell_exec::record_startup_current_dir();
  setenv("QUORVEL_SHELL_CWD", "relative/dir", 1);
  EXPECT_EQ(qv::shell_exec::shell_cwd(), qv::shell_exec::startup_current_dir());
  setenv("QUORVEL_SHELL_CWD", "/abs/dir", 1);
  EXPECT_EQ(qv::shell_exec::shell_cwd(), fs::path("/abs/dir"));
  unsetenv("QUORVEL_SHELL_CWD");
}

TEST(CmdStream, ShellCommandRunsThroughBashAndGetsTheDirectiveVariables) {
  qvtest::TempDir dir;
  auto out_path = dir.path() / "out";
  int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Set in this process to show that the child doesn't inherit it: the expected text has `unset`
  // in the last field.
  setenv("QUORVEL_DIRECTIVE_FILE", "/old/wrapper", 1);
  qv::shell_exec::record_startup_current_dir();
  // The form `${NAME-unset}` prints the word only when the variable is missing; one that is set
  // but empty would print nothing, so the two cases can be told apart. The closing `cat` copies
  // the command's stdin behind the line, which checks `stdin_bytes` in the same run.
  auto r = Cmd::shell("echo \"$(basename \"$0\")|${QUORVEL_DIRECTIVE_CD_FILE-unset}|${QUORVEL_SHELL_CWD-unset}|"
                      "${QUORVEL_DIRECTIVE_FILE-unset}\"; cat")
               .stdin_bytes("from stdin\n")
               .directive_file(dir.path() / "cd")
               .env("QUORVEL_SHELL_CWD", "/ignored")
               .stdout_to(qv::shell_exec::Stdio::from_fd(fd))
               .stream();
  // The test opened this descriptor and closes it itself once the run has ended.
  close(fd);
  unsetenv("QUORVEL_DIRECTIVE_FILE");
  ASSERT_TRUE(r.ok()) << r.error().full_message();
  std::string text = slurp(out_path);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The temporary directory's name varies, hence the comparison in pieces.
  EXPECT_EQ(text.rfind("bash|" + (dir.path() / "cd").string() + "|", 0), 0u) << text;
  // QUORVEL_SHELL_CWD is the start-up directory, not the entry the command tried to set.
  EXPECT_NE(text.find("|" + qv::shell_exec::startup_current_dir()->string() + "|unset\nfrom stdin\n"),
            std::string::npos)
      << text;
}

TEST(CmdStream, NonZeroExitAndSignalBecomeChildProcessExited) {
  auto r = Cmd::shell("exit 7").stream();
  ASSERT_FALSE(r.ok());
  const auto* app = r.error().find<qv::app_error::AppError>();
  ASSERT_NE(app, nullptr);
  const auto* e = app->as<qv::app_error::AppError::ChildProcessExited>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, 7);
  EXPECT_EQ(app->message(), "exit code 7");

  // The shell signals itself, so the child really dies of SIGTERM and doesn't exit with a code of
  // its own choosing.
  auto k = Cmd::shell("kill -TERM $$").stream();
  ASSERT_FALSE(k.ok());
  const auto* kapp = k.error().find<qv::app_error::AppError>();
  ASSERT_NE(kapp, nullptr);
  const auto* ks = kapp->as<qv::app_error::AppError::ChildProcessExited>();
  ASSERT_NE(ks, nullptr);
  // A signal death is reported as 128 plus the signal number, here 143, as shells do. The signal
  // is also kept separately, since a child could exit with 143 by itself, and the message is
  // worded from the signal.
  EXPECT_EQ(ks->code, 128 + 15);
  EXPECT_EQ(ks->physical_signal, 15);
  EXPECT_EQ(kapp->message(), "killed by signal 15");

  // The program exists but its working directory doesn't, so the failure comes from starting the
  // child. The message names both the command and the directory.
  auto missing = Cmd("true").current_dir("/nonexistent/qv-dir").stream();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "Failed to execute true @ /nonexistent/qv-dir");
}

TEST(CmdStream, ACapturingThreadsChildrenWriteIntoItsCaptureAndNeverOnTheTerminal) {
  qvtest::TempDir dir;
  auto out_path = dir.path() / "stdout", err_path = dir.path() / "stderr";
  std::string captured, other;
  // Declared outside the block so that they can be checked after stdout and stderr are back in
  // place; gtest prints failures on stdout, which is a file inside the block.
  qv::Result<void> streamed = qv::ok(), failed = qv::ok(), big = qv::ok(), delayed = qv::ok(), elsewhere = qv::ok();
  {
    // The redirections stand in for the terminal: whatever escapes the capture lands in these
    // files. They are declared before the capture, so they are also undone after it.
    StderrToFile out(out_path, 1), err(err_path);
    qv::shell_exec::CaptureStreamedOutput capture(captured);
    // stdin inherited by default: under the capture it is the null device, never the terminal.
    streamed = Cmd::shell("echo to-out; echo to-err >&2; read -r line || echo no-input")
                   .stdin_to(qv::shell_exec::Stdio::inherit())
                   .stream();
    // Stdout is pointed explicitly at descriptor 2, yet the text is expected in the capture: the
    // capture wins over the destination the command asked for.
    failed = Cmd::shell("echo failing; exit 5").stdout_to(qv::shell_exec::Stdio::from_fd(2)).stream();
    // With a delay of 0 the header is shown at once, and under a capture it goes there together
    // with the child's lines.
    delayed = Cmd("bash").args({"-c", "echo slow-line"}).delayed_stream(0, "Header");
    {
      std::string tail;
      // Captures nest. While this one lives, the child's output goes to `tail` and none of it to
      // `captured`, whose expected text below has no trace of this run.
      qv::shell_exec::CaptureStreamedOutput inner(tail);
      big = Cmd::shell("head -c 100000 /dev/zero | tr '\\0' x; echo END").stream();
      // The child writes 100,000 times x and then END with a newline, 100,004 bytes in all. The
      // kept text has exactly the limit's size and still ends with END, so it is the oldest bytes
      // that are dropped.
      EXPECT_EQ(tail.size(), qv::shell_exec::kStreamCaptureLimit);
      EXPECT_TRUE(tail.ends_with("xxEND\n")) << tail.substr(tail.size() - 10);
    }
    // The capture is the calling thread's.
    std::thread([&] { elsewhere = Cmd::shell("echo other-thread").stream(); }).join();
  }
  EXPECT_TRUE(streamed.ok());
  EXPECT_TRUE(big.ok());
  EXPECT_TRUE(delayed.ok());
  EXPECT_TRUE(elsewhere.ok());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "exit code 5");
  // The text of both streams and of all three runs on this thread stands in one string in the
  // order it was written. `no-input` shows that `read` met the end of its input at once.
  EXPECT_EQ(captured, "to-out\nto-err\nno-input\nfailing\nHeader\nslow-line\n");
  // The second thread had no capture of its own, so its child wrote to the process's stdout, which
  // was this file at the time.
  EXPECT_EQ(slurp(out_path), "other-thread\n");
  EXPECT_EQ(slurp(err_path), "");
}

TEST(CmdDelayedStream, FastChildPrintsNothingAndFailureCarriesTheOutput) {
  qvtest::TempDir dir;
  auto err_path = dir.path() / "stderr";
  qv::Result<void> ok_run = qv::ok(), failed = qv::ok();
  {
    StderrToFile redirect(err_path);
    // The delay of five seconds is far longer than either child runs, so neither run switches to
    // streaming and the output is held back.
    ok_run = Cmd("bash").args({"-c", "echo quick"}).delayed_stream(5000, "header");
    // The first line ends in a carriage return and newline, and the last line has no ending at
    // all; both forms have to survive the cutting into lines.
    failed = Cmd("bash").args({"-c", "printf 'one\\r\\ntwo'; echo oops >&2; exit 3"}).delayed_stream(5000, "header");
  }
  EXPECT_TRUE(ok_run.ok());
  ASSERT_FALSE(failed.ok());
  // Since nothing was shown while the child ran, the error has to carry the collected output along
  // with the exit status.
  const auto* e = failed.error().find<qv::shell_exec::StreamCommandError>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->status, 3);
  // Lines of both streams, in the order the readers delivered them.
  EXPECT_NE(e->output.find("one\n"), std::string::npos) << e->output;
  EXPECT_NE(e->output.find("two"), std::string::npos) << e->output;
  // The carriage return before the newline is removed with the line ending, which is why `one` is
  // found directly followed by a newline above.
  EXPECT_EQ(e->output.find('\r'), std::string::npos) << e->output;
  EXPECT_NE(e->output.find("oops"), std::string::npos) << e->output;
  EXPECT_EQ(slurp(err_path), "");
}

TEST(CmdDelayedStream, SlowChildSwitchesToStreamingAfterTheHeader) {
  qvtest::TempDir dir;
  auto err_path = dir.path() / "stderr";
  qv::Result<void> slow = qv::ok(), zero = qv::ok(), never = qv::ok();
  {
    StderrToFile redirect(err_path);
    // At 50 ms the child has normally printed `before` and is asleep. The switch prints the header
    // first, then the line held so far, and from then on passes lines through, so `after` follows
    // about 0.4 s into the run.
    slow = Cmd("bash").args({"-c", "echo before; sleep 0.4; echo after; exit 2"}).delayed_stream(50, "Working…");
    // A delay of 0 shows the header even for a child that prints nothing.
    zero = Cmd("true").delayed_stream(0, "Zero");
    // A negative delay turns the switch off: the child outlasts the other delays' thresholds here,
    // but neither its header nor its line appears in the file.
    never = Cmd("bash").args({"-c", "sleep 0.1; echo hidden"}).delayed_stream(-1, "Never");
  }
  EXPECT_EQ(slurp(err_path), "Working…\nbefore\nafter\nZero\n");
  ASSERT_FALSE(slow.ok());
  EXPECT_EQ(slow.error().message(), "");  // everything was already shown
  EXPECT_TRUE(zero.ok());
  EXPECT_TRUE(never.ok());

  // The variable takes the place of the delay passed by the caller: 100,000 ms would never be
  // reached by `true`, yet the header appears. It has to be re-read after each change of the
  // environment, including the removal below.
  setenv("QUORVEL_TEST_DELAYED_STREAM_MS", "0", 1);
  qv::utils::reread_test_variables();
  {
    StderrToFile redirect(err_path);
    (void)Cmd("true").delayed_stream(100000, "Forced");
  }
  unsetenv("QUORVEL_TEST_DELAYED_STREAM_MS");
  qv::utils::reread_test_variables();
  EXPECT_EQ(slurp(err_path), "Forced\n");
}

TEST(CmdDelayedStream, AFailedWriteOfTheChildsOutputNeverEndsTheCommand) {
  // stderr on a full disk: the streamed lines are lost, the command's own result stands.
  qv::Result<void> printed = qv::ok(), failed = qv::ok();
  {
    // Linux's /dev/full can be opened for writing, but each write to it fails with ENOSPC, as on a
    // disk without room.
    StderrToFile redirect("/dev/full");
    printed = Cmd("bash").args({"-c", "echo one; echo two >&2"}).delayed_stream(0, "Header");
    failed = Cmd("bash").args({"-c", "echo three; exit 4"}).delayed_stream(0, "Header");
  }
  EXPECT_TRUE(printed.ok());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "");
}

TEST(RunConcurrently, ResultsKeepInputOrderAndFailuresStayInPlace) {
  std::vector<Cmd> cmds;
  // Seventy commands are more than twice the default limit of 32, so the batch takes three chunks
  // (32, 32 and 6) and the order has to hold across their borders.
  for (int i = 0; i < 70; ++i) cmds.push_back(Cmd("bash").args({"-c", "echo " + std::to_string(i)}));
  // One command in the middle of the first chunk can't be started. Its error has to stay at index
  // 5 without moving or stopping the others.
  cmds[5] = Cmd("true").current_dir("/nonexistent/qv-dir");
  auto results = qv::shell_exec::run_concurrently(cmds);
  ASSERT_EQ(results.size(), 70u);
  for (int i = 0; i < 70; ++i) {
    if (i == 5) {
      ASSERT_FALSE(results[i].ok());
      // A SpawnError says the child never started, as opposed to a child that ran and exited with
      // a failure.
      EXPECT_NE(results[i].error().find<qv::shell_exec::SpawnError>(), nullptr);
      continue;
    }
    ASSERT_TRUE(results[i].ok()) << i;
    EXPECT_EQ(results[i]->stdout_bytes, std::to_string(i) + "\n");
  }
  EXPECT_TRUE(qv::shell_exec::run_concurrently({}).empty());
}

TEST(RunConcurrently, StartsInChunksOfTheLimitAndAllAtOnceForZero) {
  qvtest::TempDir dir;
  // Each command creates a file named after its index and then runs `body` in the same directory,
  // so counting the files there tells a child how many commands have started so far. The directory
  // must exist before the children are started in it.
  auto make = [&](const fs::path& d, int n, const std::string& body) {
    fs::create_directories(d);
    std::vector<Cmd> cmds;
    for (int i = 0; i < n; ++i)
      cmds.push_back(Cmd("bash").args({"-c", "touch " + qvtest::sh_quote((d / std::to_string(i)).string()) + "; " + body}).current_dir(d));
    return cmds;
  };
  setenv("QUORVEL_MAX_CONCURRENT_COMMANDS", "2", 1);
  // With a limit of 2 the five commands run as {0, 1}, {2, 3} and {4}. The sleep gives the chunk's
  // other member time to create its file before the count.
  auto chunked = qv::shell_exec::run_concurrently(make(dir.path() / "a", 5, "sleep 0.2; ls | wc -l"));
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(chunked[i].ok());
    int seen = std::stoi(chunked[i]->stdout_bytes);
    int chunk = i / 2;
    // No later chunk may have started, so at most the files of this chunk and the earlier ones
    // exist. For i = 2 the chunk is 1 and the count lies between 3 and 4; for i = 4 the cap of 5
    // applies and both bounds give 5.
    EXPECT_LE(seen, std::min(5, 2 * chunk + 2)) << i;
    // The earlier chunks are complete and the child's own file exists; its partner's may still be
    // missing, hence 1 and not 2.
    EXPECT_GE(seen, 2 * chunk + 1) << i;
  }
  // Each waits until all six have started; with no limit they meet.
  setenv("QUORVEL_MAX_CONCURRENT_COMMANDS", "0", 1);
  // Each child polls up to 1,000 times, 10 ms apart, for all six files. If the children were
  // started in smaller chunks, the first ones would give up and report a lower count.
  auto all = qv::shell_exec::run_concurrently(
      make(dir.path() / "b", 6, "for k in $(seq 1000); do [ $(ls | wc -l) -ge 6 ] && break; sleep 0.01; done; ls | wc -l"));
  unsetenv("QUORVEL_MAX_CONCURRENT_COMMANDS");
  for (auto& r : all) {
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::stoi(r->stdout_bytes), 6);
  }
}

// The children of a batch are read side by side: one that writes more than a pipe holds never
// waits for an earlier one to be collected, and a watcher sees its output as it comes.
TEST(RunConcurrently, ChildrenAreReadSideBySideAndWatchersSeeTheirOutput) {
  qvtest::TempDir dir;
  const fs::path marker = dir.path() / "written";
  // The first waits (up to 10 s) until the second has written all of its 300,000 bytes.
  Cmd waiting = Cmd("bash").args({"-c", "for k in $(seq 1000); do [ -e " + qvtest::sh_quote(marker.string()) +
                                            " ] && { echo met; exit 0; }; sleep 0.01; done; echo alone"});
  std::string watched;
  // The marker is created only after the pipeline has written everything, and 300,000 bytes exceed
  // a Linux pipe's usual 64 KiB, so the child gets there only while the parent keeps reading.
  Cmd writing = Cmd("bash")
                    .args({"-c", "head -c 300000 /dev/zero | tr '\\0' x; touch " + qvtest::sh_quote(marker.string())})
                    .watch_stdout([&](std::string_view bytes) { watched.append(bytes); });
  // The waiting command stands first on purpose: a reader that finished it before turning to the
  // second would leave the second stuck on a full pipe, and the first would print `alone`.
  auto results = qv::shell_exec::run_concurrently({waiting, writing});
  ASSERT_EQ(results.size(), 2u);
  ASSERT_TRUE(results[0].ok());
  EXPECT_EQ(results[0]->stdout_bytes, "met\n");
  ASSERT_TRUE(results[1].ok());
  EXPECT_EQ(results[1]->stdout_bytes, std::string(300000, 'x'));
  // Watching doesn't consume the output: the watcher and the result each hold all of it.
  EXPECT_EQ(watched, results[1]->stdout_bytes);
}

// The children of a started batch run while the caller works, and `collect` answers them in
// order; a batch larger than the limit of live children still runs whole, in chunks.
TEST(StartedBatch, ChildrenRunBeforeCollectAndAnswerInOrder) {
  qvtest::TempDir dir;
  auto make = [&](const fs::path& d, int n) {
    fs::create_directories(d);
    std::vector<Cmd> cmds;
    for (int i = 0; i < n; ++i)
      cmds.push_back(Cmd("bash").args({"-c", "touch " + qvtest::sh_quote((d / std::to_string(i)).string()) + "; echo " + std::to_string(i)}));
    return cmds;
  };
  // Construction alone has to start the children; the loop below looks for their files for up to
  // about 10 s before `collect` is called.
  qv::shell_exec::StartedBatch batch(make(dir.path() / "a", 3));
  for (int k = 0; k < 1000 && std::distance(fs::directory_iterator(dir.path() / "a"), fs::directory_iterator()) < 3; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "a"), fs::directory_iterator()), 3);
  auto results = batch.collect();
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(results[i].ok()) << i;
    EXPECT_EQ(results[i]->stdout_bytes, std::to_string(i) + "\n");
  }
  // Set before the batch is built. With one live child allowed, three commands can't all be
  // running at once, yet `collect` still has to return three results in input order.
  setenv("QUORVEL_MAX_CONCURRENT_COMMANDS", "1", 1);
  qv::shell_exec::StartedBatch limited(make(dir.path() / "b", 3));
  auto in_turn = limited.collect();
  unsetenv("QUORVEL_MAX_CONCURRENT_COMMANDS");
  ASSERT_EQ(in_turn.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(in_turn[i].ok()) << i;
    EXPECT_EQ(in_turn[i]->stdout_bytes, std::to_string(i) + "\n");
  }
  EXPECT_TRUE(qv::shell_exec::StartedBatch({}).collect().empty());
}

// One command of a batch can be waited for before the rest; `collect` then answers the
// others in their places, running or chunked.
TEST(StartedBatch, OneTakenFirstLeavesTheOthersInPlace) {
  // The slow command comes first and the one taken early is in the middle, so a wrong order or a
  // shifted index would show in the texts compared below.
  auto make = [] {
    std::vector<Cmd> cmds;
    for (std::string word : {"slow", "quick", "last"})
      cmds.push_back(Cmd("bash").args({"-c", (word == "slow" ? "sleep 0.2; " : "") + std::string("echo ") + word}));
    return cmds;
  };
  for (const char* limit : {"", "1"}) {
    SCOPED_TRACE(std::string("limit ") + limit);
    // The limit is set only for a non-empty entry; otherwise the default stays in force and all
    // three fit in one chunk. With 1, the command taken early belongs to a later chunk than the
    // first.
    if (*limit) setenv("QUORVEL_MAX_CONCURRENT_COMMANDS", limit, 1);
    qv::shell_exec::StartedBatch batch(make());
    auto quick = batch.take(1);
    auto rest = batch.collect();
    unsetenv("QUORVEL_MAX_CONCURRENT_COMMANDS");
    ASSERT_TRUE(quick.ok());
    EXPECT_EQ(quick->stdout_bytes, "quick\n");
    ASSERT_EQ(rest.size(), 3u);
    ASSERT_TRUE(rest[0].ok());
    EXPECT_EQ(rest[0]->stdout_bytes, "slow\n");
    // The place of the taken command stays in the vector and holds an error, so the last command
    // keeps index 2.
    EXPECT_FALSE(rest[1].ok()) << "taken already";
    ASSERT_TRUE(rest[2].ok());
    EXPECT_EQ(rest[2]->stdout_bytes, "last\n");
  }
}

TEST(PipeInto, SourceFeedsSinkAndEachKeepsItsStatus) {
  // The source's failure doesn't fail the pipe as a whole: the result is ok, and its status of 128
  // and its stderr are kept apart from those of the sink, which still sorts what it received.
  auto r = Cmd("bash").args({"-c", "printf 'b\\na\\n'; echo src-err >&2; exit 128"}).pipe_into(Cmd("sort"));
  ASSERT_TRUE(r.ok()) << r.error().full_message();
  EXPECT_EQ(r->source.status.code, 128);
  EXPECT_EQ(r->source.stdout_bytes, "");
  EXPECT_EQ(r->source.stderr_bytes, "src-err\n");
  EXPECT_TRUE(r->sink.status.success());
  EXPECT_EQ(r->sink.stdout_bytes, "a\nb\n");

  // Input bytes given to the first command go to the source, whose output then feeds the sink.
  auto with_input = Cmd("cat").stdin_bytes("to the source").pipe_into(Cmd("tr").args({"a-z", "A-Z"}));
  ASSERT_TRUE(with_input.ok());
  EXPECT_EQ(with_input->sink.stdout_bytes, "TO THE SOURCE");

  auto start = std::chrono::steady_clock::now();
  // The source would sleep for 30 s and the sink can't be started. Returning within 10 s shows
  // that the source isn't waited out, and the error is the sink's.
  auto no_sink = Cmd("bash").args({"-c", "sleep 30"}).pipe_into(Cmd("qv-no-such-sink"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_FALSE(no_sink.ok());
  EXPECT_EQ(no_sink.error().message(), "Failed to execute qv-no-such-sink");
  EXPECT_EQ(qv::utils::io_kind(no_sink.error()), IoKind::NotFound);
}

TEST(ConcurrencyLimit, ParsesTheVariable) {
  struct Case {
    const char* value;
    size_t expected;
  };
  const size_t unlimited = std::numeric_limits<size_t>::max();
  // A plus sign is accepted, and 0 means no limit, expressed as the largest size_t. A leading
  // blank, a minus sign, trailing letters or a number too big for the type make the whole value
  // invalid, and the default of 32 applies.
  std::vector<Case> cases = {{"8", 8},   {"+8", 8},   {"0", unlimited}, {" 8", 32},
                             {"-1", 32}, {"8x", 32},  {"", 32},         {"99999999999999999999999", 32}};
  for (const auto& c : cases) {
    setenv("QUORVEL_MAX_CONCURRENT_COMMANDS", c.value, 1);
    EXPECT_EQ(qv::shell_exec::max_concurrent_commands(), c.expected) << c.value;
  }
  unsetenv("QUORVEL_MAX_CONCURRENT_COMMANDS");
  EXPECT_EQ(qv::shell_exec::max_concurrent_commands(), 32u);
}

TEST(ConcurrencyLimit, BackgroundThreadsTakeTurnsAndTheMainThreadNeverWaits) {
  // Marks this thread as the main one, which may run commands without a permit. The limit of 1 is
  // set before the first command runs.
  qv::shell_exec::record_main_thread();
  setenv("QUORVEL_MAX_CONCURRENT_COMMANDS", "1", 1);
  qvtest::TempDir dir("qv-limit 'one two' ");  // a temp root may hold a space or a quote
  auto log = dir.path() / "log";
  auto release = dir.path() / "release";
  // Each holds its permit until the release file exists; the paths are its arguments, never
  // shell text (a temp root may hold a space or a quote).
  const std::vector<std::string> body{"-c", R"(echo start >> "$1"; until [ -e "$2" ]; do sleep 0.01; done; echo end >> "$1")",
                                      "bash", log.string(), release.string()};
  std::optional<qv::Result<qv::shell_exec::Output>> ra, rb;
  // In the script, `bash` becomes $0, the log $1 and the release file $2. Either thread may win
  // the permit; the log holds the same text in both cases.
  std::thread a([&] { ra = Cmd("bash").args(body).run(); });
  std::thread b([&] { rb = Cmd("bash").args(body).run(); });
  // Generous deadline: under heavy load starting a child can take long.
  auto deadline = std::chrono::steady_clock::now() + 120s;
  while (slurp(log).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Until both threads are joined the checks are EXPECT and not ASSERT: an early return would
  // destroy a joinable std::thread, which ends the process.
  EXPECT_EQ(slurp(log), "start\n");
  // If the main thread needed a permit, this call would never return, because the release file
  // that frees the holder is written only further down.
  auto main_run = Cmd("true").run();  // a background command holds the only permit
  EXPECT_EQ(qv::shell_exec::command_semaphore()->available_for_tests(), 0u);
  std::this_thread::sleep_for(100ms);  // room for a wrongly admitted second command to start
  EXPECT_EQ(slurp(log), "start\n");  // the second background command is still waiting
  // Lets the holder finish and give its permit back. The second command then starts, finds the
  // file already there and ends at once.
  qvtest::write_file(release, "");
  a.join();
  b.join();
  unsetenv("QUORVEL_MAX_CONCURRENT_COMMANDS");
  ASSERT_TRUE(ra && rb);
  EXPECT_TRUE(ra->ok() && (*ra)->status.success());
  EXPECT_TRUE(rb->ok() && (*rb)->status.success());
  EXPECT_TRUE(main_run.ok());
  // The two start and end pairs don't interleave, so the commands never overlapped. The permit
  // count of 1 below shows that each one was given back.
  EXPECT_EQ(slurp(log), "start\nend\nstart\nend\n");
  EXPECT_EQ(qv::shell_exec::command_semaphore()->available_for_tests(), 1u);
}

// Cancellation ends the work of one stop source: its threads, and the pool tasks they hand
// over, are refused; threads of other work, the main thread and exempt threads run.
TEST(Cancellation, RefusesTheStoppedWorksCommandsOnly) {
  qv::shell_exec::record_main_thread();
  qvtest::TempDir dir;
  auto marker = dir.path() / "ran";
  Cmd touch = Cmd("touch").arg(marker.string());
  std::stop_source picker, later;
  // Stopped before the worker starts, so each command the worker tries meets the cancellation from
  // the beginning and no timing is involved.
  picker.request_stop();

  std::optional<qv::Result<qv::shell_exec::Output>> refused, handed_over, exempt, exempt_handed_over, other;
  std::vector<qv::Result<qv::shell_exec::Output>> batch;
  std::optional<qv::Result<qv::shell_exec::PipeOutput>> pipe;
  std::thread worker([&] {
    // Binds the thread to the stopped source for as long as the scope lives; `cancelled` answers
    // for the calling thread.
    qv::sync::StopScope scope(picker.get_token());
    EXPECT_TRUE(qv::shell_exec::cancelled());
    refused = touch.run();
    batch = qv::shell_exec::run_concurrently({touch, touch});
    pipe = touch.pipe_into(Cmd("cat"));
    {
      qv::sync::TaskGroup group;
      // The task is handed to the pool, and its command has to be refused there too, because the
      // task takes the stop state of the work that handed it over.
      group.run([&] { handed_over = touch.run(); });
      group.wait();
    }
    // From here to the end of the thread the stop is ignored, also for tasks handed over. The
    // earlier group has been waited for by now, so its task was handed over without the exemption.
    qv::shell_exec::ExemptFromCancellation exempted;
    exempt = Cmd("true").run();
    qv::sync::TaskGroup group;
    group.run([&] { exempt_handed_over = Cmd("true").run(); });
    group.wait();
  });
  worker.join();
  std::thread unrelated([&] {
    // The second source is never stopped: the first one's stop must not reach threads working
    // under another source.
    qv::sync::StopScope scope(later.get_token());
    EXPECT_FALSE(qv::shell_exec::cancelled());
    other = Cmd("true").run();
  });
  unrelated.join();
  EXPECT_FALSE(qv::shell_exec::cancelled());  // the main thread runs under no source
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error().message(), "background command cancelled");
  EXPECT_EQ(qv::utils::io_kind(refused->error()), IoKind::Interrupted);
  // Each command of a refused batch gets its own error in its own place.
  ASSERT_EQ(batch.size(), 2u);
  for (auto& r : batch) EXPECT_EQ(r.ok() ? "" : r.error().message(), "background command cancelled");
  ASSERT_FALSE(pipe->ok());
  EXPECT_EQ(pipe->error().message(), "background command cancelled");
  ASSERT_TRUE(handed_over.has_value());
  EXPECT_EQ(handed_over->ok() ? "" : handed_over->error().message(), "background command cancelled");
  // The refused commands would all have created this file, so its absence shows that none was
  // started. It has to be checked before the main thread runs the same command below.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(exempt->ok());
  EXPECT_TRUE(exempt_handed_over->ok());
  EXPECT_TRUE(other->ok());

  EXPECT_TRUE(touch.run().ok());  // main thread
  EXPECT_TRUE(fs::exists(marker));
}

}  // namespace

#include "shell_exec/json.hpp"

namespace {

TEST(RunProgram, SuccessFailureAndStartErrors) {
  EXPECT_TRUE(qv::shell_exec::run_program("true", {}).ok());
  auto failed = qv::shell_exec::run_program("bash", {"-c", "echo bad >&2; exit 2"});
  ASSERT_FALSE(failed.ok());
  const auto* ce = failed.error().find<qv::errors::CommandError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->exit_code, 2);
  EXPECT_EQ(ce->program, "bash");
  EXPECT_EQ(ce->args, (std::vector<std::string>{"-c", "echo bad >&2; exit 2"}));
  EXPECT_EQ(ce->stderr_text, "bad\n");
  auto missing = qv::shell_exec::run_program("qv-no-such-cli", {});
  ASSERT_FALSE(missing.ok());
  // The outer message names the program that was to run; the next link of the chain holds the
  // reason the start failed.
  EXPECT_EQ(missing.error().message(), "Failed to run qv-no-such-cli CLI");
  EXPECT_EQ(missing.error().chain().at(1), "Failed to execute qv-no-such-cli");
}

TEST(RunProgramWithContext, OneJsonValueOrNothing) {
  using qv::shell_exec::run_program_with_context;
  // The second `echo` adds an empty line: white space after the value is accepted, while the `x`
  // in the next case makes the output invalid.
  auto v = run_program_with_context("bash", {"-c", "echo '{\"a\": [1, 2]}'; echo"});
  ASSERT_TRUE(v);
  EXPECT_EQ(qv::json::to_value(*v)["a"][1], 2);
  EXPECT_FALSE(run_program_with_context("bash", {"-c", "echo '{} x'"}));
  EXPECT_FALSE(run_program_with_context("bash", {"-c", "printf ''"}));
  // The output is valid JSON, but a non-zero exit discards it.
  EXPECT_FALSE(run_program_with_context("bash", {"-c", "echo '{}'; exit 1"}));
  EXPECT_FALSE(run_program_with_context("qv-no-such-cli", {}));
}

TEST(CommandError, DecodesStreamsAndDescribesTheFailure) {
  qv::shell_exec::Output out{qv::shell_exec::ExitStatus::exited(128), "", "fatal: bad\r\nthing \xFF"};
  auto e = qv::errors::CommandError::from_output("git", {"rev-parse", "x"}, out);
  // Every carriage return becomes a line break, so the pair \r\n gives two. The byte 0xFF can't
  // occur in UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD.
  EXPECT_EQ(e.stderr_text, "fatal: bad\n\nthing \xEF\xBF\xBD");
  EXPECT_EQ(e.exit_code, 128);
  EXPECT_EQ(e.signal, std::nullopt);
  qv::shell_exec::Output quiet{qv::shell_exec::ExitStatus::exited(1), "", ""};
  EXPECT_EQ(qv::errors::CommandError::from_output("git", {"diff", "--quiet"}, quiet).message(),
            "git diff --quiet failed (exit code 1)");
  // Progress that redraws one line becomes line breaks; a signal death keeps its signal.
  qv::shell_exec::Output progress{qv::shell_exec::ExitStatus::signalled(15), "10%\r100%\r", ""};
  auto killed = qv::errors::CommandError::from_output("tea", {"logins", "list"}, progress);
  EXPECT_EQ(killed.stdout_text, "10%\n100%\n");
  EXPECT_EQ(killed.stderr_text, "");
  EXPECT_EQ(killed.signal, 15);
  EXPECT_EQ(killed.message(), "tea logins list failed (killed by signal 15)");
}

TEST(CommandError, QuotesALongOrMultiLineArgumentByItsFirstLineAndSize) {
  struct Case {
    std::string arg, shown;
  };
  const std::string body = "Subject\n\n" + std::string(300, 'x');
  // Up to 200 bytes on one line are quoted whole. A longer line is cut to at most 80 bytes and
  // followed by its full size, and a text of several lines shows its first line however short it
  // is. The body's 309 bytes are 9 for the subject with its two newlines plus 300.
  const std::vector<Case> cases = {
      {"-m", "-m"},
      {std::string(200, 'a'), std::string(200, 'a')},
      {std::string(201, 'a'), std::string(80, 'a') + "… (201 bytes)"},
      {body, "Subject… (309 bytes)"},
      {"one\ntwo", "one… (7 bytes)"},
      // A cut never splits a character: 79 ASCII bytes, then "é" would end at byte 81.
      {std::string(79, 'a') + "é" + std::string(200, 'b'), std::string(79, 'a') + "… (281 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(qv::errors::quoted_argument(c.arg), c.shown) << c.arg.substr(0, 40);
  qv::shell_exec::Output failed{qv::shell_exec::ExitStatus::exited(1), "", ""};
  // The same shortening applies to arguments inside an error message, so a long commit text
  // doesn't flood it; `git`, `commit` and `-m` appear unchanged.
  EXPECT_EQ(qv::errors::CommandError::from_output("git", {"commit", "-m", body}, failed).message(),
            "git commit -m Subject… (309 bytes) failed (exit code 1)");
}

// Every program but git is kept to the capture limit: past it the child is ended (with what it
// started) and the run is an error naming the program.
TEST(CaptureLimit, AChildWritingPastTheLimitIsEndedAndNamed) {
  // With a time limit the child leads a group of its own, and the whole group is ended.
  struct Case {
    std::string script;
    bool timed;
  };
  // The writers never stop by themselves, so a run ends only if the limit ends it. They cover
  // stderr as well as stdout, and a writer that is the shell's child. In the last case the
  // background sleep inherits the output pipe and would keep it open for 600 s if it outlived the
  // shell.
  const std::vector<Case> cases = {
      {"yes", false}, {"cat /dev/zero", false}, {"yes >&2", false}, {"yes | cat", false}, {"sleep 600 & yes", true}};
  for (const auto& [script, timed] : cases) {
    SCOPED_TRACE(script);
    auto started = std::chrono::steady_clock::now();
    Cmd cmd = Cmd("bash").args({"-c", script}).capture_limit(64 * 1024);
    // The 60 s exceed the 30 s allowed below, so the time limit itself can't be what ends the
    // child in a passing run.
    if (timed) cmd.timeout(60s);
    auto r = cmd.run();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(qv::utils::io_kind(r.error()), IoKind::InvalidData);
    EXPECT_EQ(r.error().full_message(), "bash wrote more than 64 KiB of output");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }
  // Within the limit the whole output is kept; the default applies to every program but git.
  auto within = Cmd("bash").args({"-c", "head -c 65536 /dev/zero"}).capture_limit(64 * 1024).run();
  ASSERT_TRUE(within.ok()) << within.error().full_message();
  // Exactly 65,536 bytes are written against a limit of 64 * 1024, which is the same number:
  // reaching the limit is allowed, and just exceeding it is an error.
  EXPECT_EQ(within->stdout_bytes.size(), 65536u);
  EXPECT_EQ(Cmd("gh").capture_limit(), qv::shell_exec::kCaptureLimit);
  // Git is recognised by the last part of its path. It has no limit by default, but one set
  // explicitly holds for it too, as the next check shows. Called without an argument,
  // `capture_limit` returns the limit in force.
  EXPECT_EQ(Cmd("/usr/bin/git").capture_limit(), std::nullopt);
  EXPECT_EQ(Cmd("git").capture_limit(7).capture_limit(), 7u);
}

TEST(CaptureLimit, AppliesToEachCommandOfABatch) {
  std::vector<Cmd> cmds;
  cmds.push_back(Cmd("bash").args({"-c", "yes"}).capture_limit(4096));
  cmds.push_back(Cmd("bash").args({"-c", "echo fine"}).capture_limit(4096));
  // Each command has its own limit of 4,096 bytes. Ending the first child leaves the second's
  // result untouched, and the error stays in the first place.
  auto results = qv::shell_exec::run_concurrently(cmds);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_FALSE(results[0].ok());
  EXPECT_EQ(results[0].error().full_message(), "bash wrote more than 4 KiB of output");
  ASSERT_TRUE(results[1].ok()) << results[1].error().full_message();
  EXPECT_EQ(results[1]->stdout_bytes, "fine\n");
}

}  // namespace
