/*
 * Checks the JSON-lines command log at two levels: the text of a single entry, and the file that
 * grows as labelled commands run. The second test is one sequence whose order matters, because
 * init sets up state shared by later calls and only its first call counts. It therefore logs
 * before init, then runs commands of different outcomes, and finally resizes the file to see when
 * it is moved aside.
 */
#include "command_log/command_log.hpp"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell_exec/cmd.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::command_log::format_entry;

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

TEST(CommandLogEntry, KeysInOrderNullsAndCutting) {
  EXPECT_EQ(format_entry("2025-01-31T12:00:00Z", "qv merge", "user:post-merge", "make\ntest", 0, 1500ms),
            R"({"ts":"2025-01-31T12:00:00Z","qv":"qv merge","label":"user:post-merge","cmd":"make\ntest","exit":0,"dur_ms":1500})");
  EXPECT_EQ(format_entry("t", "qv", "bg", "sleep 1", std::nullopt, std::nullopt),
            R"({"ts":"t","qv":"qv","label":"bg","cmd":"sleep 1","exit":null,"dur_ms":null})");
  // A negative exit code is written as it is, and the duration is cut down to whole milliseconds:
  // 1999999 microseconds become 1999, not 2000.
  EXPECT_NE(format_entry("t", "qv", "l", "x", -1073741819, 1999999us).find(R"("exit":-1073741819,"dur_ms":1999})"),
            std::string::npos);

  std::string exact(2000, 'x');
  auto whole = nlohmann::json::parse(format_entry("t", "q", "l", exact, 0, 0ms));
  EXPECT_EQ(whole["cmd"], exact);
  std::string longer = "\xC3\xA9" + std::string(2000, 'y');  // 2001 characters, the first two bytes
  auto cut = nlohmann::json::parse(format_entry("t", "q", "l", longer, 0, 0ms));
  // The limit counts characters, not bytes. The two-byte letter is one character, so 1999 of the
  // 2000 that follow still fit, and the ellipsis comes on top of the 2000 kept.
  EXPECT_EQ(cut["cmd"], "\xC3\xA9" + std::string(1999, 'y') + "\u2026");
}

TEST(CommandLog, NothingBeforeInitThenEntriesAndRotationAtOneMebibyte) {
  qvtest::TempDir dir;
  auto logs = dir.path() / "qv" / "logs";
  qv::command_log::log_command("early", "ignored", 0, 1ms);
  ASSERT_TRUE(qv::shell_exec::Cmd("true").external("before-init").run().ok());
  EXPECT_FALSE(fs::exists(logs));

  qv::command_log::init(logs, "qv step commit");
  // The second call must change neither the directory nor the command line; the qv member checked
  // below still shows the first.
  qv::command_log::init(dir.path() / "other", "dropped");
  // A captured run counts as ok even when the child exits with 4, whereas the streamed "exit 3"
  // below is an error.
  ASSERT_TRUE(qv::shell_exec::Cmd("bash").args({"-c", "exit 4"}).external("project:lint").run().ok());
  EXPECT_FALSE(qv::shell_exec::Cmd("qv-no-such-tool").external("agent").run().ok());
  EXPECT_TRUE(qv::shell_exec::Cmd("true").run().ok());  // no label: not logged
  EXPECT_FALSE(qv::shell_exec::Cmd::shell("exit 3").external("user:post-merge").stream().ok());
  EXPECT_FALSE(qv::shell_exec::Cmd("true").current_dir("/nonexistent/qv").external("never").stream().ok());
  auto file = logs / "commands.jsonl";
  auto lines = read_lines(file);
  ASSERT_EQ(lines.size(), 3u);  // a streamed child that could not start leaves no entry
  auto streamed = nlohmann::json::parse(lines[2]);
  EXPECT_EQ(streamed["label"], "user:post-merge");
  EXPECT_EQ(streamed["cmd"], "exit 3");
  EXPECT_EQ(streamed["exit"], 3);
  auto first = nlohmann::ordered_json::parse(lines[0]);
  std::vector<std::string> keys;
  for (auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "qv", "label", "cmd", "exit", "dur_ms"}));
  EXPECT_EQ(first["qv"], "qv step commit");
  EXPECT_EQ(first["label"], "project:lint");
  // The arguments are joined with single spaces and no quoting, so the logged text is for reading,
  // not for running again.
  EXPECT_EQ(first["cmd"], "bash -c exit 4");
  EXPECT_EQ(first["exit"], 4);
  EXPECT_EQ(first["ts"].get<std::string>().size(), 20u);
  auto second = nlohmann::json::parse(lines[1]);
  // The tool could not be started, so there is no exit code to record, but the time spent trying
  // is still measured.
  EXPECT_TRUE(second["exit"].is_null());
  EXPECT_TRUE(second["dur_ms"].is_number_integer());
  

  // Exactly 1 MiB is kept; one byte more and the next entry rotates it.
  fs::resize_file(file, qv::command_log::kRotateBytes);
  qv::command_log::log_command("a", "one", 0, 1ms);
  EXPECT_FALSE(fs::exists(logs / "commands.jsonl.old"));
  EXPECT_GT(fs::file_size(file), qv::command_log::kRotateBytes);
  // The size is tested before writing. Entry "one" found the file at the limit and pushed it over,
  // so "two" is the one that triggers the move and starts a new file.
  qv::command_log::log_command("b", "two", 0, 1ms);
  ASSERT_TRUE(fs::exists(logs / "commands.jsonl.old"));
  auto fresh = read_lines(file);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(fresh[0])["cmd"], "two");
}

}  // namespace
