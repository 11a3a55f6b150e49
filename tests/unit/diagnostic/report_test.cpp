// The diagnostic report's document, its configuration sections, its time stamp and the
// trace-log tail.
#include <gtest/gtest.h>

#include "diagnostic/report.hpp"
#include "diagnostic/trace_summary.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using qv::diagnostic::ReportValues;

// Checks the Markdown text of the diagnostic report and the helpers that prepare its parts.
// Rendering puts ready-made strings into a fixed order of blocks, so this function supplies short
// made-up values and the expected text can be written out in full. The helpers are tested apart
// from the document: time stamps, a configuration file's section, and the end of the trace log,
// the last two with size limits that must not split a UTF-8 character.
ReportValues minimal() {
  ReportValues v;
  v.timestamp = "T";
  v.command = "qv -vv list";
  v.context = "Command completed successfully";
  v.version = "1.0";
  v.os = "linux";
  v.arch = "x86_64";
  v.git_version = "2.47.3";
  v.shell_integration = "inactive";
  v.env_vars = "PAGER=(unset)\ncore.pager=(unset)";
  v.worktree_list = "worktree /r\n";
  return v;
}

// Ends without a line feed; every block brings its own "\n\n" in front, so blocks can be left out
// without leaving a gap.
const std::string kHead =
    "## Diagnostic Report\n\n**Generated:** T\n**Command:** `qv -vv list`\n**Result:** Command completed successfully";
// The worktree list ends in a line feed of its own, hence the empty line before its closing fence.
const std::string kFixedBlocks =
    "\n\n<details>\n<summary>Environment</summary>\n\n```\nqv 1.0 (linux x86_64)\ngit 2.47.3\nShell integration: "
    "inactive\n```\n</details>"
    "\n\n<details>\n<summary>Environment variables</summary>\n\n```\nPAGER=(unset)\ncore.pager=(unset)\n```\n</details>"
    "\n\n<details>\n<summary>Worktrees</summary>\n\n```\nworktree /r\n\n```\n</details>";

TEST(DiagnosticDocument, BlocksInOrderOneEmptyLineBeforeEachNoFinalLineFeed) {
  ReportValues v = minimal();
  EXPECT_EQ(qv::diagnostic::render_document(v), kHead + kFixedBlocks);

  v.config_show = "";  // empty: no block
  v.trace_log = std::string();
  EXPECT_EQ(qv::diagnostic::render_document(v), kHead + kFixedBlocks);

  // The profile is placed before the fixed blocks and is the one block rendered open. The
  // subprocess log is given by its path, without a fence or its content.
  v.performance_profile = "P";
  v.config_show = "User config: /c\n(file not found)";
  v.trace_log = "L";
  v.subprocess_log_path = "/logs/subprocess.log";
  EXPECT_EQ(qv::diagnostic::render_document(v),
            kHead + "\n\n<details open>\n<summary>Performance profile</summary>\n\n```\nP\n```\n</details>" +
                kFixedBlocks + "\n\n<details>\n<summary>Config</summary>\n\n```\nUser config: /c\n(file not found)\n```\n</details>" +
                "\n\n<details>\n<summary>Trace log</summary>\n\n```\nL\n```\n</details>" +
                "\n\n<details>\n<summary>Raw subprocess output</summary>\n\nFull captured stdout/stderr is in "
                "`/logs/subprocess.log`.\n</details>");
}

TEST(DiagnosticDocument, Timestamps) {
  using qv::diagnostic::format_timestamp;
  EXPECT_EQ(format_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_timestamp(1700000000), "2023-11-14T22:13:20Z");
  EXPECT_EQ(format_timestamp(-5), "invalid-timestamp(-5)");
  // This many seconds lead past the year 9999, which the four-digit year cannot express. Negative
  // values are refused as well, and the number is kept in the text.
  EXPECT_EQ(format_timestamp(400000000000), "invalid-timestamp(400000000000)");
}

TEST(DiagnosticDocument, ConfigSections) {
  qvtest::TempDir dir;
  auto file = dir.path() / "config.toml";
  std::string head = "User config: " + file.string() + "\n";
  std::string kept(3999, 'a');
  struct Case {
    std::optional<std::string> content;  // none: no file
    // Ends in one line feed: "a = 1" gains one, while "a = 1\r\n" already has it. Exactly 4000
    // bytes are kept whole, and a file of nothing but white space counts as empty.
    std::string body;
  } cases[] = {
      {std::nullopt, "(file not found)\n"},
      {"\n  \n\t\n", "(empty file)\n"},
      {"a = 1", "a = 1\n"},
      {"a = 1\r\n", "a = 1\r\n"},
      {std::string(5000, 'x'), std::string(4000, 'x') + "...\n(truncated)\n"},
      {std::string(4000, 'x'), std::string(4000, 'x') + "\n"},
      // The 4,001st byte inside "é" (bytes 3999 and 4000): the cut goes before it.
      {kept + "é" + "tail", kept + "...\n(truncated)\n"},
      {std::string("\xff\xfe"), "(read failed: stream did not contain valid UTF-8)\n"},
  };
  for (const auto& c : cases) {
    // Each row starts without a file, so the row with no content really tests a missing one.
    fs::remove(file);
    if (c.content) qvtest::write_file(file, *c.content);
    EXPECT_EQ(qv::diagnostic::render_config_section(file, "User config"), head + c.body)
        << (c.content ? c.content->substr(0, 20) : "(none)");
  }
}

TEST(DiagnosticTraceSummary, TraceLogTail) {
  using qv::diagnostic::tail_of;
  EXPECT_EQ(tail_of(""), std::nullopt);
  EXPECT_EQ(tail_of(" \n\t\n"), std::nullopt);
  EXPECT_EQ(tail_of("\n\nline\n\n"), "line");
  // 51200 is 50 * 1024, the largest size returned unchanged and without the truncation note.
  std::string exact(51200, 'x');
  EXPECT_EQ(tail_of(exact), exact);
  // 51,201 bytes of lines: the kept part starts at the first whole line after the cut.
  std::string lines = "first line\n" + std::string(51190 - 1, 'y') + "\nlast";
  // 11 + 51189 + 5 = 51205 bytes, so the cut falls 5 bytes in, within "first line", and the rest
  // of that line is dropped.
  ASSERT_GT(lines.size(), 51200u);
  auto tail = tail_of(lines);
  ASSERT_TRUE(tail);
  EXPECT_EQ(*tail, "(log truncated to last ~50KB)\n" + std::string(51190 - 1, 'y') + "\nlast");
  // One long last line: the kept part starts at the cut, on a character boundary.
  std::string wide = "xé" + std::string(51199, 'z');  // the cut, 51,200 bytes before the end, falls inside "é"
  auto wide_tail = tail_of(wide);
  ASSERT_TRUE(wide_tail);
  // "é" takes bytes 1 and 2 and the cut is at 2, so it moves back to 1. The kept text is then
  // 51201 bytes, one over the limit, rather than starting with half a character.
  EXPECT_EQ(*wide_tail, "(log truncated to last ~50KB)\né" + std::string(51199, 'z'));
}

TEST(DiagnosticTraceSummary, ProfileOfRecordsOnly) {
  // The second line is valid JSON but not a trace record, so there is still no profile.
  EXPECT_EQ(qv::diagnostic::profile_of("not json\n{\"x\":1}\n"), std::nullopt);
  EXPECT_EQ(qv::diagnostic::profile_of(""), std::nullopt);
}

}  // namespace
