// The line-streaming shell batch, its line reader and the registry of forwarded process
// groups. The relayed form of the lines is tested with output/concurrent.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell_exec/line_batch.hpp"
#include "shell_exec/process.hpp"
#include "shell_exec/process_groups.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using qv::shell_exec::OutputLine;
using qv::shell_exec::OutputStream;
using qv::shell_exec::ProcessGroupRegistry;

std::set<pid_t> registered(const ProcessGroupRegistry& r) {
  std::set<pid_t> out;
  r.for_each([&](pid_t p) { EXPECT_TRUE(out.insert(p).second) << p; });
  return out;
}

// The groups in the order a walk meets them: slot order.
std::vector<pid_t> walk_order(const ProcessGroupRegistry& r) {
  std::vector<pid_t> out;
  r.for_each([&](pid_t p) { out.push_back(p); });
  return out;
}

}  // namespace

TEST(LineText, TrailingNewlineCarriageReturnAndInvalidUtf8) {
  using qv::shell_exec::line_text;
  EXPECT_EQ(line_text("a\r\n"), "a");
  EXPECT_EQ(line_text("a\rb\n"), "a\rb");
  EXPECT_EQ(line_text("\n"), "");
  EXPECT_EQ(line_text("a\r\r\n"), "a\r");
  EXPECT_EQ(line_text("bad\xFF"), "bad\xEF\xBF\xBD");
}

TEST(ReadTwoLines, CutsBothPipesIntoLinesIncludingAnUnterminatedLast) {
  int a[2], b[2];
  ASSERT_EQ(pipe2(a, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(b, O_CLOEXEC), 0);
  std::thread writer([&] {
    // A line split over two writes is still one line.
    (void)!write(a[1], "one\ntw", 6);
    (void)!write(b[1], "err\r\n", 5);
    (void)!write(a[1], "o\nthree", 7);
    close(a[1]);
    close(b[1]);
  });
  std::vector<std::pair<int, std::string>> lines;
  auto r = qv::shell_exec::read_two_lines(a[0], b[0], [&](int i, std::string t) { lines.emplace_back(i, t); });
  writer.join();
  close(a[0]);
  close(b[0]);
  ASSERT_TRUE(r);
  std::vector<std::string> from_a, from_b;
  for (auto& [i, t] : lines) (i == 0 ? from_a : from_b).push_back(t);
  EXPECT_EQ(from_a, (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(from_b, (std::vector<std::string>{"err"}));
}

TEST(ShellBatch, LinesCarryTheirCommandAndStream) {
  std::vector<qv::shell_exec::ShellBatchCommand> batch(2);
  batch[0].name = "a";
  batch[0].command = "echo out; echo err >&2";
  batch[1].name = "b";
  batch[1].command = "echo second; exit 4";
  for (auto& c : batch) c.working_dir = fs::current_path();
  std::vector<OutputLine> lines;
  auto r = qv::shell_exec::run_shell_batch(batch, [&](const OutputLine& l) { lines.push_back(l); },
                                           "quorvel::test");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_TRUE((*r)[0]);
  EXPECT_FALSE((*r)[1]);
  auto has = [&](size_t index, OutputStream stream, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(), [&](const OutputLine& l) {
      return l.index == index && l.stream == stream && l.text == text;
    });
  };
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_TRUE(has(0, OutputStream::Stdout, "out"));
  EXPECT_TRUE(has(0, OutputStream::Stderr, "err"));
  EXPECT_TRUE(has(1, OutputStream::Stdout, "second"));
  // Every group left the forwarding registry once its leader was waited for.
  EXPECT_TRUE(registered(qv::shell_exec::forwarded_groups()).empty());
}

// A process other than a zombie: the children a batch command leaves behind.
bool running(pid_t pid) {
  auto stat = qvtest::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  auto close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// A leader killed by a signal takes the rest of its group along; one that exits leaves its
// background children alone.
TEST(ShellBatch, LeaderKilledBySignalEndsItsProcessGroup) {
  qvtest::TempDir dir;
  std::vector<qv::shell_exec::ShellBatchCommand> batch(2);
  batch[0].name = "killed";
  batch[0].command = "sleep 30 >/dev/null 2>&1 & echo $! > killed.pid; kill -KILL $$";
  batch[1].name = "exits";
  batch[1].command = "sleep 30 >/dev/null 2>&1 & echo $! > exits.pid; exit 0";
  for (auto& c : batch) c.working_dir = dir.path();
  auto r = qv::shell_exec::run_shell_batch(batch, [](const OutputLine&) {}, "quorvel::test");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_FALSE((*r)[0]);
  EXPECT_TRUE((*r)[1]);
  pid_t killed = std::stoi(qvtest::read_file(dir.path() / "killed.pid").value_or("0"));
  pid_t exits = std::stoi(qvtest::read_file(dir.path() / "exits.pid").value_or("0"));
  ASSERT_GT(killed, 0);
  ASSERT_GT(exits, 0);
  EXPECT_FALSE(running(killed));
  EXPECT_TRUE(running(exits));
  ::kill(killed, SIGKILL);
  ::kill(exits, SIGKILL);
  EXPECT_TRUE(registered(qv::shell_exec::forwarded_groups()).empty());
}

// A signal that arrives while a command is starting, before its group is registered, still
// reaches it.
TEST(ForwardSignalsToGroups, AGroupAddedAfterASignalStillGetsIt) {
  qv::shell_exec::ForwardSignalsToGroups scope;
  ::raise(SIGTERM);  // held back from this process; no group to pass it to yet
  qv::shell_exec::ProcessBuilder b;
  b.program = "sleep";
  b.args = {"30"};
  b.own_process_group = true;
  auto child = b.spawn();
  ASSERT_TRUE(child);
  qv::shell_exec::forward_signals_to_group(child->pid());
  auto ended = child->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
  qv::shell_exec::forwarded_groups().remove(child->pid());
  if (!ended || !*ended) child->signal(SIGKILL);
  auto st = child->wait();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->signal, SIGTERM) << st->describe();
}

// The forwarding registry once had a fixed table and silently dropped groups past 1,024.
TEST(ProcessGroupRegistry, HoldsManyGroupsAndReusesFreedSlots) {
  ProcessGroupRegistry r;
  constexpr pid_t kMany = 5000;
  for (pid_t p = 1; p <= kMany; ++p) r.add(p);
  EXPECT_EQ(registered(r).size(), static_cast<size_t>(kMany));
  EXPECT_EQ(*registered(r).rbegin(), kMany);
  for (pid_t p = 2; p <= kMany; p += 2) r.remove(p);
  auto left = registered(r);
  EXPECT_EQ(left.size(), static_cast<size_t>(kMany / 2));
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](pid_t p) { return p % 2 == 1; }));
  r.remove(kMany + 1);  // absent: nothing happens
  for (pid_t p = kMany + 1; p <= kMany + kMany / 2; ++p) r.add(p);
  // Each new group took a freed slot, in order, instead of a block appended after the old ones.
  std::vector<pid_t> reused;
  for (pid_t i = 0; i < kMany / 2; ++i) reused.insert(reused.end(), {2 * i + 1, kMany + 1 + i});
  EXPECT_TRUE(walk_order(r) == reused);
}

TEST(ProcessGroupRegistry, ConcurrentAddsAreAllKept) {
  ProcessGroupRegistry r;
  constexpr int kThreads = 8, kEach = 600;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&r, t] {
      for (int i = 1; i <= kEach; ++i) r.add(t * kEach + i);
    });
  for (auto& t : threads) t.join();
  auto all = registered(r);
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}
