/*
 * Tests the preview of a generated commit message: labelled sections for prompt, command and
 * message, the last in a gutter with its subject in bold.
 */
#include <gtest/gtest.h>

#include <string>

#include "llm/commit_generation/preview.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"

namespace {

namespace cg = qv::llm::commit_generation;
using qv::styling::format::format_with_gutter;

TEST(GenerationPreview, ThreeSections) {
  std::string out = cg::format_preview("the prompt\n", "COMMAND-BLOCK", "Add parser\n\nBody line");
  // Each body is followed by two line breaks; the prompt brings one of its own, which makes three.
  EXPECT_EQ(out, qv::styling::cyan_label("PROMPT") + "\nthe prompt\n\n\n" + qv::styling::cyan_label("COMMAND") +
                     "\nCOMMAND-BLOCK\n\n" + qv::styling::cyan_label("MESSAGE") + "\n" +
                     format_with_gutter("\x1b[1mAdd parser\x1b[22m\n\nBody line") + "\n");
}

TEST(GenerationPreview, TheMessageIsEscapedAndAnEmptyOneLeavesNoBlock) {
  std::string out = cg::format_preview("p", "c", "Fix \x1b]0;title\x07 bug\n\xe2\x80\xae reversed");
  // Neither the bell nor the right-to-left override may reach the terminal raw; the escape byte
  // must show as visible text.
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_EQ(out.find("\xe2\x80\xae"), std::string::npos) << out;
  EXPECT_NE(out.find("\\u{1b}"), std::string::npos) << out;
  EXPECT_TRUE(cg::format_preview("p", "c", "").ends_with(qv::styling::cyan_label("MESSAGE") + "\n\n"));
}

}  // namespace
