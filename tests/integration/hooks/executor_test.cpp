// Foreground execution through real bash in a real repository: where output goes, when
// templates render, what a failure in a single step or a concurrent group stops, continue
// mode, and interruptions.

#include "hooks/executor.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell_exec/exit_code.hpp"
#include "app_error/app_error.hpp"
#include "integration/hooks/prepared.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
using qvtest::capture_fd;
using qvtest::read_file;
using qvtest::Sandbox;

// Runs lists of execution steps through execute_commands in a temporary repository and checks the
// captured output, the files left behind and the returned error. cmd builds a prepared command
// with a branch and hook type in its context; hook_step or alias_step then adds the announcement,
// failure mapping and stdout routing that tell the two kinds apart. ExecutorFixture::run executes
// the steps with both output descriptors captured and overwrites out and err, so a test must check
// one run before it starts the next. Files made by touch show which commands really ran.
PreparedCommand cmd(std::optional<std::string> name, std::string line) {
  PreparedCommand c = test_commands::user_command("pre-start", std::move(name), std::move(line));
  c.context = {{"branch", "feature"}, {"hook_type", "pre-start"}};
  return c;
}
using test_commands::group;
using test_commands::single;

ExecutionStep hook_step(PipelineStep step) {
  ExecutionStep s;
  s.step = std::move(step);
  s.announcement = StepAnnouncement{HookType::PreStart, std::nullopt};
  s.failure_mapper = hook_failure_mapper(HookFailureMapper{HookType::PreStart, HookSource::User, false});
  s.stdout_to_stderr = true;
  return s;
}
// With no announcement and no stdout_to_stderr, output stays on stdout and nothing is printed
// ahead of it. The mapper adds context around the original error instead of replacing it, so the
// exit code of the command can still be found underneath.
ExecutionStep alias_step(PipelineStep step) {
  ExecutionStep s;
  s.step = std::move(step);
  s.failure_mapper = [](const PreparedCommand&, Error e) { return std::move(e).context("alias failed"); };
  return s;
}

// Null has two meanings: the chain holds no AppError, or it holds one of another kind. Tests that
// need to tell them apart look up the AppError themselves.
const app_error::AppError::HookCommandFailed* hook_failure(const Error& e) {
  const auto* app = e.find<app_error::AppError>();
  return app ? app->as<app_error::AppError::HookCommandFailed>() : nullptr;
}

struct ExecutorFixture : ::testing::Test {
  Sandbox sb;
  fs::path dir;
  std::string out, err;
  void SetUp() override {
    dir = sb.make_repo();
    sb.enter();
  }
  fs::path file(const std::string& name) const { return dir / name; }
  // Without a given repository each run opens a new one, so no configuration read earlier is
  // carried over. A test about stale configuration has to pass in its own repository.
  Result<void> run(const std::vector<ExecutionStep>& steps, bool continue_on_failure = false,
                   std::optional<git::Repository> given = std::nullopt) {
    auto repo = given ? *given : git::Repository::at(dir).value();
    std::optional<Result<void>> result;
    // The inner capture takes stdout and the outer one stderr, so both are collected from the same
    // execution. The result leaves the lambdas through the optional because the captures return
    // text.
    err = capture_fd(2, [&] { out = capture_fd(1, [&] { result = execute_commands(steps, repo, dir, continue_on_failure); }); });
    return std::move(*result);
  }
};

TEST_F(ExecutorFixture, HookOutputGoesToStderrAliasOutputToStdout) {
  ASSERT_TRUE(run({hook_step(single(cmd("a", "echo hook-{{ branch }}")))}));
  // The echo writes to stdout, so an empty capture here together with the text in err shows that
  // the hook's output was redirected, not lost.
  EXPECT_EQ(out, "");
  EXPECT_NE(err.find("Running pre-start user:a"), std::string::npos) << err;
  EXPECT_NE(err.find("hook-feature"), std::string::npos) << err;

  ASSERT_TRUE(run({alias_step(single(cmd(std::nullopt, "echo one"))), alias_step(single(cmd(std::nullopt, "echo two")))}));
  EXPECT_EQ(out, "one\ntwo\n");
  EXPECT_EQ(err.find("Running"), std::string::npos) << err;
}

TEST_F(ExecutorFixture, HostileValuesReachTheCommandAsText) {
  auto c = cmd("a", "printf '%s' {{ branch }} > out.txt");
  // The value mixes both forms of command substitution with both quote characters, so putting
  // plain single or double quotes around it would not be enough. The placeholder stands bare in
  // the template, which leaves the quoting to the rendering.
  c.context["branch"] = "a$(touch pwned)`touch pwned2`'\"";
  ASSERT_TRUE(run({hook_step(single(c))}));
  EXPECT_EQ(read_file(file("out.txt")), "a$(touch pwned)`touch pwned2`'\"");
  EXPECT_FALSE(fs::exists(file("pwned")));
  EXPECT_FALSE(fs::exists(file("pwned2")));
}

TEST_F(ExecutorFixture, TemplatesRenderJustBeforeTheirStep) {
  // The first step stores a per-branch value; the second reads it, though the process read
  // the config snapshot before either ran.
  auto repo = git::Repository::at(dir).value();
  // Reading any value makes this repository object load its configuration now, before the first
  // step changes it on disk.
  ASSERT_TRUE(repo.config_value("user.name"));
  auto store = cmd("store", "git config quorvel.state.feature.vars.port 4242");
  auto read = cmd("read", "echo {{ vars.port }} > port.txt");
  // Passing repo keeps the snapshot loaded above in play; a repository opened inside run would not
  // have read its configuration early, and the test would prove less.
  ASSERT_TRUE(run({hook_step(single(store)), hook_step(single(read))}, false, repo)) << err;
  EXPECT_EQ(read_file(file("port.txt")), "4242\n");
}

TEST_F(ExecutorFixture, UndefinedVariableFailsBeforeTheAnnouncementAndStopsLaterSteps) {
  auto r = run({hook_step(single(cmd("first", "touch first"))), hook_step(single(cmd("bad", "echo {{ nope }}"))),
                hook_step(single(cmd("later", "touch later")))});
  ASSERT_FALSE(r);
  // The template name from cmd, hook type plus "user:bad", must appear in the error so that the
  // user can find the broken command.
  EXPECT_NE(r.error().full_message().find("pre-start user:bad"), std::string::npos) << r.error().full_message();
  // A template error is not turned into a hook failure.
  EXPECT_EQ(hook_failure(r.error()), nullptr);
  EXPECT_TRUE(fs::exists(file("first")));
  EXPECT_FALSE(fs::exists(file("later")));
  EXPECT_EQ(err.find("Running pre-start user:bad"), std::string::npos) << err;
}

TEST_F(ExecutorFixture, GroupRunsToTheEndAndReportsItsFirstFailure) {
  // The sleep lets a finish after b and c have failed, so its file shows that a failure does not
  // cut the group short. b and c may end in either order, hence the expected b with code 3 follows
  // the order of the list, not of time.
  auto members = group({cmd("a", "sleep 0.2; touch a"), cmd("b", "touch b; exit 3"), cmd("c", "touch c; exit 4")});
  auto r = run({hook_step(members), hook_step(single(cmd("next", "touch next")))});
  ASSERT_FALSE(r);
  const auto* failure = hook_failure(r.error());
  ASSERT_NE(failure, nullptr) << r.error().full_message();
  EXPECT_EQ(failure->command_name, std::optional<std::string>("b"));
  EXPECT_EQ(failure->template_, std::nullopt);  // foreground failures do not carry the text
  EXPECT_EQ(errors::exit_code_for(r.error()), 3);
  for (const char* f : {"a", "b", "c"}) EXPECT_TRUE(fs::exists(file(f))) << f;
  EXPECT_FALSE(fs::exists(file("next")));

  // Continue mode prints both failures and goes on.
  for (const char* f : {"a", "b", "c"}) fs::remove(file(f));
  ASSERT_TRUE(run({hook_step(members), hook_step(single(cmd("next", "touch next")))}, true));
  EXPECT_NE(err.find("pre-start user:b"), std::string::npos) << err;
  EXPECT_NE(err.find("pre-start user:c"), std::string::npos) << err;
  EXPECT_TRUE(fs::exists(file("next")));
}

TEST_F(ExecutorFixture, GroupMemberThatDoesNotRenderStopsTheGroupUnlessContinuing) {
  // The broken member stands in the middle: a comes before it and must still not run, which
  // requires every member to be rendered before the first one starts.
  auto members = group({cmd("a", "touch a"), cmd("b", "echo {{ nope }}"), cmd("c", "touch c")});
  ASSERT_FALSE(run({hook_step(members)}));
  EXPECT_FALSE(fs::exists(file("a")));
  EXPECT_FALSE(fs::exists(file("c")));

  // In continue mode the member that fails to render is reported on stderr and skipped, its
  // neighbours run, and the whole call succeeds.
  ASSERT_TRUE(run({hook_step(members)}, true));
  EXPECT_TRUE(fs::exists(file("a")));
  EXPECT_TRUE(fs::exists(file("c")));
  EXPECT_NE(err.find("pre-start user:b"), std::string::npos) << err;
}

TEST_F(ExecutorFixture, InterruptedCommandStopsEvenInContinueMode) {
  // The shell sends SIGINT to itself, so it ends by a signal and not by an ordinary exit code.
  // Continue mode is on, yet the later step must not start.
  auto r = run({hook_step(single(cmd("a", "kill -INT $$"))), hook_step(single(cmd("later", "touch later")))}, true);
  ASSERT_FALSE(r);
  const auto* app = r.error().find<app_error::AppError>();
  ASSERT_NE(app, nullptr) << r.error().full_message();
  ASSERT_NE(app->as<app_error::AppError::Interrupted>(), nullptr) << r.error().full_message();
  // By shell convention a death by signal is reported as 128 plus the signal number, and SIGINT is
  // 2, which gives 130.
  EXPECT_EQ(errors::exit_code_for(r.error()), 130);
  EXPECT_FALSE(fs::exists(file("later")));
}

TEST_F(ExecutorFixture, FailedSingleCommandIsMappedWithItsOwnCode) {
  auto r = run({alias_step(single(cmd(std::nullopt, "exit 7")))});
  ASSERT_FALSE(r);
  // message() gives the outermost context, while exit_code_for looks past it to the 7 of the
  // command.
  EXPECT_EQ(r.error().message(), "alias failed");
  EXPECT_EQ(errors::exit_code_for(r.error()), 7);
}

TEST(ExecutorSettings, DirectiveFileAndLabels) {
  // A variable that is set but empty counts as unset; otherwise an empty path would be taken for a
  // file.
  setenv("QUORVEL_DIRECTIVE_CD_FILE", "", 1);
  EXPECT_EQ(directive_file_from_env(), std::nullopt);
  setenv("QUORVEL_DIRECTIVE_CD_FILE", "/tmp/cd-file", 1);
  EXPECT_EQ(directive_file_from_env(), std::optional<fs::path>("/tmp/cd-file"));

  std::vector<PreparedCommand> members{cmd("build", "x"), cmd("server", "y")};
  std::vector<std::optional<std::string>> hook_labels{"pre-start user:build", "pre-start user:server"};
  EXPECT_EQ(concurrent_command_labels(members, StepAnnouncement{HookType::PreStart, std::nullopt}), hook_labels);
  // Without an announcement there is still one entry per member, each of them empty, so labels and
  // members can be matched by index.
  EXPECT_EQ(concurrent_command_labels(members, std::nullopt), (std::vector<std::optional<std::string>>(2)));
}

}  // namespace
}  // namespace qv::hooks
