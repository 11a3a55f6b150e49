#include <gtest/gtest.h>

#include <string>

#include "styling/ansi.hpp"
#include "styling/hyperlink.hpp"
#include "styling/line.hpp"
#include "utils/text.hpp"

using namespace qv::styling;

TEST(EscapeLength, OnlyWellFormedSequences) {
  struct Case {
    std::string text;
    size_t length;
  } cases[] = {
      {"\x1b[31m", 5},
      {"\x1b[38;5;12mx", 10},
      {"\x1b[4:3m", 6},
      {"\x1b[?25l", 6},
      {"\x1b]8;;https://e.x\x1b\\t", 18},  // OSC ended by ST
      {"\x1b]0;title\x07rest", 10},         // OSC ended by BEL
      {"\x1bP1$r\x1b\\", 7},                // DCS ended by ST
      {"\x1b(B", 3},                         // charset designation
      {"\x1b" "7", 2},                       // two-byte escape
      // Not well-formed: the ESC alone, the bytes after it stay text.
      {"\x1b", 1},
      {"\x1b\n", 1},
      {"\x1b ", 1},
      {"\x1b\xe4\xb8\xad", 1},               // a UTF-8 lead byte
      {"\x1b\x1b[31m", 1},
      {"\x1b\x7f", 1},
      {"\x1b[31", 1},                        // CSI without its final byte
      {"\x1b[3\nm", 1},
      {"\x1b[3\xe4\xb8\xadm", 1},
      {"\x1b]8;;https://e.x", 1},            // OSC never ended
      {"\x1b]0;a\nb\x07", 1},                // a line feed inside an OSC
      {"\x1b]0;a\x1bZ", 1},                  // ESC inside an OSC that is not ST
      {"\x1bPdata", 1},
      {"\x1b(", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(ansi::escape_length(c.text, 0), c.length) << testing::PrintToString(c.text);
}

TEST(Strip, KeepsTheBytesAfterAStrayEscape) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\x1b[31mb\x1b[0m", "ab"},
      {"abc\x1b\nnext\n", "abc\nnext\n"},
      {"a\x1b", "a"},
      {"\x1b\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"x\x1b]8;;url\nnext", "x]8;;url\nnext"},
      {"\x1b[31\nm", "[31\nm"},
      {"\x1b]8;;u\x1b\\link\x1b]8;;\x1b\\", "link"},
  };
  for (const auto& c : cases) {
    std::string got = ansi::strip(c.in);
    EXPECT_EQ(got, c.out) << testing::PrintToString(c.in);
    EXPECT_TRUE(qv::utils::is_valid_utf8(got)) << testing::PrintToString(c.in);
  }
}

TEST(Cut, ClosesAnOpenHyperlink) {
  const std::string linked = hyperlink::link("https://e.x", "abcdef");
  EXPECT_EQ(ansi::cut(linked, 3), "\x1b]8;;https://e.x\x1b\\abc\x1b]8;;\x1b\\");
  // Ended with BEL, and with a colour inside: both are closed.
  EXPECT_EQ(ansi::cut("\x1b]8;id=1;https://e.x\x07\x1b[32mabcdef", 2),
            "\x1b]8;id=1;https://e.x\x07\x1b[32mab\x1b[39m\x1b]8;;\x1b\\");
  // A link already closed before the cut needs nothing more.
  EXPECT_EQ(ansi::cut(linked + "xyz", 7), linked + "x");
  EXPECT_EQ(ansi::cut(linked, 6), "\x1b]8;;https://e.x\x1b\\abcdef\x1b]8;;\x1b\\");
  // The ellipsis of a truncated link stands outside it.
  EXPECT_EQ(line::truncate_to_width(linked, 4), "\x1b]8;;https://e.x\x1b\\abc\x1b]8;;\x1b\\…\x1b[0m");
}
