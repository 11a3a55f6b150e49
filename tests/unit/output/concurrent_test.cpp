/*
 * Runs batches of real shell commands through the relay and checks the text it writes to stderr
 * and the outcome of each command. The helper run points descriptor 2 at a temporary file during a
 * batch and returns both; cmd builds the batch entries, while lines_of and exited take the results
 * apart. Commands run side by side, so where the order between them is open the tests filter,
 * search or sort the lines. Descriptor 2 and the environment belong to the whole process, so they
 * must be put back before a test can return.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_error/app_error.hpp"
#include "output/concurrent.hpp"
#include "shell_exec/process.hpp"
#include "styling/color.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "utils/test_variables.hpp"

namespace c = qv::output::concurrent;
namespace fs = std::filesystem;

namespace {

// Runs a batch with stderr going to a file, colour off; returns the relayed text.
struct Relay {
  // Holds an empty success until run stores the result of the batch.
  qv::Result<std::vector<c::Outcome>> result = std::vector<c::Outcome>{};
  std::string err;
};

// The redirection is done on the descriptor, so it catches output whichever way the relay writes
// it. It affects the whole process: two calls must not overlap.
Relay run(const std::vector<c::ConcurrentCommand>& batch) {
  qvtest::TempDir dir;
  fs::path file = dir.path() / "stderr";
  int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int saved = dup(2);
  dup2(fd, 2);
  // Descriptor 2 keeps the file open; the extra one is not needed.
  close(fd);
  qv::styling::set_color_override(false);
  Relay r;
  r.result = c::relay_concurrent_commands(batch);
  // Lifts the override again instead of forcing colour on, so later tests see the normal choice.
  qv::styling::set_color_override(std::nullopt);
  // Stderr is restored before the file is read, so later messages reach the real stderr.
  dup2(saved, 2);
  close(saved);
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  r.err = s.str();
  return r;
}

// Fills in what each command needs. Tests that want a directive file or a stripped git environment
// set those fields afterwards.
c::ConcurrentCommand cmd(std::string name, std::string line) {
  c::ConcurrentCommand k;
  k.name = std::move(name);
  k.command = std::move(line);
  k.working_dir = fs::current_path();
  return k;
}

// A last line without a newline is still returned, and a final newline adds no empty entry.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) out.push_back(l);
  return out;
}

// Null for a success and for an error of another kind, so callers assert on the pointer before
// reading the code or signal.
const qv::app_error::AppError::ChildProcessExited* exited(const c::Outcome& o) {
  const auto* app = o ? nullptr : o.error().find<qv::app_error::AppError>();
  return app ? app->as<qv::app_error::AppError::ChildProcessExited>() : nullptr;
}

}  // namespace

TEST(ConcurrentRunner, EmptyBatch) {
  auto r = c::relay_concurrent_commands({});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(ConcurrentRunner, RelaysPrefixedLinesOfEveryCommand) {
  auto r = run({cmd("build", "echo compiling; echo done"), cmd("server", "echo 'listening on 3000' >&2")});
  ASSERT_TRUE(r.result);
  ASSERT_EQ(r.result->size(), 2u);
  EXPECT_TRUE((*r.result)[0]);
  EXPECT_TRUE((*r.result)[1]);
  auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 3u);
  // Lines of one command keep their order, but those of the server may fall anywhere between them,
  // so the build lines are picked out first. Names are padded to the longest, here the six
  // characters of "server".
  std::vector<std::string> build_lines;
  for (const auto& l : lines)
    if (l.starts_with("build")) build_lines.push_back(l);
  EXPECT_EQ(build_lines, (std::vector<std::string>{"build  │ compiling", "build  │ done"}));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "server │ listening on 3000"), lines.end());
}

TEST(ConcurrentRunner, LineEndsAndInvalidUtf8) {
  // The carriage return is dropped with the line feed, the unfinished "b" is still relayed as a
  // line, and the invalid byte becomes U+FFFD.
  auto r = run({cmd("x", "printf 'a\\r\\nb'"), cmd("é", "printf 'bad\\377\\n'")});
  ASSERT_TRUE(r.result);
  auto lines = lines_of(r.err);
  std::sort(lines.begin(), lines.end());
  // Names are padded by characters, so "é" lines up with "x".
  EXPECT_EQ(lines, (std::vector<std::string>{"x │ a", "x │ b", "é │ bad\uFFFD"}));
}

TEST(ConcurrentRunner, AStrayEscapeNeverJoinsLines) {
  // An escape right before a line feed must not swallow it as part of a sequence, or "abc" and
  // "next" would share one line. The one at the end of the output is dropped as well.
  auto r = run({cmd("x", "printf 'abc\\033\\nnext\\nend\\033'")});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "x │ abc\nx │ next\nx │ end\n");
}

TEST(ConcurrentRunner, NamesAreEscapedForDisplay) {
  // The control and direction characters in the name are shown as escapes, so they cannot act on
  // the terminal. The name is then longer than the width of 3 and gets no padding.
  std::string line = c::prefixed_line("a\x1b[2J\u202E", 0, 3, "text");
  EXPECT_EQ(line, "\x1b[1m\x1b[36ma\\u{1b}[2J\\u{202e}\x1b[0m │ text");
  // The width counts the name as shown.
  auto r = run({cmd("\u202E", "echo one"), cmd("abcdefgh", "echo two")});
  ASSERT_TRUE(r.result);
  auto lines = lines_of(r.err);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"\\u{202e} │ one", "abcdefgh │ two"}));
}

TEST(ConcurrentRunner, OutcomesInBatchOrderWithExitCodesAndSignals) {
  // The sleep lets "b" finish after commands that follow it in the batch, so the positions checked
  // below cannot come from the order of finishing.
  auto r = run({cmd("a", "exit 0"), cmd("b", "sleep 0.05; exit 3"), cmd("c", "true"), cmd("d", "kill -TERM $$")});
  ASSERT_TRUE(r.result);
  auto& o = *r.result;
  ASSERT_EQ(o.size(), 4u);
  EXPECT_TRUE(o[0]);
  ASSERT_TRUE(exited(o[1]));
  EXPECT_EQ(exited(o[1])->code, 3);
  EXPECT_FALSE(exited(o[1])->physical_signal);
  EXPECT_TRUE(o[2]);
  // A signal death is a failure carrying the signal, never success.
  ASSERT_TRUE(exited(o[3]));
  EXPECT_EQ(exited(o[3])->physical_signal, SIGTERM);
  // Follows the shell convention: 128 + 15 = 143 for SIGTERM.
  EXPECT_EQ(exited(o[3])->code, 128 + SIGTERM);
}

TEST(ConcurrentRunner, StartFailureDoesNotStopTheOthers) {
  auto bad = cmd("bad", "echo never");
  // A missing working directory makes the start itself fail, before the shell can run the line.
  bad.working_dir = "/nonexistent/qv-concurrent-dir";
  auto r = run({bad, cmd("good", "echo ran")});
  ASSERT_TRUE(r.result);
  ASSERT_FALSE((*r.result)[0]);
  EXPECT_TRUE((*r.result)[0].error().message().starts_with("Failed to execute ")) << (*r.result)[0].error().message();
  EXPECT_TRUE((*r.result)[1]);
  EXPECT_EQ(r.err, "good │ ran\n");
}

TEST(ConcurrentRunner, EnvironmentAndStdin) {
  qvtest::TempDir dir;
  // These stand for values inherited from an outer run. The directive variables must not leak into
  // the commands, while GIT_DIR passes through unless the command asks for it to be stripped.
  setenv("QUORVEL_DIRECTIVE_CD_FILE", "/tmp/outer-cd-file", 1);
  setenv("QUORVEL_DIRECTIVE_FILE", "/tmp/legacy", 1);
  setenv("GIT_DIR", "/tmp/gitdir", 1);
  setenv("QUORVEL_SHELL_CWD", dir.path().c_str(), 1);
  // The form ${NAME-unset} prints "unset" only for a missing variable, so one set to an empty
  // value would be noticed.
  auto plain = cmd("plain", "echo \"cd=${QUORVEL_DIRECTIVE_CD_FILE-unset} legacy=${QUORVEL_DIRECTIVE_FILE-unset} git=${GIT_DIR-unset} shell=${QUORVEL_SHELL_CWD-unset}\"");
  auto with = cmd("with", "echo \"cd=$QUORVEL_DIRECTIVE_CD_FILE shell=$QUORVEL_SHELL_CWD git=${GIT_DIR-unset}\"");
  // With a directive file of its own, the command gets that path in place of the outer one, and
  // the shell's directory is passed on too.
  with.directive_file = dir.path() / "cd";
  with.strip_git_env = true;
  // cat returns only at the end of its input, so the "eof" line shows that the command was not
  // left waiting on stdin.
  auto input = cmd("stdin", "cat; echo eof");
  auto r = run({plain, with, input});
  // Comes before the assertions, because a failing ASSERT returns at once and would leave the
  // variables set for later tests.
  unsetenv("QUORVEL_DIRECTIVE_CD_FILE");
  unsetenv("QUORVEL_DIRECTIVE_FILE");
  unsetenv("GIT_DIR");
  unsetenv("QUORVEL_SHELL_CWD");
  ASSERT_TRUE(r.result);
  auto lines = lines_of(r.err);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("plain │ cd=unset legacy=unset git=/tmp/gitdir shell=unset")) << r.err;
  EXPECT_TRUE(has("with  │ cd=" + (dir.path() / "cd").native() + " shell=" + dir.path().native() + " git=unset")) << r.err;
  EXPECT_TRUE(has("stdin │ eof")) << r.err;
}

TEST(ConcurrentRunner, SerialModeRunsOneAfterAnother) {
  setenv("QUORVEL_TEST_SERIAL_CONCURRENT", "", 1);
  // Test variables are read once and kept, so a change has to be announced, here and again after
  // the removal.
  qv::utils::reread_test_variables();
  auto r = run({cmd("one", "echo a; sleep 0.1; echo b"), cmd("two", "echo c")});
  unsetenv("QUORVEL_TEST_SERIAL_CONCURRENT");
  qv::utils::reread_test_variables();
  ASSERT_TRUE(r.result);
  // Side by side, "c" would be expected during the pause between "a" and "b"; here it has to come
  // last.
  EXPECT_EQ(r.err, "one │ a\none │ b\ntwo │ c\n");
}

TEST(ConcurrentRunner, WaitsForACommandThatClosedItsStderr) {
  // The end of one stream is not the end of the command: output written to stdout 0.1 seconds
  // later must still arrive.
  auto r = run({cmd("late", "exec 2>&-; sleep 0.1; echo still here")});
  ASSERT_TRUE(r.result);
  EXPECT_EQ(r.err, "late │ still here\n");
}

TEST(ConcurrentRunner, SignalsReachTheWholeProcessGroup) {
  qvtest::TempDir dir;
  fs::path ready = dir.path() / "ready";
  // The signal comes once the command has started its background child.
  std::thread killer([&] {
    // Waits up to ten seconds, 1000 steps of 10 ms, for the marker file. The signal then goes to
    // the test process itself, and the relay has to pass it on to the command.
    for (int i = 0; i < 1000 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(getpid(), SIGTERM);
  });
  // The shell prints the process id of its background sleep, which makes that id the one relayed
  // line. The marker is touched after this, so the sleep already exists when the signal comes.
  auto r = run({cmd("srv", "sleep 30 & echo $!; touch " + qvtest::sh_quote(ready.native()) + "; wait")});
  // Joined before the assertions, as destroying a thread that is still joinable ends the program.
  killer.join();
  ASSERT_TRUE(r.result);
  ASSERT_TRUE(exited((*r.result)[0]));
  EXPECT_EQ(exited((*r.result)[0])->physical_signal, SIGTERM);
  // The background sleep of the command was ended with it.
  auto lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 1u);
  // The bar takes several bytes, so the offset is computed from the string and not counted by
  // hand.
  pid_t grandchild = std::stoi(lines[0].substr(lines[0].find("│ ") + std::string("│ ").size()));
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    // Signal 0 delivers nothing and just tests whether the process exists. An ended process can
    // linger until it is reaped, hence the retries for up to two seconds.
    gone = kill(grandchild, 0) != 0;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
}

TEST(ConcurrentRunner, PrefixColours) {
  // The padding lies inside the coloured part, before the reset.
  EXPECT_EQ(c::prefixed_line("build", 0, 6, "x"), "\x1b[1m\x1b[36mbuild \x1b[0m │ x");
  // The colours repeat after eight entries: index 8 looks like index 0, and index 7 below is the
  // last, bright yellow.
  EXPECT_EQ(c::prefixed_line("a", 8, 1, "x"), c::prefixed_line("a", 0, 1, "x"));
  EXPECT_EQ(c::prefixed_line("a", 7, 1, "x"), "\x1b[1m\x1b[93ma\x1b[0m │ x");
}
