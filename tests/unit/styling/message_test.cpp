/*
 * Holds the exact output of the message helpers: a glyph, a space and the text, each styled part
 * closed by the code that undoes it alone. None of them emits a full reset, so text that carries
 * its own styling can sit inside a message.
 */
#include <gtest/gtest.h>

#include "styling/message.hpp"

using namespace qv::styling;

TEST(MessageLines, EveryKind) {
  struct Case {
    std::string (*fn)(std::string_view);
    const char* expected;
  } cases[] = {
      {success_message, "\x1b[32m✓\x1b[39m \x1b[32mdone\x1b[39m"},
      {error_message, "\x1b[31m✗\x1b[39m \x1b[31mdone\x1b[39m"},
      {warning_message, "\x1b[33m▲\x1b[39m \x1b[33mdone\x1b[39m"},
      {progress_message, "\x1b[36m◎\x1b[39m \x1b[36mdone\x1b[39m"},
      {prompt_message, "\x1b[36m❯\x1b[39m \x1b[36mdone\x1b[39m"},
      {info_message, "\x1b[2m○\x1b[22m done"},
      {hint_message, "\x1b[2m↳\x1b[22m \x1b[2mdone\x1b[22m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.fn("done"), c.expected);
    EXPECT_EQ(std::string(c.fn("done")).find("\x1b[0m"), std::string::npos);
  }
}

TEST(MessageLines, EdgeCases) {
  EXPECT_EQ(success_message(""), "\x1b[32m✓\x1b[39m \x1b[32m\x1b[39m");
  EXPECT_EQ(info_message(""), "\x1b[2m○\x1b[22m ");
  EXPECT_EQ(success_message("a\nb"), "\x1b[32m✓\x1b[39m \x1b[32ma\nb\x1b[39m");
  // Bold closes with 22, which leaves the green on until 39 ends it; a full reset after feat would
  // drop the green for any text that followed.
  EXPECT_EQ(success_message("Created " + bold("feat")),
            "\x1b[32m✓\x1b[39m \x1b[32mCreated \x1b[1mfeat\x1b[22m\x1b[39m");
  EXPECT_EQ(format_message(MessageKind::Hint, "x"), hint_message("x"));
  EXPECT_EQ(glyph(MessageKind::Prompt), "❯");
}

TEST(CyanLabel, WithAndWithoutValue) {
  EXPECT_EQ(cyan_label("PROMPT"), "\x1b[36mPROMPT\x1b[39m");
  EXPECT_EQ(cyan_label("key", "v"), "\x1b[36mkey\x1b[39m v");
  EXPECT_EQ(underline("qv"), "\x1b[4mqv\x1b[24m");
}
