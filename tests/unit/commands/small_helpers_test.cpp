// The hints and headings that single commands share: prune's removal command, the project
// heading of `config show`, the trace file read of `config state logs profile`.
#include <gtest/gtest.h>

#include <fstream>

#include "commands/config/show/heading.hpp"
#include "commands/config/state/trace_file.hpp"
#include "commands/step/prune/hint.hpp"
#include "errors/chain.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using qv::commands::step::prune::remove_command_hint;

TEST(RemoveCommandHint, PathShownForDisplayAndQuotedForTheShell) {
  // The sandbox supplies the home directory that the hint shortens to a tilde.
  qvtest::Sandbox sb;
  sb.enter();
  const fs::path home = sb.home();
  // The tilde path stays unquoted because a shell does not expand a quoted tilde. Single quotes
  // keep the space and the command substitution literal, and a quote inside the path closes the
  // string, adds an escaped quote and opens it again. Without a path there is no hint, even when
  // the hooks differ.
  struct Case {
    std::optional<fs::path> path;
    bool different_hooks;
    std::optional<std::string> hint;
  } cases[] = {
      {home / "wt" / "feature", false, "qv -C ~/wt/feature remove"},
      {home / "wt" / "feature", true, "qv -C ~/wt/feature remove (different hooks on branch)"},
      {fs::path("/srv/a b/it's"), false, "qv -C '/srv/a b/it'\\''s' remove"},
      {fs::path("/srv/$(touch x)"), false, "qv -C '/srv/$(touch x)' remove"},
      {std::nullopt, true, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(remove_command_hint(c.path, c.different_hooks), c.hint);
}

TEST(ReadTraceFile, TextOrContextWithTheCause) {
  qvtest::TempDir dir;
  fs::path good = dir.path() / "trace.jsonl";
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the read.
  std::ofstream(good) << "{\"a\":1}\n";
  auto text = qv::commands::config::state::read_trace_file(good);
  ASSERT_TRUE(text) << text.error().full_message();
  EXPECT_EQ(*text, "{\"a\":1}\n");

  fs::path missing = dir.path() / "nope.jsonl";
  auto err = qv::commands::config::state::read_trace_file(missing);
  ASSERT_FALSE(err);
  auto links = qv::errors::chain_links(err.error());
  // The links run from the outermost context to the cause, and the check guards the access to the
  // second one.
  ASSERT_GE(links.size(), 2u);
  EXPECT_EQ(links.front().text(), "Failed to read trace " + qv::path::format_path_for_display(missing));
  EXPECT_NE(links[1].text().find("No such file or directory"), std::string::npos) << links[1].text();

  fs::path binary = dir.path() / "bad.jsonl";
  // The byte 0xff cannot occur in UTF-8, so the read must fail instead of replacing it.
  std::ofstream(binary) << "\xff\xfe trace";
  auto bad = qv::commands::config::state::read_trace_file(binary);
  ASSERT_FALSE(bad);
  links = qv::errors::chain_links(bad.error());
  ASSERT_GE(links.size(), 2u);
  EXPECT_EQ(links.front().text(), "Failed to read trace " + qv::path::format_path_for_display(binary));
  EXPECT_NE(links[1].text().find("UTF-8"), std::string::npos) << links[1].text();
}

}  // namespace
