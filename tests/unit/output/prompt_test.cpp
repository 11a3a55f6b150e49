/*
 * Tests the yes/no question asked on stderr, with the typed answer read from a stream that each
 * test supplies. A question mark shows a preview and asks again; another line, or the end of
 * input, decides. The worktree path setup uses the same dialogue with a configuration fragment as
 * its preview. The expected text depends on the colour setting, so each test sets it first and
 * clears it last.
 */
#include "output/prompt.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "styling/color.hpp"
#include "support/capture.hpp"

namespace {

using qv::output::prompt::Answer;
using qv::output::prompt::confirm;

// The answer counts only when ok is true; otherwise error holds the message.
struct Asked {
  bool ok = false;
  Answer answer = Answer::Declined;
  std::string error;
  std::string stderr_text;
};

// Asks once with `input` as the typed text; the preview writes "PREVIEW\n".
Asked ask(const std::string& input, std::string_view question = "Apply updates?") {
  Asked asked;
  // The stream reads straight from this copy, so it must live until fclose. Empty input uses
  // /dev/null instead, because fmemopen may refuse a zero size; both mean immediate end of input.
  std::string buffer = input;
  std::FILE* in = buffer.empty() ? std::fopen("/dev/null", "r") : fmemopen(buffer.data(), buffer.size(), "r");
  asked.stderr_text = qvtest::capture_fd(2, [&] {
    auto result = confirm(question, [] { std::fputs("PREVIEW\n", stderr), std::fflush(stderr); }, in);
    asked.ok = result.ok();
    if (asked.ok) asked.answer = *result;
    else asked.error = result.error().message();
  });
  std::fclose(in);
  return asked;
}

TEST(ConfirmPrompt, AnswersDecideAsTheyAreTyped) {
  qv::styling::set_color_override(false);
  struct Case {
    std::string input;
    Answer expected;
  };
  // Case and surrounding blanks do not count, and a last line without a line feed is still an
  // answer. Only "y" and "yes" accept. In "no\ny\n" the first line already declines, so the later
  // "y" changes nothing.
  const Case cases[] = {
      {"y\n", Answer::Accepted},   {"  Yes \n", Answer::Accepted}, {"YES", Answer::Accepted},
      {"\n", Answer::Declined},    {"", Answer::Declined},         {"n\n", Answer::Declined},
      {"ye\n", Answer::Declined},  {"yess\n", Answer::Declined},   {"no\ny\n", Answer::Declined},
  };
  for (const auto& c : cases) {
    Asked asked = ask(c.input);
    ASSERT_TRUE(asked.ok) << c.input;
    EXPECT_EQ(asked.answer, c.expected) << "input: " << c.input;
    // Input that is no terminal echoes nothing: the question ends its own line.
    EXPECT_EQ(asked.stderr_text, "❯ Apply updates? [y/N/?] \n") << c.input;
  }
  qv::styling::set_color_override(std::nullopt);
}

TEST(ConfirmPrompt, QuestionMarkShowsThePreviewAndAsksAgain) {
  qv::styling::set_color_override(true);
  // Three question marks, one padded with blanks, give three previews. The question therefore
  // appears four times before "y" accepts.
  Asked asked = ask("?\n ? \n?\ny\n", "Install shell integration?");
  ASSERT_TRUE(asked.ok);
  EXPECT_EQ(asked.answer, Answer::Accepted);
  const std::string q = "\x1b[36m❯\x1b[39m Install shell integration? \x1b[1m[y/N/?]\x1b[22m ";
  EXPECT_EQ(asked.stderr_text, q + "\nPREVIEW\n" + q + "\nPREVIEW\n" + q + "\nPREVIEW\n" + q + "\n");
  qv::styling::set_color_override(std::nullopt);
}

TEST(ConfirmPrompt, InputThatIsNotUtf8IsAnError) {
  qv::styling::set_color_override(false);
  // The line starts like an acceptance, but the invalid byte makes it an error rather than an
  // answer.
  Asked asked = ask("y\xff\n");
  EXPECT_FALSE(asked.ok);
  EXPECT_NE(asked.error.find("UTF-8"), std::string::npos) << asked.error;
  qv::styling::set_color_override(std::nullopt);
}

TEST(ConfirmPrompt, WorktreePathSetupShowsTheFragmentOnQuestionMark) {
  qv::styling::set_color_override(false);
  std::string buffer = "?\nYES\n";
  std::FILE* in = fmemopen(buffer.data(), buffer.size(), "r");
  std::optional<qv::Result<Answer>> result;
  std::string err = qvtest::capture_fd(2, [&] {
    // The project id contains quotes, which have to be escaped inside the quoted table name of the
    // TOML fragment.
    result = qv::output::prompt::confirm_worktree_path_setup("myproject/feature-auth", "~/.config/quorvel/config.toml",
                                                             "github.com/me/\"odd\"",
                                                             "{{ repo_path }}/../{{ branch | sanitize }}", in);
  });
  std::fclose(in);
  // The first star opens the optional filled by the lambda, the second the Result inside it.
  ASSERT_TRUE(*result);
  EXPECT_EQ(**result, Answer::Accepted);
  const std::string q = "❯ Configure worktree-path to place worktrees at myproject/feature-auth? [y/N/?] ";
  // The gutter bar is a coloured space: with colour off it reads as a space.
  EXPECT_EQ(err, q + "\n" +
                     "○ Would add to ~/.config/quorvel/config.toml:\n"
                     "  [projects.\"github.com/me/\\\"odd\\\"\"]\n"
                     "  worktree-path = \"{{ repo_path }}/../{{ branch | sanitize }}\"\n"
                     "\n" +
                     q + "\n");
  qv::styling::set_color_override(std::nullopt);
}

TEST(ConfirmPrompt, WorktreePathSetupEscapesOutsideText) {
  qv::styling::set_color_override(false);
  // The preview is shown once, then the input ends and the repeated question returns. The answer
  // is ignored, since only the printed text matters here.
  std::string buffer = "?\n";
  std::FILE* in = fmemopen(buffer.data(), buffer.size(), "r");
  std::string err = qvtest::capture_fd(2, [&] {
    (void)qv::output::prompt::confirm_worktree_path_setup("evil\x1b]0;x\x07/b", "~/c", "id\u202e", "{{ x }}", in);
  });
  std::fclose(in);
  // With colour off the prompt has no escape codes of its own. The next two checks show that the
  // outside text was spelt out, not merely stripped.
  EXPECT_EQ(err.find('\x1b'), std::string::npos) << err;
  EXPECT_NE(err.find("evil\\u{1b}]0;x\\u{7}/b"), std::string::npos) << err;
  EXPECT_NE(err.find("id\\u{202e}"), std::string::npos) << err;
  qv::styling::set_color_override(std::nullopt);
}

}  // namespace
