// The pipeline runner against a real repository: steps in order, one log per command, the
// first failure in group order, terminated siblings, exit codes and signals.

#include "hooks/runner.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "shell_exec/exit_code.hpp"
#include "app_error/app_error.hpp"
#include "hooks/process.hpp"
#include "integration/hooks/prepared.hpp"
#include "support/sandbox.hpp"
#include "tmpl/error.hpp"
#include "utils/test_variables.hpp"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
using qvtest::read_file;
using qvtest::Sandbox;

// Fills a pipeline spec in memory, runs it through process::run_pipeline_spec, and checks the
// error that comes back and the logs left in the repository. The fixture points the spec at a
// fresh sandbox repository; a test sets spec.steps, calls run() once and reads the output through
// log_of. render_plain takes the place of template rendering, so a command's text is exactly what
// runs. The spec, the hook type given here and the path in log_of must agree (main, user,
// post-start), or the log checks look in the wrong directory.
PreparedCommand runner_cmd(std::optional<std::string> name, std::string line) {
  return test_commands::user_command("post-start", std::move(name), std::move(line));
}
using test_commands::group;
using test_commands::single;

// The template is the command line; "FAIL" is a template that does not render.
Result<std::string> render_plain(const PreparedCommand& c, const git::Repository&) {
  // This is a template error, not a HookCommandFailed, which is how a test tells a command that
  // never rendered from one that ran and failed.
  if (c.template_ == "FAIL") return tmpl::error(tmpl::ErrorKind::UndefinedError, "undefined value");
  return c.template_;
}

struct RunnerFixture : ::testing::Test {
  Sandbox sb;
  fs::path dir;
  PipelineSpec spec;
  void SetUp() override {
    dir = sb.make_repo();
    sb.enter();
    spec.worktree_path = dir;
    spec.branch = "main";
    spec.hook_type = HookType::PostStart;
    spec.source = HookSource::User;
  }
  // The directories repeat the branch, source and hook type from SetUp as fixed text, so a test
  // that changes those in spec cannot find its logs through this.
  fs::path log_of(const std::string& name) const {
    return dir / ".git" / "qv" / "logs" / "main" / "user" / "post-start" / (name + ".log");
  }
  Result<void> run() { return process::run_pipeline_spec(spec, render_plain); }
};

// Null means either that the error holds no AppError or that it holds one of another kind.
const app_error::AppError::HookCommandFailed* runner_hook_failure(const Error& e) {
  const auto* app = e.find<app_error::AppError>();
  return app ? app->as<app_error::AppError::HookCommandFailed>() : nullptr;
}

TEST_F(RunnerFixture, EmptyJobSucceeds) { EXPECT_TRUE(run()); }

TEST_F(RunnerFixture, FirstFailureStopsTheJobAndCarriesItsCode) {
  spec.steps = {single(runner_cmd("first", "echo out; echo err >&2; echo again; exit 3")), single(runner_cmd("second", "echo no"))};
  auto r = run();
  ASSERT_FALSE(r);
  const auto* failure = runner_hook_failure(r.error());
  ASSERT_NE(failure, nullptr) << r.error().full_message();
  EXPECT_EQ(failure->command_name, std::optional<std::string>("first"));
  EXPECT_EQ(failure->template_, std::optional<std::string>("echo out; echo err >&2; echo again; exit 3"));
  EXPECT_EQ(errors::exit_code_for(r.error()), 3);
  // Both streams in the order they were written.
  EXPECT_EQ(read_file(log_of("first")), "out\nerr\nagain\n");
  // The log is absent, not empty, which shows that the second step was never started.
  EXPECT_FALSE(fs::exists(log_of("second")));
}

TEST_F(RunnerFixture, ConcurrentGroupWaitsForAllAndReportsTheFirstInGroupOrder) {
  // b fails at once, a succeeds after 0.2 s and c fails with 2 after 0.3 s. Of the two failures b
  // stands first in the group, so its code 1 is reported. The complete logs of a and c show that
  // the early failure did not cut them short.
  spec.steps = {group({runner_cmd("a", "sleep 0.2; echo a-done"), runner_cmd("b", "exit 1"), runner_cmd("c", "sleep 0.3; echo c; exit 2")}),
                single(runner_cmd("after", "echo after"))};
  auto r = run();
  ASSERT_FALSE(r);
  const auto* failure = runner_hook_failure(r.error());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->command_name, std::optional<std::string>("b"));
  EXPECT_EQ(errors::exit_code_for(r.error()), 1);
  EXPECT_EQ(read_file(log_of("a")), "a-done\n");
  EXPECT_EQ(read_file(log_of("c")), "c\n");
  EXPECT_FALSE(fs::exists(log_of("after")));
}

TEST_F(RunnerFixture, RenderFailureEndsTheStartedSiblings) {
  // c comes last so that a and b are already started when its template fails. Both would sleep for
  // 30 s, so returning within 10 s means that run() ended them instead of waiting.
  spec.steps = {group({runner_cmd("a", "sleep 30"), runner_cmd("b", "sleep 30"), runner_cmd("c", "FAIL")})};
  auto start = std::chrono::steady_clock::now();
  auto r = run();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(runner_hook_failure(r.error()), nullptr);
  EXPECT_TRUE(is_template_error(r.error())) << r.error().full_message();
  // read_file gives an optional, so this holds only for a log that exists and is empty; a missing
  // file would not compare equal to "".
  EXPECT_EQ(read_file(log_of("c")), "");
}

TEST_F(RunnerFixture, SerialModeStopsAtTheFirstFailure) {
  ::setenv("QUORVEL_TEST_SERIAL_CONCURRENT", "1", 1);
  // The reread must follow the setenv above, so that the new value is in force before run().
  qv::utils::reread_test_variables();
  // Run one after another, b's exit 4 comes before c has started, so c leaves no log. In a
  // concurrent group c would have run to its end.
  spec.steps = {group({runner_cmd("a", "echo a"), runner_cmd("b", "exit 4"), runner_cmd("c", "echo c")})};
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(errors::exit_code_for(r.error()), 4);
  EXPECT_EQ(read_file(log_of("a")), "a\n");
  EXPECT_FALSE(fs::exists(log_of("c")));
}

TEST_F(RunnerFixture, UnnamedCommandsAreCountedAcrossSteps) {
  // The number counts every command, named or not: "echo zero" is 0, x uses up 1, "echo two" is 2
  // and the last step is 3. Only the unnamed ones show it, as cmd-N in the log's name.
  spec.steps = {single(runner_cmd(std::nullopt, "echo zero")), group({runner_cmd("x", "true"), runner_cmd(std::nullopt, "echo two")}),
                single(runner_cmd(std::nullopt, "read -r l && echo got || echo eof; exit 9"))};
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(log_of("cmd-0")), "zero\n");
  EXPECT_EQ(read_file(log_of("cmd-2")), "two\n");
  // The fourth command reads end of file at once.
  EXPECT_EQ(read_file(log_of("cmd-3")), "eof\n");
  const auto* failure = runner_hook_failure(r.error());
  ASSERT_NE(failure, nullptr);
  // The counted label belongs to the log file alone; the error still says that the command has no
  // name.
  EXPECT_EQ(failure->command_name, std::nullopt);
  EXPECT_EQ(errors::exit_code_for(r.error()), 9);
}

TEST_F(RunnerFixture, ACommandKilledByASignalIsAFailure) {
  // $$ is the process ID of the shell itself, so the shell dies by a signal it cannot catch and
  // never returns an exit status.
  spec.steps = {single(runner_cmd("killed", "kill -9 $$"))};
  auto r = run();
  ASSERT_FALSE(r);
  const auto* failure = runner_hook_failure(r.error());
  ASSERT_NE(failure, nullptr);
  // The hook failure wraps a second error, and the child's exit details are in that inner one.
  const auto* exited = failure->error.find<app_error::AppError>();
  ASSERT_NE(exited, nullptr);
  const auto* child = exited->as<app_error::AppError::ChildProcessExited>();
  ASSERT_NE(child, nullptr);
  // A death by signal is coded the shell's way, 128 + 9 = 137, with the bare signal number kept
  // beside it.
  EXPECT_EQ(child->code, 128 + 9);
  EXPECT_EQ(child->physical_signal, std::optional<int32_t>(9));
  EXPECT_EQ(errors::exit_code_for(r.error()), 137);
}

TEST_F(RunnerFixture, CommandsRunInTheWorktreeWithoutGitLocationVariables) {
  // (The detached start already removed GIT_DIR and its kind; one that leaves opening the
  // repository alone shows that each command loses them again.)
  ::setenv("GIT_INDEX_FILE", "/elsewhere/index", 1);
  // ${VAR-none} gives "none" only for an unset variable; one set to nothing would print as empty.
  // pwd -P resolves symbolic links, hence the canonical path in the expected text.
  spec.steps = {single(runner_cmd("env", "echo \"${GIT_DIR-none} ${GIT_INDEX_FILE-none}\"; pwd -P; git rev-parse --is-inside-work-tree"))};
  auto r = run();
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_EQ(read_file(log_of("env")), "none none\n" + fs::canonical(dir).string() + "\ntrue\n");
}

TEST_F(RunnerFixture, JobOutsideARepositoryRunsNothing) {
  qvtest::TempDir outside;
  spec.worktree_path = outside.path();
  // The relative path would put the file in the command's working directory, the worktree, which
  // is where its absence is checked.
  spec.steps = {single(runner_cmd("x", "touch ran"))};
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().full_message().starts_with("failed to open repository for pipeline"))
      << r.error().full_message();
  EXPECT_FALSE(fs::exists(outside.path() / "ran"));
}

}  // namespace
}  // namespace qv::hooks
