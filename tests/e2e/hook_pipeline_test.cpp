// `qv hook run-pipeline` as the background hook runner: a job on stdin, one log per command,
// values that reach the shell only quoted, and the command's own exit code.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "git/repository/repository.hpp"
#include "hooks/pipeline.hpp"
#include "hooks/process.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace {

namespace fs = qvtest::fs;
using qv::hooks::HookSource;
using qv::hooks::HookType;
using qv::hooks::PipelineSpec;
using qv::hooks::PipelineStep;
using qv::hooks::PreparedCommand;

PreparedCommand named(const std::string& name, const std::string& tmpl, std::map<std::string, std::string> context) {
  PreparedCommand c;
  c.name = name;
  c.template_ = tmpl;
  c.context = std::move(context);
  c.context["hook_type"] = "post-start";
  c.context["hook_name"] = name;
  c.context["args"] = "[]";
  c.template_name = "post-start user:" + name;
  c.label = "user:" + name;
  return c;
}

struct PipelineSandbox : qvtest::Sandbox {
  fs::path repo = make_repo();
  PipelineSpec spec;
  PipelineSandbox() {
    unset_env("QV_LOG");
    unset_env("QUORVEL_VERBOSE");
    spec.worktree_path = repo;
    spec.branch = "main";
    spec.hook_type = HookType::PostStart;
    spec.source = HookSource::User;
  }
  fs::path log_of(const std::string& name) const {
    return repo / ".git" / "qv" / "logs" / "main" / "user" / "post-start" / (name + ".log");
  }
  qvtest::RunResult run_job() { return qv({"hook", "run-pipeline"}, repo, spec.serialize().value()); }
};

TEST(HookRunPipeline, HostileValuesReachTheShellQuoted) {
  PipelineSandbox sb;
  std::string hostile = "a$(touch${IFS}pwned)`touch backtick`'\"; touch semi";
  sb.spec.steps.push_back(
      PipelineStep{PipelineStep::Single{named("show", "printf '%s\\n' {{ branch }} > out.txt", {{"branch", hostile}})}});
  auto r = sb.run_job();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(qvtest::read_file(sb.repo / "out.txt"), hostile + "\n");
  for (const char* name : {"pwned", "backtick", "semi"}) EXPECT_FALSE(fs::exists(sb.repo / name)) << name;
  EXPECT_EQ(qvtest::read_file(sb.log_of("show")), "");
}

TEST(HookRunPipeline, ExitCodesOfFailedAndKilledCommands) {
  struct Case {
    std::string line;
    int exit_code;
  } cases[] = {{"echo failing >&2; exit 5", 5}, {"kill -TERM $$", 128 + 15}, {"kill -KILL $$", 128 + 9}};
  for (const auto& c : cases) {
    PipelineSandbox sb;
    sb.spec.steps.push_back(PipelineStep{PipelineStep::Single{named("job", c.line, {})}});
    sb.spec.steps.push_back(PipelineStep{PipelineStep::Single{named("later", "touch later", {})}});
    auto r = sb.run_job();
    EXPECT_EQ(r.exit_code, c.exit_code) << c.line << "\n" << r.err;
    EXPECT_NE(r.err.find("post-start user:job"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(sb.repo / "later"));
  }
}

TEST(HookRunPipeline, BadInputRunsNothing) {
  PipelineSandbox sb;
  auto r = sb.qv({"hook", "run-pipeline"}, sb.repo, R"({"worktree_path":"/w","branch":"b"})");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("failed to deserialize pipeline spec"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("missing field `hook_type`"), std::string::npos) << r.err;
  auto bytes = sb.qv({"hook", "run-pipeline"}, sb.repo, "\xff\xfe");
  EXPECT_EQ(bytes.exit_code, 1);
  EXPECT_NE(bytes.err.find("failed to read pipeline spec from stdin"), std::string::npos) << bytes.err;
}

// A job read from a pipe may be as long as the 16 MiB cap, never one byte longer.
TEST(HookRunPipeline, AStreamOfExactlyTheCapIsReadAndOneByteMoreIsRefused) {
  constexpr size_t kCap = 16 * 1024 * 1024;
  PipelineSandbox sb;
  sb.spec.steps.push_back(PipelineStep{PipelineStep::Single{named("read", "touch read", {})}});
  std::string job = *sb.spec.serialize();
  job.resize(kCap, ' ');  // the reader takes white space after the document
  auto exact = sb.qv({"hook", "run-pipeline"}, sb.repo, job);
  EXPECT_EQ(exact.exit_code, 0) << exact.err.substr(0, 500);
  EXPECT_TRUE(fs::exists(sb.repo / "read"));
  fs::remove(sb.repo / "read");
  auto over = sb.qv({"hook", "run-pipeline"}, sb.repo, job + " ");
  EXPECT_EQ(over.exit_code, 1);
  EXPECT_NE(over.err.find("failed to read pipeline spec from stdin"), std::string::npos) << over.err;
  EXPECT_NE(over.err.find("larger than 16 MiB"), std::string::npos) << over.err;
  EXPECT_FALSE(fs::exists(sb.repo / "read"));
}

TEST(HookRunPipeline, StartedDetachedTheJobRunsAfterTheParentReturned) {
  PipelineSandbox sb;
  sb.enter();
  // The step waits for a file the test writes only after the spawn has returned: a spawn that
  // waited for its pipeline would show as the step's line already written (after the step's
  // own minute-long wait), never as a race with the machine's load.
  fs::path release = sb.root() / "release";
  sb.spec.steps.push_back(PipelineStep{PipelineStep::Single{named(
      "slow", "for i in $(seq 1200); do [ -e " + qvtest::sh_quote(release.string()) + " ] && break; sleep 0.05; done; echo {{ branch }}",
      {{"branch", "main"}})}});
  auto repo = qv::git::Repository::at(sb.repo);
  ASSERT_TRUE(repo);
  auto runner_log = qv::hooks::process::spawn_pipeline(
      *repo, sb.repo, QV_BINARY_PATH, {"hook", "run-pipeline"}, sb.spec.branch,
      qv::hooks::process::HookLog::hook("runner", HookSource::User, HookType::PostStart), *sb.spec.serialize());
  ASSERT_TRUE(runner_log) << runner_log.error().full_message();
  EXPECT_EQ(*runner_log, sb.log_of("runner"));
  EXPECT_EQ(qvtest::read_file(sb.log_of("slow")).value_or(""), "");
  qvtest::write_file(release, "");
  EXPECT_TRUE(qvtest::eventually([&] { return qvtest::read_file(sb.log_of("slow")).value_or("") == "main\n"; }))
      << qvtest::read_file(sb.log_of("slow")).value_or("(no log)");
}

// A command's log keeps at most 16 MiB of its output and then says that the rest is not
// logged; the command itself runs on to its end, and one that writes exactly 16 MiB is
// logged whole, without the note.
TEST(HookRunPipeline, ALogIsCappedAt16MiBAndSaysSo) {
  constexpr size_t kCap = 16 * 1024 * 1024;
  const std::string note = "\n… the command wrote more than 16 MiB of output; the rest is not logged\n";
  PipelineSandbox sb;
  auto writes = [](size_t bytes, const std::string& stream) {
    return "head -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' x" + stream;
  };
  sb.spec.steps.push_back(PipelineStep{PipelineStep::Single{named("exact", writes(kCap, ""), {})}});
  sb.spec.steps.push_back(PipelineStep{PipelineStep::Single{
      named("over", writes(kCap - 2, "") + "; echo out; " + writes(5000, " >&2") + "; touch ran-on", {})}});
  auto r = sb.run_job();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(sb.repo / "ran-on"));
  auto size_of = [&](const std::string& name) {
    std::error_code ec;
    auto n = fs::file_size(sb.log_of(name), ec);
    return ec ? size_t{0} : static_cast<size_t>(n);
  };
  ASSERT_TRUE(qvtest::eventually([&] { return size_of("exact") == kCap && size_of("over") == kCap + note.size(); }))
      << size_of("exact") << " " << size_of("over");
  auto over = qvtest::read_file(sb.log_of("over")).value_or("");
  EXPECT_EQ(over.substr(0, kCap), std::string(kCap - 2, 'x') + "ou");
  EXPECT_EQ(over.substr(kCap), note);
  auto exact = qvtest::read_file(sb.log_of("exact")).value_or("");
  EXPECT_EQ(exact.find_first_not_of('x'), std::string::npos);
}

// What a command leaves running keeps writing into its log after the command and the job
// ended.
TEST(HookRunPipeline, WhatACommandLeftRunningIsStillLoggedAfterTheJobEnded) {
  PipelineSandbox sb;
  sb.enter();
  fs::path release = sb.root() / "release";
  sb.spec.steps.push_back(PipelineStep{PipelineStep::Single{named(
      "server",
      "echo early; (for i in $(seq 1200); do [ -e " + qvtest::sh_quote(release.string()) +
          " ] && break; sleep 0.05; done; echo late; touch late-written) &",
      {})}});
  sb.spec.steps.push_back(PipelineStep{PipelineStep::Single{named("after", "touch after", {})}});
  auto repo = qv::git::Repository::at(sb.repo);
  ASSERT_TRUE(repo);
  auto runner_log = qv::hooks::process::spawn_pipeline(
      *repo, sb.repo, QV_BINARY_PATH, {"hook", "run-pipeline"}, sb.spec.branch,
      qv::hooks::process::HookLog::hook("runner", HookSource::User, HookType::PostStart), *sb.spec.serialize());
  ASSERT_TRUE(runner_log) << runner_log.error().full_message();
  // The next step started while the first one's child still runs.
  EXPECT_TRUE(qvtest::eventually([&] { return fs::exists(sb.repo / "after"); }));
  EXPECT_FALSE(fs::exists(sb.repo / "late-written"));
  qvtest::write_file(release, "");
  EXPECT_TRUE(qvtest::eventually([&] { return qvtest::read_file(sb.log_of("server")).value_or("") == "early\nlate\n"; }))
      << qvtest::read_file(sb.log_of("server")).value_or("(no log)");
}

}  // namespace
