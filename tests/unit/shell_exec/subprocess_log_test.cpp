#include "shell_exec/subprocess_log.hpp"

#include <gtest/gtest.h>

#include "shell_exec/cmd.hpp"
#include "support/sandbox.hpp"
#include "unit/logging/capture.hpp"

namespace {

namespace target = qv::logging::target;
using qv::shell_exec::bounded_output;
using qv::shell_exec::Cmd;

std::string lines_of(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(SubprocessLog, LineSplittingAndPrefixes) {
  using qv::shell_exec::prefixed_lines;
  EXPECT_TRUE(prefixed_lines(std::nullopt, "  ").empty());
  EXPECT_TRUE(prefixed_lines("", "  ").empty());
  EXPECT_EQ(prefixed_lines("a\r\nb", "  ! "), (std::vector<std::string>{"  ! a", "  ! b"}));
  EXPECT_EQ(prefixed_lines("x\n\ny\n", "  "), (std::vector<std::string>{"  x", "  ", "  y"}));
  EXPECT_EQ(prefixed_lines("bad \xFF", "  "), (std::vector<std::string>{"  bad \xEF\xBF\xBD"}));
}

TEST(SubprocessLog, BoundedOutputCutsAt200LinesAnd65535Bytes) {
  EXPECT_EQ(bounded_output(lines_of(200), "  ").size(), 200u);

  // The elided bytes are those of the dropped lines, line ends included.
  auto cut = bounded_output(lines_of(201), "  ");
  ASSERT_EQ(cut.size(), 201u);
  EXPECT_EQ(cut.back(), "  \u2026 (1 more lines, 9 bytes elided \u2014 rerun with -vv for full output)");
  EXPECT_EQ(bounded_output(lines_of(203) + "tail", "  ").back().rfind("  \u2026 (4 more lines, 31 bytes elided", 0), 0u);

  std::string big(70000, 'x');
  auto one = bounded_output(big + "\nsecond\r\n", "  ");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].size(), 70002u);  // kept: the budget is checked before each line
  EXPECT_EQ(one[1].rfind("  \u2026 (1 more lines, 8 bytes elided", 0), 0u) << one[1];

  qvtest::ScopedCapture cap({std::string(target::subprocess_full)});
  auto hinted = bounded_output(lines_of(201), "  ! ");
  EXPECT_NE(hinted.back().find("\u2014 full output in subprocess.log)"), std::string::npos);
}

TEST(SubprocessLog, CapturedRunLogsHeaderAndStreamsOnBothTargets) {
  qvtest::ScopedCapture cap({std::string(target::subprocess_full), std::string(target::subprocess_bounded)});
  auto out = Cmd("bash").args({"-c", "cat; echo err >&2"}).stdin_bytes("in1\nin2\n").context("wt").run();
  ASSERT_TRUE(out.ok());
  auto full = cap->messages(target::subprocess_full);
  ASSERT_EQ(full.size(), 6u);
  EXPECT_EQ(full[0].rfind("$ bash -c cat; echo err >&2 [wt]  [seq=", 0), 0u) << full[0];
  EXPECT_NE(full[0].find(" tid="), std::string::npos);
  EXPECT_EQ(std::vector<std::string>(full.begin() + 1, full.end()),
            (std::vector<std::string>{"  < in1", "  < in2", "  in1", "  in2", "  ! err"}));
  EXPECT_EQ(cap->messages(target::subprocess_bounded), (std::vector<std::string>{"  in1", "  in2", "  ! err"}));

  // Nothing in, nothing out: nothing logged.
  ASSERT_TRUE(Cmd("true").run().ok());
  EXPECT_EQ(cap->messages(target::subprocess_full).size(), 6u);
}

TEST(SubprocessLog, RedactedCommandsShowOnlyAMarker) {
  qvtest::ScopedCapture cap({std::string(target::subprocess_full), std::string(target::subprocess_bounded)});
  ASSERT_TRUE(Cmd("echo").arg("token-123").redact_output().run().ok());
  auto full = cap->messages(target::subprocess_full);
  ASSERT_EQ(full.size(), 1u);
  EXPECT_NE(full[0].find("]\n  [redacted]"), std::string::npos) << full[0];
  EXPECT_EQ(cap->messages(target::subprocess_bounded), std::vector<std::string>{"  [redacted]"});
}

TEST(SubprocessLog, StartFailureLogsNothing) {
  qvtest::ScopedCapture cap({std::string(target::subprocess_full), std::string(target::subprocess_bounded)});
  EXPECT_FALSE(Cmd("qv-no-such-program").run().ok());
  EXPECT_TRUE(cap->events().empty());
}

TEST(SubprocessLog, MasksCredentialsFromGitConfigOnBothTargets) {
  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  sb.git({"config", "remote.origin.url", "https://me:s3cret-pw@example.com/r.git"}, repo);
  sb.git({"config", "http.https://example.com/.extraheader", "AUTHORIZATION: basic c2VjcmV0LXRva2Vu"}, repo);
  sb.git({"config", "http.extraHeader", "Bearer another-s3cret"}, repo);
  sb.enter();
  qvtest::ScopedCapture cap({std::string(target::subprocess_full), std::string(target::subprocess_bounded)});
  for (bool nul : {false, true}) {
    Cmd cmd("git");
    cmd.args({"config", "--list"}).current_dir(repo);
    if (nul) cmd.arg("-z");
    auto out = cmd.run();
    ASSERT_TRUE(out.ok());
    ASSERT_NE(out->stdout_bytes.find("s3cret-pw"), std::string::npos);  // the caller still gets it
  }
  std::string all;
  for (const auto& e : cap->events()) all += e.message + "\n";
  for (const char* secret : {"s3cret-pw", "c2VjcmV0LXRva2Vu", "another-s3cret"})
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
  EXPECT_NE(all.find("remote.origin.url=https://***@example.com/r.git"), std::string::npos) << all;
  EXPECT_NE(all.find("http.https://example.com/.extraheader=***"), std::string::npos) << all;
  EXPECT_NE(all.find("user.name="), std::string::npos) << all;  // other values stay
}

TEST(SubprocessLog, HeaderValuesOnTheCommandLineAreMaskedAloneAndGitConfigReadsAreRedacted) {
  EXPECT_EQ(Cmd("git").args({"-c", "http.extraHeader=Authorization: Bearer tok", "ls-remote", "origin"}).display_text(),
            "git -c http.extraHeader=*** ls-remote origin");
  EXPECT_EQ(Cmd("git").args({"config", "http.extraHeader", "Bearer tok", "x"}).display_text(),
            "git config http.extraHeader *** x");
  EXPECT_EQ(Cmd("git").args({"clone", "https://tok@h.com/r", "r"}).display_text(), "git clone https://***@h.com/r r");

  qvtest::Sandbox sb;
  auto repo = sb.make_repo();
  sb.git({"config", "http.extraHeader", "Bearer header-s3cret"}, repo);
  sb.enter();
  qvtest::ScopedCapture cap({std::string(target::subprocess_full), std::string(target::subprocess_bounded)});
  ASSERT_TRUE(Cmd("git").args({"-c", "http.extraHeader=Bearer cli-s3cret", "rev-parse", "--git-dir"})
                  .current_dir(repo).context("wt").run().ok());
  auto full = cap->messages(target::subprocess_full);
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0].rfind("$ git -c http.extraHeader=*** rev-parse --git-dir [wt]  [seq=", 0), 0u) << full[0];
  EXPECT_NE(full[0].find(" tid="), std::string::npos) << full[0];

  for (std::vector<std::string> args : {std::vector<std::string>{"config", "--get", "http.extraHeader"},
                                        std::vector<std::string>{"config", "--get-all", "-z", "http.extraheader"}}) {
    auto out = Cmd("git").args(args).current_dir(repo).run();
    ASSERT_TRUE(out.ok());
    EXPECT_NE(out->stdout_bytes.find("header-s3cret"), std::string::npos);  // the caller still gets it
  }
  std::string all;
  for (const auto& e : cap->events()) all += e.message + "\n";
  for (const char* secret : {"cli-s3cret", "header-s3cret"}) EXPECT_EQ(all.find(secret), std::string::npos) << all;
  EXPECT_EQ(cap->messages(target::subprocess_bounded),
            (std::vector<std::string>{"  .git", "  [redacted]", "  [redacted]"}));
}

}  // namespace
