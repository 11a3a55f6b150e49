/*
 * Feeds short TOML texts to config::read_text with a small record reader and compares the
 * resulting errors with exact display text. Errors raised by the reader or by the TOML parser come
 * back through ReadResult, and display() turns them into a message with the source line and a
 * caret, or with the key path when no text is attached. ConfigParseError then adds the kind of
 * file, the path and the terminal styling around the same details. The expected strings pin
 * spacing, escape codes and final newlines, so a change in rendering shows up here first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "config/parse_error.hpp"
#include "config/read_error.hpp"
#include "support/terminal.hpp"

namespace {

using namespace qv;
using config::ConfigReadError;
using config::ReadResult;

// A stand-in record reader: `worktree-path` must be a string; a top-level `fail` raises an
// error after the entries, without a location of its own.
ReadResult<std::string> read_root(const toml::Table& root) {
  std::string path;
  for (const auto& e : root) {
    if (e.key == "worktree-path") {
      if (!e.value.is_string()) {
        ConfigReadError err = ConfigReadError::of("invalid type: integer `5`, expected a string");
        // The span gives the caret position and within() records the key, so the caller can check
        // key_path apart from the rendered text.
        err.located(e.value.span).within(e.key);
        return err;
      }
      path = *e.value.as_string();
    }
  }
  if (root.contains("fail")) return ConfigReadError::of("duplicate field `pre-start`");
  return path;
}

TEST(ConfigReadFrame, FailuresAreLocatedAndCarryTheText) {
  auto r = config::read_text<std::string>("# c\n\nworktree-path = 5\n", read_root);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key_path, std::vector<std::string>{"worktree-path"});
  EXPECT_EQ(r.error().display(),
            "TOML parse error at line 3, column 17\n"
            "  |\n"
            "3 | worktree-path = 5\n"
            "  |                 ^\n"
            "invalid type: integer `5`, expected a string\n");

  auto late = config::read_text<std::string>("a = 1\nfail = true\n", read_root);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().display(),
            "TOML parse error at line 1, column 1\n"
            "  |\n"
            "1 | a = 1\n"
            "  | ^\n"
            "duplicate field `pre-start`\n");

  auto dup = config::read_text<std::string>("a = 1\na = 2\n", read_root);
  ASSERT_FALSE(dup.ok());
  // read_root has no check for repeated keys, so this failure comes from parsing the text, before
  // a table reaches the reader.
  EXPECT_EQ(dup.error().text_message, "duplicate key");
  // The header line is 37 characters long with its newline, which keeps the source excerpt out of
  // the comparison.
  EXPECT_EQ(dup.error().display().substr(0, 37), "TOML parse error at line 2, column 1\n");

  auto ok = config::read_text<std::string>("worktree-path = \"x\"\n", read_root);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), "x");
}

TEST(ConfigReadFrame, ByteOrderMarkReadsLikeTheSameTextWithout) {
  auto with = config::read_text<std::string>("\xEF\xBB\xBFworktree-path = 5\n", read_root);
  auto without = config::read_text<std::string>("worktree-path = 5\n", read_root);
  ASSERT_FALSE(with.ok());
  ASSERT_FALSE(without.ok());
  // Equal displays mean the three mark bytes are left out of both the column count and the echoed
  // line: the caret stays at column 17.
  EXPECT_EQ(with.error().display(), without.error().display());
  auto empty = config::read_text<std::string>("\xEF\xBB\xBF", read_root);
  EXPECT_TRUE(empty.ok());
}

TEST(ConfigReadFrame, WithoutTextTheKeyPathIsShown) {
  ConfigReadError e = ConfigReadError::of("invalid value: integer `256`, expected u8");
  // Each within() puts its key in front of the path so far, so callers add keys from the innermost
  // outwards: `json-schema`, then `list`, gives `list.json-schema`.
  e.within("json-schema").within("list");
  EXPECT_EQ(e.display(), "invalid value: integer `256`, expected u8\nin `list.json-schema`\n");
  EXPECT_EQ(ConfigReadError::of("m").display(), "m\n");
}

TEST(ConfigParseErrorDisplay, HeaderWarningAndErrorForms) {
  const char* old_home = std::getenv("HOME");
  // The value is copied because setenv may invalidate the pointer from getenv; afterwards old_home
  // serves only to tell whether HOME was set.
  std::string saved = old_home ? old_home : "";
  setenv("HOME", "/home/user", 1);
  auto r = config::read_text<std::string>("worktree-path = 5\n", read_root);
  ASSERT_FALSE(r.ok());
  config::ConfigParseError e{config::ConfigKind::System, "/home/user/.config/quorvel/config.toml", r.error()};
  EXPECT_EQ(e.header(), "System config @ \x1b[1m~/.config/quorvel/config.toml\x1b[22m failed to parse");
  EXPECT_EQ(e.message(), "System config @ ~/.config/quorvel/config.toml failed to parse");
  // Each line of display() gets a one-cell coloured gutter and a space, and the final newline is
  // dropped.
  const std::string details =
      "\x1b[107m \x1b[0m TOML parse error at line 1, column 17\n"
      "\x1b[107m \x1b[0m   |\n"
      "\x1b[107m \x1b[0m 1 | worktree-path = 5\n"
      "\x1b[107m \x1b[0m   |                 ^\n"
      "\x1b[107m \x1b[0m invalid type: integer `5`, expected a string";
  // Bold ends with code 22, which leaves the colour alone, so the yellow runs on through
  // "skipping" until code 39 resets it.
  EXPECT_EQ(e.render_warning(),
            "\x1b[33m\xE2\x96\xB2\x1b[39m \x1b[33mSystem config @ \x1b[1m~/.config/quorvel/config.toml\x1b[22m"
            " failed to parse, skipping\x1b[39m\n" + details);
  EXPECT_EQ(e.render_error(),
            "\x1b[31m\xE2\x9C\x97\x1b[39m \x1b[31mSystem config @ \x1b[1m~/.config/quorvel/config.toml\x1b[22m"
            " failed to parse\x1b[39m\n" + details);

  // A path outside HOME stays whole, and the space in it brings the quotes. HOME itself, below,
  // shrinks to a bare `~`.
  config::ConfigParseError p{config::ConfigKind::Project, "/srv/my repo/.config/qv.toml", r.error()};
  EXPECT_EQ(p.message(), "Project config @ '/srv/my repo/.config/qv.toml' failed to parse");
  config::ConfigParseError a{config::ConfigKind::Approvals, "/home/user", r.error()};
  EXPECT_EQ(a.message(), "Approvals @ ~ failed to parse");
  if (old_home) setenv("HOME", saved.c_str(), 1);
  else unsetenv("HOME");
}

TEST(ConfigParseErrorDisplay, DetailsWrapToTheTerminalWidth) {
  ConfigReadError e = ConfigReadError::of("invalid type: integer `5`, expected a string");
  // The gutter takes 2 of the 30 columns. "invalid type: integer `5`," is 26 wide and fits, but
  // adding " expected" would make 37, so the break falls there.
  EXPECT_EQ(qvtest::with_terminal(30, [&] { return config::ConfigParseError::with_details("head", e); }),
            "head\n"
            "\x1b[107m \x1b[0m invalid type: integer `5`,\n"
            "\x1b[107m \x1b[0m expected a string");
}

TEST(ConfigParseErrorDisplay, ControlCharactersFromTheFileAreEscaped) {
  auto r = config::read_text<std::string>("worktree-path = 5 # \x1b]8;;evil\x07\n", read_root);
  ASSERT_FALSE(r.ok());
  std::string shown = r.error().display();
  EXPECT_EQ(shown.find('\x1b'), std::string::npos);
  EXPECT_NE(shown.find("\\u{1b}]8;;evil\\u{7}"), std::string::npos);

  // Bidirectional overrides of the file are shown escaped too.
  r = config::read_text<std::string>("worktree-path = 5 # \u202Egnp.exe\n", read_root);
  ASSERT_FALSE(r.ok());
  shown = r.error().display();
  // U+202E is a format character outside the ASCII control range, so a check for control bytes
  // alone would let it through.
  EXPECT_EQ(shown.find("\u202E"), std::string::npos);
  EXPECT_NE(shown.find("1 | worktree-path = 5 # \\u{202e}gnp.exe\n"), std::string::npos) << shown;
}

}  // namespace
