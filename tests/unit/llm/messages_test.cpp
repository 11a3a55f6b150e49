/*
 * Tests the plain commit and squash messages built without a model, the splitting of a
 * NUL-separated name list and the short hash of a diff.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/messages.hpp"
#include "llm/summary.hpp"

namespace {

// Up to three files are named by their last path component; from four on only the count is given.
// `dir/` has nothing after its slash, so it is kept whole.
TEST(FallbackMessages, CommitMessageFromTheStagedNames) {
  struct Row {
    std::vector<std::string> paths;
    std::string message;
  };
  for (const auto& r : std::vector<Row>{
           {{}, "WIP: Changes"},
           {{"src/app/main.rs"}, "Changes to main.rs"},
           {{"a.txt", "docs/b.md"}, "Changes to a.txt & b.md"},
           {{"x/README", "y/README"}, "Changes to README & README"},
           {{"a", "b/c", "d/e/f"}, "Changes to a, c & f"},
           {{"a", "b", "c", "d"}, "Changes to 4 files"},
           {{"dir/"}, "Changes to dir/"},
       })
    EXPECT_EQ(qv::llm::fallback_commit_message(r.paths), r.message);
}

TEST(FallbackMessages, StagedNamesOfANulSeparatedList) {
  EXPECT_EQ(qv::llm::staged_names(std::string("a.txt\0docs/b.md\0", 16)),
            (std::vector<std::string>{"a.txt", "docs/b.md"}));
  // Names are trimmed, empty and blank ones are dropped, and the last needs no closing NUL. The
  // explicit length keeps the embedded NULs in the string.
  EXPECT_EQ(qv::llm::staged_names(std::string(" a \0\0 \0b", 8)), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(qv::llm::staged_names("").empty());
}

TEST(FallbackMessages, SquashMessageListsEveryCommitOldestFirst) {
  // Details come newest first and are listed in reverse; the bodies are left out.
  std::vector<qv::llm::CommitDetail> details{{"third", "b3"}, {"second", ""}, {"first", "b1"}};
  EXPECT_EQ(qv::llm::fallback_squash_message("feature", details),
            "Squash commits from feature\n\nCombined commits:\n- first\n- second\n- third\n");
  EXPECT_EQ(qv::llm::fallback_squash_message("feature", {}), "Squash commits from feature\n\nCombined commits:\n");
  std::vector<qv::llm::CommitDetail> many(250, {"s", ""});
  auto message = qv::llm::fallback_squash_message("b", many);
  // Three line breaks belong to the heading and one to each commit, so the list is not capped.
  EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 3 + 250);
}

// Eight bytes give sixteen hex digits; the inputs are common SHA-256 test messages.
TEST(SummaryKey, FirstEightBytesOfTheDigestInHex) {
  EXPECT_EQ(qv::llm::diff_hash(""), "e3b0c44298fc1c14");
  EXPECT_EQ(qv::llm::diff_hash("abc"), "ba7816bf8f01cfea");
  EXPECT_EQ(qv::llm::diff_hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), "248d6a61d20638b8");
}

}  // namespace
