/*
 * Checks how paths and words are turned into text: short forms for display, quoted forms a shell
 * can read back, and names fit for a file. It also covers the prefix and base directory helpers
 * and the hash that file names lean on. The display and command tests set HOME first, because the
 * "~" they expect is worked out from it. Expected strings are mostly written out in tables, while
 * the quoting test runs dash and bash and compares what they read with the original word.
 */
#include "path/path.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config_expansion/short_hash.hpp"
#include "support/sandbox.hpp"
#include "utils/text.hpp"

namespace {

using qv::path::format_path_for_command;
using qv::path::format_path_for_display;
using qv::path::shell_quote_for_terminal;
using qv::path::sanitize_for_filename;

// A path that needs quotes is shown in full, because a shell does not expand "~" inside quotes:
// "/home/me/my app" keeps its home part, while "/home/me/src/app" becomes "~/src/app". Home
// matches by whole components, so "/home/meet/x" is left alone. A quote or "!" inside a word
// closes the quotes, is escaped with a backslash, and the quotes open again.
TEST(FormatPathForDisplay, HomeShortcutAndQuoting) {
  setenv("HOME", "/home/me", 1);
  struct Case {
    const char* path;
    const char* shown;
  };
  std::vector<Case> cases = {
      {"/home/me", "~"},
      {"/home/me/", "~"},
      {"/home/me/src/app", "~/src/app"},
      {"/home/me/my app", "'/home/me/my app'"},
      {"/home/meet/x", "/home/meet/x"},
      {"/work", "/work"},
      {"/tmp/it's", "'/tmp/it'\\''s'"},
      {"/tmp/wow!", "'/tmp/wow'\\!''"},
      {"relative/dir", "relative/dir"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_path_for_display(c.path), c.shown) << c.path;
}

// A command's word read back by dash and by bash as one argument, the word itself, for each
// control byte at the start, inside and at the end of a name, and for the other characters a
// terminal form escapes; the printed word holds none of them but line feeds that end it.
TEST(ShellQuoteForTerminal, ShellsReadBackTheWordAndTheTerminalSeesNoControl) {
  std::vector<std::string> words;
  // Byte 0 is left out because a program argument ends at the first NUL. The 31 bytes from 0x01 to
  // 0x1f and 0x7f make 32, and the loop below builds five words from each.
  std::vector<char> bytes;
  for (int b = 0x01; b <= 0x1f; ++b) bytes.push_back(static_cast<char>(b));
  bytes.push_back(0x7f);
  for (char b : bytes)
    for (const std::string& word : {std::string(1, b), "a" + std::string(1, b) + "b", b + std::string("a"),
                                    "/tmp/m" + std::string(1, b), std::string(2, b) + "x"})
      words.push_back(word);
  // The literal holding \x85 is split before "b" because "b" is a hex digit and would otherwise be
  // read as part of the escape.
  for (const char* word : {"a\n\n", "\n\t\n", "x\n'y", "\n\xc3\xa9", "\n%d", "\n\\", "it's\t!$HOME`x`",
                           "\xff\xfe", "a\xc2\x85" "b", "a\u202eb", "\xe2\x80\xae\n", "\"q\".txt", ""})
    words.push_back(word);
  qvtest::Sandbox sb;
  for (const std::string& word : words) {
    std::string quoted = shell_quote_for_terminal(word);
    std::string shown = quoted;
    if (!word.empty() && word.back() == '\n') {
      // Counts the line feeds that end the word. For "a\n\n" the last other character is at 0, so
      // the count is 3 - 1 = 2. For a word of line feeds alone the search gives npos, and npos + 1
      // wraps to 0, so the whole word counts. These stand raw in quotes at the end, since a
      // command substitution would drop them, and are cut off before the check for escapes.
      size_t ending = word.size() - (word.find_last_not_of('\n') + 1);
      std::string quoted_ending = "'" + std::string(ending, '\n') + "'";
      ASSERT_TRUE(quoted.ends_with(quoted_ending)) << quoted;
      shown.resize(quoted.size() - quoted_ending.size());
    }
    EXPECT_TRUE(qv::utils::line_display_escapes(shown).empty()) << quoted;
    for (const char* shell : {"dash", "bash"}) {
      // The count printed before the word shows that it stayed one argument: a split word would
      // give 2 or more, and an empty word that vanished would give 0 instead of "1:". The format
      // adds no line feed, so one that ends the word is compared too.
      auto read = sb.run({shell, "-c", "set -- " + quoted + "; printf '%s:%s' \"$#\" \"$1\""}, sb.root());
      EXPECT_EQ(read.exit_code, 0) << shell << " " << quoted << "\n" << read.err;
      EXPECT_EQ(read.out, "1:" + word) << shell << " " << quoted;
    }
  }
}

TEST(FormatPathForCommand, WhatTheTerminalFormEscapesComesFromPrintf) {
  setenv("HOME", "/home/me", 1);
  EXPECT_EQ(format_path_for_command("/home/me/src/app"), "~/src/app");
  EXPECT_EQ(format_path_for_command("/home/me/my app"), "'/home/me/my app'");
  EXPECT_EQ(format_path_for_command("/tmp/m\ta"), "/tmp/m\"$(printf '\\t')\"a");
  EXPECT_EQ(format_path_for_command("/tmp/it's\n\x1b[1m"), "'/tmp/it'\\''s'\"$(printf '\\n\\033')\"'[1m'");
  // The "b" is printed inside the substitution because a substitution loses the line feeds it ends
  // with. In the case above, the escape byte already follows the line feed, so "[1m" can stay
  // outside in plain quotes.
  EXPECT_EQ(format_path_for_command("/tmp/a\nb"), "/tmp/a\"$(printf '\\nb')\"");
}

// The variable counts only as an absolute path; else the directory under home.
TEST(XdgBaseDir, AnAbsoluteVariableElseTheDirectoryUnderHome) {
  const char* old_home = std::getenv("HOME");
  // Copied into a string because the setenv below may invalidate the pointer that getenv returned.
  const std::optional<std::string> saved_home = old_home ? std::optional<std::string>(old_home) : std::nullopt;
  setenv("HOME", "/home/me", 1);
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  std::vector<Case> cases = {
      {"/var/cache/me", "/var/cache/me"},
      {"relative/cache", "/home/me/.cache"},
      {"", "/home/me/.cache"},
      {std::nullopt, "/home/me/.cache"},
  };
  for (const auto& c : cases) {
    // Unsetting matters as much as setting: the row without a value follows the one with an empty
    // value, which would otherwise still be in the environment.
    if (c.value) setenv("QV_TEST_XDG_BASE", c.value->c_str(), 1);
    else unsetenv("QV_TEST_XDG_BASE");
    EXPECT_EQ(qv::path::xdg_base_dir("QV_TEST_XDG_BASE", ".cache"), std::filesystem::path(c.expected))
        << c.value.value_or("(unset)");
  }
  unsetenv("QV_TEST_XDG_BASE");
  if (saved_home) setenv("HOME", saved_home->c_str(), 1);
}

TEST(PathPrefix, WholeComponentsOnly) {
  struct Case {
    std::string path, prefix;
    std::optional<std::string> rest;
  };
  // An empty rest means the two paths are the same place, and no rest means the path is not under
  // the prefix. Doubled and trailing slashes do not count, so "/a//b/c/" under "/a/b" leaves "c".
  const Case cases[] = {
      {"/a/b/c", "/a/b", "c"},
      {"/a/b/c", "/a/b/", "c"},
      {"/a//b/c/", "/a/b", "c"},
      {"/a/b", "/a/b", ""},
      {"/a/b/", "/a/b", ""},
      {"/a/bc", "/a/b", std::nullopt},
      {"/a", "/a/b", std::nullopt},
      {"a/b", "/a", std::nullopt},
  };
  for (const auto& c : cases) {
    auto rest = qv::path::strip_prefix(c.path, c.prefix);
    EXPECT_EQ(rest ? std::optional<std::string>(rest->string()) : std::nullopt, c.rest) << c.path << " " << c.prefix;
    // A path does not lie inside itself: "/a/b" against "/a/b" strips to an empty rest, and that
    // must answer false here.
    EXPECT_EQ(qv::path::lies_inside(c.path, c.prefix), c.rest && !c.rest->empty()) << c.path << " " << c.prefix;
  }
}

TEST(FileNameWithoutExe, DropsTheExtensionInAnyCase) {
  EXPECT_EQ(qv::path::file_name_without_exe("/bin/qv.EXE"), "qv");
  // Dropping the extension here would leave an empty name, so there is no answer, just as for an
  // empty path.
  EXPECT_EQ(qv::path::file_name_without_exe("/bin/.exe"), std::nullopt);
  EXPECT_EQ(qv::path::file_name_without_exe("/bin/qv"), "qv");
  EXPECT_EQ(qv::path::file_name_without_exe("git-qv"), "git-qv");
  EXPECT_EQ(qv::path::file_name_without_exe(""), std::nullopt);
}

TEST(SanitizeForFilename, RewritesAndAddsAHashWhenChanged) {
  // The hash is taken from the input as given, not from the rewritten base. That keeps
  // "feature/auth" apart from "feature-auth", which would otherwise end up as the same name.
  auto hashed = [](const std::string& base, const std::string& input) {
    return base + qv::config_expansion::short_hash(input);
  };
  EXPECT_EQ(sanitize_for_filename("main"), "main");
  EXPECT_EQ(sanitize_for_filename("feature/auth"), hashed("feature-auth-", "feature/auth"));
  EXPECT_NE(sanitize_for_filename("feature/auth"), sanitize_for_filename("feature-auth"));
  EXPECT_EQ(sanitize_for_filename("feature-auth"), "feature-auth");
  EXPECT_EQ(sanitize_for_filename(""), hashed("_empty-", ""));
  // Trailing dots are dropped, which leaves nothing before the "-". Device names that Windows
  // reserves, such as CON and LPT1, lose their whole text too, even with an extension, while
  // "console" only begins like one and is kept.
  EXPECT_EQ(sanitize_for_filename("..."), hashed("-", "..."));
  EXPECT_EQ(sanitize_for_filename("CON"), hashed("-", "CON"));
  EXPECT_EQ(sanitize_for_filename("lpt1.txt"), hashed("-", "lpt1.txt"));
  EXPECT_EQ(sanitize_for_filename("a. "), hashed("a-", "a. "));
  EXPECT_EQ(sanitize_for_filename("tab\there"), hashed("tab-here-", "tab\there"));
  EXPECT_EQ(sanitize_for_filename("console"), "console");
}

TEST(ShortHash, ThreeCharactersStableAcrossCalls) {
  auto h = qv::config_expansion::short_hash("feature/auth");
  // Three characters out of 36 give 46,656 values, so two inputs can share a hash. The last check
  // holds for this pair and is no promise for others.
  ASSERT_EQ(h.size(), 3u);
  for (char c : h) EXPECT_NE(std::string("0123456789abcdefghijklmnopqrstuvwxyz").find(c), std::string::npos);
  EXPECT_EQ(h, qv::config_expansion::short_hash("feature/auth"));
  EXPECT_NE(h, qv::config_expansion::short_hash("feature-auth"));
}

TEST(SipHash13, MatchesTheReferenceVectors) {
  // SipHash-1-3 with key 00 01 02 … 0f over the messages 00, 00 01, … (reference test vectors).
  const unsigned long long k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
  EXPECT_EQ(qv::config_expansion::siphash13("", k0, k1), 0xabac0158050fc4dcULL);
  // The length is given because a string built from "\x00" alone would stop at the NUL and repeat
  // the empty message above.
  EXPECT_EQ(qv::config_expansion::siphash13(std::string("\x00", 1), k0, k1), 0xc9f49bf37d57ca93ULL);
}

}  // namespace
