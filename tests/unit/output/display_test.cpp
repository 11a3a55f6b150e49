/*
 * Checks the heading text for a project command: a kind alone ends in a colon, while a given name
 * follows in bold.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "output/display.hpp"
#include "styling/message.hpp"

namespace d = qv::output::display;

TEST(DisplayTexts, SharedRecords) {
  EXPECT_EQ(d::project_command_heading(d::kAliasKind, std::nullopt), "alias:");
  EXPECT_EQ(d::project_command_heading("post-start", std::string("deps")), "post-start \x1b[1mdeps\x1b[22m:");
}

TEST(DisplayTexts, CommandNamesFromTheProjectAreEscaped) {
  // Control characters inside the name become visible text; the bold codes around it stay real.
  EXPECT_EQ(d::project_command_heading("pre-merge", std::string("lint\r\x1b[2Kok")),
            "pre-merge \x1b[1mlint\\r\\u{1b}[2Kok\x1b[22m:");
  EXPECT_EQ(d::project_command_heading(d::kAliasKind, std::string("a\u202Etxt.exe\x9b")),
            "alias \x1b[1ma\\u{202e}txt.exe\\x9b\x1b[22m:");
}

