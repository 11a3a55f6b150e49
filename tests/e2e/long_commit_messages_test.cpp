// An agent's commit message reaches git on its standard input, whatever its size: 200 KiB
// messages commit and squash whole, an error about the commit stays short, and a message
// holding NUL is refused before anything is committed.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/step_fixture.hpp"
#include "support/fake_agent.hpp"

namespace {

using qvtest::contains;
namespace fs = qvtest::fs;

// "Add greeting", a blank line, and lines of text up to 200 KiB.
std::string long_message() {
  std::string m = "Add greeting\n\n";
  while (m.size() < 200 * 1024) m += std::string(99, 'x') + "\n";
  m.pop_back();
  return m;
}
// One line of 200 KiB.
std::string long_subject() { return "Add " + std::string(200 * 1024, 'y'); }

class LongMessages : public qvtest::FeatureFixture {
 protected:
  void SetUp() override {
    FeatureFixture::SetUp();
    agent.emplace(sb, "fake-agent", "cat > /dev/null\necho run >> \"$AGENT_LOG/runs\"\ncat \"$AGENT_LOG/reply\"\n");
    user_config("[commit.generation]\ncommand = \"fake-agent\"\n");
  }
  void reply(const std::string& message) { qvtest::write_file(agent->log() / "reply", message); }
  std::optional<qvtest::FakeAgent> agent;
};

TEST_F(LongMessages, ALongMessageIsCommittedWhole) {
  for (const std::string& m : {long_message(), long_subject()}) {
    SCOPED_TRACE(m.size());
    reply(m);
    qvtest::write_file(repo / "greet.txt", std::to_string(m.size()) + "\n");
    auto r = sb.qv({"step", "commit"}, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(message(repo), m + "\n");
    EXPECT_TRUE(contains(r.err, "✓ Committed changes @ ")) << r.err.substr(r.err.size() - 300);
  }
}

TEST_F(LongMessages, ALongMessageIsSquashedWhole) {
  for (const std::string& m : {long_message(), long_subject()}) {
    SCOPED_TRACE(m.size());
    sb.commit_file(wt, "a.txt", std::to_string(m.size()) + "a\n", "Add a");
    sb.commit_file(wt, "b.txt", std::to_string(m.size()) + "b\n", "Add b");
    reply(m);
    auto r = sb.qv({"step", "squash"}, wt);
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(0, 2000);
    EXPECT_EQ(message(wt), m + "\n");
    EXPECT_EQ(count("main..HEAD", wt), 1);
    // The reflog names the subject, cut.
    std::string subject = m.substr(0, m.find('\n'));
    EXPECT_EQ(last_reflog("refs/heads/feature", wt), "qv squash: " + subject.substr(0, 1024));
    git({"reset", "-q", "--hard", "main"}, wt);
  }
}

TEST_F(LongMessages, AFailedCommitDoesNotRepeatTheMessage) {
  // git's own pre-commit hook refuses the commit.
  git_hook("pre-commit", "#!/bin/sh\necho 'refused by hook' >&2\nexit 1\n");
  reply(long_message());
  qvtest::write_file(repo / "greet.txt", "hello\n");
  auto r = sb.qv({"step", "commit"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "✗ Failed to commit")) << r.err.substr(0, 2000);
  EXPECT_TRUE(contains(r.err, "refused by hook")) << r.err.substr(0, 2000);
  // The message is shown once, above the error, and not again inside it.
  std::string error = r.err.substr(r.err.find("✗ Failed to commit"));
  EXPECT_LT(error.size(), 2000u) << error.substr(0, 2000);
  EXPECT_FALSE(contains(error, std::string(99, 'x'))) << error.substr(0, 2000);
  EXPECT_EQ(count("HEAD", repo), 1);
}

TEST_F(LongMessages, AMessageHoldingNulIsRefusedBeforeAnythingIsCommitted) {
  const std::string nul_message = std::string("good subject\0hidden tail", 24);
  reply(nul_message);
  qvtest::write_file(repo / "greet.txt", "hello\n");
  auto r = sb.qv({"step", "commit"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.find("good subject"), std::string::npos) << r.err;
  EXPECT_TRUE(contains(r.err, "✗ Commit message holds a NUL byte (at byte 12 of 24)")) << r.err;
  EXPECT_EQ(count("HEAD", repo), 1);
  EXPECT_EQ(status(repo), "A  greet.txt\n");

  commit_a_and_b();
  const std::string tip = rev("HEAD", wt);
  auto squash = sb.qv({"step", "squash"}, wt);
  EXPECT_EQ(squash.exit_code, 1);
  EXPECT_TRUE(contains(squash.err, "✗ Commit message holds a NUL byte")) << squash.err;
  EXPECT_EQ(rev("HEAD", wt), tip);
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, wt)), "refs/heads/feature");
  EXPECT_EQ(status(wt), "");
}

}  // namespace
