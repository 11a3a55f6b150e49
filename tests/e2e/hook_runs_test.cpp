// `qv hook <type>` runs and project aliases, which go through the approval of project commands.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "config_expansion/objects.hpp"
#include "support/repo_sandbox.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

struct RunSandbox : qvtest::RepoSandbox {
  RunSandbox() {
    set_env("QUORVEL_APPROVALS_PATH", (root() / "approvals.toml").string());
  }
  void approve_all(const std::vector<std::string>& commands) {
    std::string text = "[projects.\"*\"]\napproved-commands = [\n";
    for (const auto& c : commands) text += "    \"" + c + "\",\n";
    qvtest::write_file(root() / "approvals.toml", text + "]\n");
  }
};

TEST(ProjectAlias, UserStepsFirstProjectStepsAfterApproval) {
  RunSandbox sb;
  sb.user_config("[aliases]\ndeploy = \"echo user-step\"\n");
  sb.project_config("[aliases]\ndeploy = \"echo project-step\"\n");
  auto refused = sb.qv({"deploy"}, sb.repo);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_EQ(refused.out, "");  // nothing ran, the user step neither
  auto yes = sb.qv({"--yes", "deploy"}, sb.repo);
  ASSERT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_EQ(yes.out, "user-step\nproject-step\n");
  EXPECT_FALSE(fs::exists(sb.root() / "approvals.toml"));  // --yes records nothing
  sb.approve_all({"echo project-step"});
  auto approved = sb.qv({"deploy"}, sb.repo);
  ASSERT_EQ(approved.exit_code, 0) << approved.err;
  EXPECT_EQ(approved.out, "user-step\nproject-step\n");
}

TEST(HookRun, ForegroundHooksWithFiltersVariablesAndArgs) {
  RunSandbox sb;
  sb.user_config(R"(pre-merge = [{ test = "echo user-test {{ target }}" }, { build = "echo user-build" }]
pre-start = "echo start {{ env }} {{ args }}"
)");
  sb.project_config("[pre-merge]\ntest = \"echo project-test\"\n");
  sb.approve_all({"echo project-test"});
  auto all = sb.qv({"hook", "pre-merge"}, sb.repo);
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_NE(all.err.find("user-test main"), std::string::npos) << all.err;
  EXPECT_NE(all.err.find("project-test"), std::string::npos) << all.err;
  auto user_only = sb.qv({"hook", "pre-merge", "user:"}, sb.repo);
  EXPECT_EQ(user_only.err.find("project-test"), std::string::npos) << user_only.err;
  auto project_test = sb.qv({"hook", "pre-merge", "project:test"}, sb.repo);
  EXPECT_EQ(project_test.err.find("user-test"), std::string::npos) << project_test.err;
  EXPECT_NE(project_test.err.find("project-test"), std::string::npos) << project_test.err;

  // pre-create reads as pre-start; a referenced shorthand binds, the rest goes to args.
  auto start = sb.qv({"hook", "pre-create", "--env=prod", "--region=eu", "--", "x y"}, sb.repo);
  ASSERT_EQ(start.exit_code, 0) << start.err;
  EXPECT_NE(start.err.find("start prod --region=eu 'x y'"), std::string::npos) << start.err;
}

TEST(HookRun, NothingConfiguredDryRunAndFailures) {
  RunSandbox sb;
  auto none = sb.qv({"hook", "post-merge"}, sb.repo);
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.err, "▲ No post-merge hooks configured\n");
  sb.user_config("pre-remove = \"echo {{ branch }}; exit 5\"\n");
  sb.project_config("pre-remove = \"touch project-ran\"\n");
  auto dry = sb.qv({"hook", "pre-remove", "--dry-run"}, sb.repo);
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out,
            "○ pre-remove user hook would run:\n  echo main; exit 5\n"
            "○ pre-remove project hook would run:\n  touch project-ran\n");
  EXPECT_FALSE(fs::exists(sb.repo / "project-ran"));
  auto failed = sb.qv({"--yes", "hook", "pre-remove"}, sb.repo);
  EXPECT_EQ(failed.exit_code, 5) << failed.err;
  EXPECT_FALSE(fs::exists(sb.repo / "project-ran"));
}

TEST(HookRun, PostHooksRunInTheBackgroundOrForeground) {
  RunSandbox sb;
  // The hook waits for a file the test writes only after qv has returned, so a qv that
  // waited for its background hooks would show here as the file already written (after the
  // hook's own minute-long limit) rather than as a race.
  sb.user_config(
      "post-start = \"for i in $(seq 1200); do [ -e release ] && break; sleep 0.05; done; echo done > bg.txt\"\n");
  auto r = sb.qv({"hook", "post-start"}, sb.repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(fs::exists(sb.repo / "bg.txt"));
  qvtest::write_file(sb.repo / "release", "");
  // The redirection creates the file before echo writes to it: wait for the whole line.
  EXPECT_TRUE(qvtest::eventually([&] { return qvtest::read_file(sb.repo / "bg.txt").value_or("") == "done\n"; }))
      << qvtest::read_file(sb.repo / "bg.txt").value_or("(no file)");
  fs::remove(sb.repo / "bg.txt");
  auto fg = sb.qv({"hook", "post-create", "--foreground"}, sb.repo);
  ASSERT_EQ(fg.exit_code, 0) << fg.err;
  EXPECT_EQ(qvtest::read_file(sb.repo / "bg.txt"), "done\n");
}

// Run by hand, both sides of a hook's operation are the current worktree, but the commit
// hooks' target is the default branch; no pull request stands behind a run.
TEST(HookRun, OperationVariablesOfARunByHand) {
  RunSandbox sb;
  sb.git({"checkout", "-q", "-b", "feature"}, sb.repo);
  const std::string probe =
      "b={{ base | default('-') }} bw={{ base_worktree_path | default('-') }} t={{ target | default('-') }} "
      "tw={{ target_worktree_path | default('-') }} pr={{ pr_number | default('-') }}{{ pr_url | default('-') }}";
  std::string config;
  for (const char* type : {"pre-switch", "post-switch", "pre-start", "post-start", "pre-commit", "post-commit",
                           "pre-merge", "post-merge", "pre-remove", "post-remove"})
    config += std::string(type) + " = \"" + probe + "\"\n";
  sb.user_config(config);
  const std::string here = qv::config_expansion::quote_shell_word(sb.repo.string());
  const std::string switching = "b=feature bw=" + here + " t=feature tw=" + here + " pr=--";
  const std::string targeting = "b=- bw=- t=feature tw=" + here + " pr=--";
  const std::pair<const char*, std::string> runs[] = {
      {"pre-switch", switching},  {"post-switch", switching},  {"pre-create", switching},
      {"post-start", switching},  {"pre-commit", "b=- bw=- t=main tw=- pr=--"},
      {"post-commit", "b=- bw=- t=main tw=- pr=--"},           {"pre-merge", targeting},
      {"post-merge", targeting},  {"pre-remove", targeting},   {"post-remove", targeting},
  };
  for (const auto& [type, want] : runs) {
    auto dry = sb.qv({"hook", type, "--dry-run"}, sb.repo);
    ASSERT_EQ(dry.exit_code, 0) << type << dry.err;
    EXPECT_NE(dry.out.find("hook would run:\n  " + want + "\n"), std::string::npos) << type << "\n" << dry.out;
  }
}

}  // namespace
