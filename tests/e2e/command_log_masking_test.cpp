// The command log never holds a secret, whichever way the command was run.

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

TEST(CommandLogMasking, SingleAndConcurrentHookCommandsAreMasked) {
  qvtest::Sandbox sb;
  sb.unset_env("QUORVEL_VERBOSE");
  sb.unset_env("QV_LOG");
  fs::path repo = sb.make_repo();
  sb.git({"remote", "add", "origin", "https://user:s3cr3t@example.com/owner/repo.git"}, repo);
  qvtest::write_file(sb.user_config_path(), R"(pre-merge = "echo single {{ remote_url }}"
[pre-start]
first = "echo first {{ remote_url }}"
second = "echo second {{ remote_url }}"
)");
  for (const char* type : {"pre-start", "pre-merge"}) {
    auto r = sb.qv({"hook", type}, repo);
    ASSERT_EQ(r.exit_code, 0) << type << "\n" << r.err;
  }
  auto log = qvtest::read_file(repo / ".git" / "qv" / "logs" / "commands.jsonl");
  ASSERT_TRUE(log);
  for (const char* word : {"first", "second", "single"}) EXPECT_NE(log->find(word), std::string::npos) << *log;
  EXPECT_EQ(log->find("s3cr3t"), std::string::npos) << *log;
  EXPECT_NE(log->find("https://***@example.com/owner/repo.git"), std::string::npos) << *log;
}

}  // namespace
