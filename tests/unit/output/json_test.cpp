/*
 * Tests the JSON documents meant for other programs: their fields, their text and what happens
 * when writing fails. to_json turns a record into a document, serialize turns a document into
 * indented text, and print_json puts it on stdout with a line feed. Some tests therefore swap
 * descriptor 1 and must restore it.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "support/capture.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"

namespace j = qv::output::json;

TEST(JsonOutput, PushDocumentIsPrettyAndEndsWithOneLineFeed) {
  std::string out = qvtest::capture_fd(1, [] {
    EXPECT_TRUE(j::print_json(j::to_json(j::PushJson{"main", 3, "fast_forwarded", std::nullopt})));
  });
  EXPECT_EQ(out, "{\n  \"target\": \"main\",\n  \"commits\": 3,\n  \"outcome\": \"fast_forwarded\"\n}\n");
}

TEST(JsonOutput, Documents) {
  EXPECT_EQ(j::to_json(j::PushJson{"main", 1, "merge_commit", "abc"}).dump(), R"({"target":"main","commits":1,"outcome":"merge_commit","merge_sha":"abc"})");
  // The false passed for created_branch does not appear for already_at; the created record below
  // does carry the field.
  EXPECT_EQ(j::to_json(j::SwitchJson{"already_at", "feat", "/w/feat", false, std::nullopt, std::nullopt}).dump(),
            R"({"action":"already_at","branch":"feat","path":"/w/feat"})");
  EXPECT_EQ(j::to_json(j::SwitchJson{"created", "feat", "/w/feat", true, "main", std::nullopt}).dump(),
            R"({"action":"created","branch":"feat","path":"/w/feat","created_branch":true,"base_branch":"main"})");
  // An unset removed is written as null, whereas an unset merge_sha is left out.
  EXPECT_EQ(j::to_json(j::MergeJson{"feat", "main", true, false, false, false, std::nullopt}).dump(),
            R"({"branch":"feat","target":"main","committed":true,"squashed":false,"rebased":false,"merged":false,"removed":null})");
  // Empty strings are left out, so only the outcome and a non-empty target remain.
  EXPECT_EQ(j::to_json(j::SquashJson{"no_commits_ahead", "", "", "", "main"}).dump(), R"({"outcome":"no_commits_ahead","target":"main"})");
  EXPECT_EQ(j::to_json(j::SquashJson{"already_single_commit", "", "", "", ""}).dump(), R"({"outcome":"already_single_commit"})");
  j::RelocateJson dry{true, {{"feat", "/a", "/b"}}, {{"x", "locked"}}, {}};
  EXPECT_EQ(j::to_json(dry).dump(),
            R"({"dry_run":true,"entries":[{"branch":"feat","from":"/a","to":"/b"}],"skipped":[{"branch":"x","reason":"locked"}],"commits":[]})");
  EXPECT_EQ(*j::serialize(j::hint_list({})), "[]");
}

TEST(JsonOutput, Escaping) {
  auto s = j::serialize(j::Json{{"branch", "a\"b\\c\x01\t\u00e9"}});
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, "{\n  \"branch\": \"a\\\"b\\\\c\\u0001\\t\u00e9\"\n}");
}

TEST(JsonOutput, InvalidUtf8IsAnErrorAndPrintsNothing) {
  std::string out = qvtest::capture_fd(1, [] {
    auto r = j::print_json(j::Json{{"path", std::string("/tmp/\xff")}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Failed to serialize to JSON");
    EXPECT_EQ(r.error().chain().back(), "path contains invalid UTF-8 characters");
  });
  EXPECT_EQ(out, "");
}

TEST(JsonOutput, ClosedPipeIsSuccess) {
  // Without this, writing to a pipe with no reader would end the test process by signal instead of
  // returning an error.
  qv::output::ignore_sigpipe();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int saved = dup(1);
  dup2(fds[1], 1);
  close(fds[1]);
  auto r = j::print_json(j::hint_list({"a"}));
  // Stdout is restored before the check, so a failure report can be seen.
  dup2(saved, 1);
  close(saved);
  EXPECT_TRUE(r);
}

TEST(JsonOutputDeathTest, OtherWriteFailureExitsNonZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Writes to /dev/full fail for lack of space. The child reaches _Exit(0) only if print_json
  // returns, so status 1 shows that the print itself ended the process.
  EXPECT_EXIT(
      {
        int fd = open("/dev/full", O_WRONLY);
        dup2(fd, 1);
        (void)j::print_json(j::hint_list({"a"}));
        std::_Exit(0);
      },
      testing::ExitedWithCode(1), "failed printing to stdout: No space left on device");
}

TEST(JsonOutput, PrintThenCarriesTheFailure) {
  std::string out = qvtest::capture_fd(1, [] {
    // The document is printed first and the given error is then returned. Without a document
    // nothing is printed, and an empty result stays a success.
    auto r = j::print_then(j::hint_list({"x"}), true, qv::Error::msg("step failed"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "step failed");
    EXPECT_TRUE(j::print_then(std::nullopt, true, {}));
  });
  EXPECT_EQ(out, "[\n  \"x\"\n]\n");
}
