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

  std::string raw = lines_of(201);
  auto cut = bounded_output(raw, "  ");
  ASSERT_EQ(cut.size(), 201u);
  size_t used = 0;
  for (size_t i = 0; i < 200; ++i) used += cut[i].size() + 1;
  // The prefixes count against the budget, so here nothing of the raw size is left over.
  size_t elided = raw.size() > used ? raw.size() - used : 0;
  EXPECT_EQ(cut.back(), "  \u2026 (1 more lines, " + std::to_string(elided) +
                            " bytes elided \u2014 rerun with -vv for full output)");

  std::string big(70000, 'x');
  auto one = bounded_output(big + "\nsecond\n", "  ");
  ASSERT_EQ(one.size(), 2u);
  EXPECT_EQ(one[0].size(), 70002u);  // kept: the budget is checked before each line
  EXPECT_EQ(one[1].rfind("  \u2026 (1 more lines, 5 bytes elided", 0), 0u) << one[1];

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
  EXPECT_NE(all.find("remote.origin.url=https://me:***@example.com/r.git"), std::string::npos) << all;
  EXPECT_NE(all.find("http.https://example.com/.extraheader=***"), std::string::npos) << all;
  EXPECT_NE(all.find("user.name="), std::string::npos) << all;  // other values stay
}

TEST(SubprocessLog, MaskSecretsForms) {
  using qv::shell_exec::mask_secrets;
  EXPECT_EQ(mask_secrets("fetch https://u:p@h.com/x and ssh://git@h.com/y"),
            "fetch https://u:***@h.com/x and ssh://git@h.com/y");
  using namespace std::string_literals;
  EXPECT_EQ(mask_secrets("http.extraheader\nAuthorization: x\0core.bare\nfalse\0"s),
            "http.extraheader\n***\0core.bare\nfalse\0"s);
  EXPECT_EQ(mask_secrets("$ git -c http.extraHeader=Authorization: token fetch"), "$ git -c http.extraHeader=***");
  EXPECT_EQ(mask_secrets("no secrets here: header of the file"), "no secrets here: header of the file");
}

}  // namespace
