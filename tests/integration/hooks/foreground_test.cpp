// Foreground hooks with user and project configuration on a real repository: the order of
// sources and steps, a failing user command, name filters and their errors, syntax checks
// before anything runs, the announced path, collection and planning.

#include "hooks/foreground.hpp"

#include <gtest/gtest.h>

#include "shell_exec/exit_code.hpp"
#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
using qvtest::capture_fd;
using qvtest::read_file;
using qvtest::Sandbox;
using qvtest::write_file;

// Feeds user and project hook configuration through loading, filtering, running, collecting and
// planning, and checks which commands are chosen and in what order. The fixture keeps the user
// configuration in memory and writes the project configuration into the worktree; ctx then opens
// the repository anew and points at the user configuration, so a test sets up both before it asks
// for a context. blocking really runs hooks and captures stderr, while select stops at the
// selection. names_of flattens a selection into words such as "user:build" that can be compared as
// plain lists.
std::vector<std::string> names_of(const HookSelection& selection) {
  std::vector<std::string> out;
  for (const auto& [step, source] : selection) {
    std::string word = source == HookSource::User ? "user:" : "project:";
    if (const auto* single = std::get_if<PipelineStep::Single>(&step.step)) {
      out.push_back(word + single->command.name.value_or("-"));
    } else {
      // Members of one concurrent step are joined with "&", so server and watch become
      // "user:server&watch" and differ visibly from two separate steps. An unnamed command shows
      // as "-".
      std::string joined;
      for (const auto& c : std::get<PipelineStep::Concurrent>(step.step).commands)
        joined += (joined.empty() ? "" : "&") + c.name.value_or("-");
      out.push_back(word + joined);
    }
  }
  return out;
}

struct ForegroundFixture : ::testing::Test {
  Sandbox sb;
  fs::path dir;
  config::UserConfig user;
  std::string err;
  void SetUp() override {
    dir = sb.make_repo("widget");
    sb.enter();
  }
  void set_user(const std::string& toml) { user = config::UserConfig::from_text(toml).value(); }
  // The file is written but not committed, so these tests depend on the project configuration
  // being read from the worktree.
  void set_project(const std::string& toml) { write_file(dir / ".config" / "qv.toml", toml); }
  // The context holds a pointer to the fixture's user configuration, not a copy, so it must not be
  // used after the fixture is gone.
  CommitContext ctx() {
    return CommitContext{.repo = git::Repository::at(dir).value(), .branch = "main", .worktree_path = dir, .config = &user};
  }
  // A successful result still carries a bool: true when hooks ran and false when there was nothing
  // to run. err is replaced on each call.
  Result<bool> blocking(HookType type) {
    std::optional<Result<bool>> r;
    err = capture_fd(2, [&] { r = run_blocking_hooks(ctx(), type, {}, false); });
    return std::move(*r);
  }
  Result<HookSelection> select(const std::vector<std::string>& filters) {
    auto c = ctx();
    auto entries = load_hook_entries(c, HookType::PreStart).value();
    return select_hook_commands(c, entries.user, entries.project, HookType::PreStart, {}, filters);
  }
};

TEST_F(ForegroundFixture, NothingConfiguredRunsNothing) {
  auto r = blocking(HookType::PreSwitch);
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_FALSE(*r);
  EXPECT_EQ(err, "");
  std::vector<HookGroup> groups;
  ASSERT_TRUE(plan_hooks_of_type(groups, ctx(), HookType::PostCommit, {}, std::nullopt));
  EXPECT_TRUE(groups.empty());
}

TEST_F(ForegroundFixture, UserStepsThenBlocksThenProjectInOrder) {
  // The sleep makes c likely to write before b, and since the two run at the same time the test
  // leaves their order open. Only the a before the group and the p after it are fixed.
  set_user("pre-start = [{ a = \"echo a >> order.txt\" }, { b = \"sleep 0.1; echo b >> order.txt\", c = \"echo c >> order.txt\" }]\n");
  set_project("pre-start = \"echo p >> order.txt\"\n");
  auto r = blocking(HookType::PreStart);
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_TRUE(*r);
  std::string order = read_file(dir / "order.txt").value_or("");
  EXPECT_EQ(order.substr(0, 2), "a\n");
  EXPECT_EQ(order.substr(order.size() - 2), "p\n");
  // Four commands each append one letter and a newline, so 4 times 2 gives 8 bytes: nothing ran
  // twice and nothing was left out.
  EXPECT_EQ(order.size(), 8u);
  // The worktree is the current directory here, so no path is announced.
  fs::current_path(dir);
  r = blocking(HookType::PreStart);
  ASSERT_TRUE(r);
  EXPECT_NE(err.find("Running pre-start user:a"), std::string::npos) << err;
  EXPECT_EQ(err.find(" @ "), std::string::npos) << err;
  // From the sandbox root the hooks run in a directory other than the current one, so the
  // announcement now has to name it after " @ ".
  fs::current_path(sb.root());
  r = blocking(HookType::PreStart);
  EXPECT_NE(err.find("Running pre-start user:a @ "), std::string::npos) << err;
}

TEST_F(ForegroundFixture, FailingUserCommandKeepsProjectCommandsFromRunning) {
  // A bare string configures an unnamed command, which is why the error below speaks of "pre-start
  // user hook" and not of a name after a colon.
  set_user("pre-start = \"exit 1\"\n");
  set_project("pre-start = \"touch created\"\n");
  auto r = blocking(HookType::PreStart);
  ASSERT_FALSE(r);
  ASSERT_NE(r.error().find<app_error::HookErrorWithHint>(), nullptr) << r.error().full_message();
  EXPECT_NE(r.error().full_message().find("pre-start user hook"), std::string::npos) << r.error().full_message();
  EXPECT_EQ(errors::exit_code_for(r.error()), 1);
  EXPECT_FALSE(fs::exists(dir / "created"));
}

TEST_F(ForegroundFixture, SyntaxErrorInAProjectTemplateFailsBeforeUserCommandsRun) {
  set_user("pre-switch = \"touch ran\"\n");
  // The braces are left unclosed. The user command is valid and comes first, so the missing file
  // "ran" shows that the templates of both sources are checked before any command starts.
  set_project("pre-switch = \"echo {{ branch \"\n");
  auto r = blocking(HookType::PreSwitch);
  ASSERT_FALSE(r);
  // The hint wrapper belongs to commands that ran and failed; a template that does not parse comes
  // back without it.
  EXPECT_EQ(r.error().find<app_error::HookErrorWithHint>(), nullptr);
  EXPECT_FALSE(fs::exists(dir / "ran"));
}

TEST_F(ForegroundFixture, NameFiltersSelectBySourceAndName) {
  // One command is itself named "user", to separate the name filter "user" from the source filter
  // "user:". The unnamed entries and the concurrent pair cover commands without a name and
  // selection inside a group.
  set_user("pre-start = [{ build = \"b\" }, { test = \"t\" }, \"unnamed\", { user = \"u\" }, { server = \"s\", watch = \"w\" }]\n");
  set_project("pre-start = [{ build = \"pb\" }, \"punnamed\"]\n");
  struct Case {
    std::vector<std::string> filters;
    std::vector<std::string> selected;
  };
  // No filter selects everything. A word without a colon matches names in both sources, "user:"
  // takes a whole source, and "project:build" needs both to match. "server" takes one member out
  // of its group, so watch disappears from the step. Several filters add up, and unnamed commands
  // are reached only through their source or with no filter.
  for (const Case& c : {
           Case{{}, {"user:build", "user:test", "user:-", "user:user", "user:server&watch", "project:build", "project:-"}},
           Case{{"build"}, {"user:build", "project:build"}},
           Case{{"user:"}, {"user:build", "user:test", "user:-", "user:user", "user:server&watch"}},
           Case{{"project:build"}, {"project:build"}},
           Case{{"user"}, {"user:user"}},
           Case{{"server"}, {"user:server"}},
           Case{{"test", "project:"}, {"user:test", "project:build", "project:-"}},
       }) {
    auto r = select(c.filters);
    ASSERT_TRUE(r) << r.error().full_message();
    EXPECT_EQ(names_of(*r), c.selected) << ::testing::PrintToString(c.filters);
  }
}

TEST_F(ForegroundFixture, FiltersThatSelectNothingSayWhy) {
  set_user("pre-start = [{ lint = \"l\" }, \"unnamed\"]\n");
  auto missing = select({"nope"});
  ASSERT_FALSE(missing);
  const auto* e = missing.error().find<git::GitError>();
  ASSERT_NE(e, nullptr) << missing.error().full_message();
  EXPECT_NE(missing.error().message().find("No command named"), std::string::npos) << missing.error().message();
  // The error lists the names that do exist, so a mistyped filter can be corrected from the
  // message alone.
  EXPECT_NE(missing.error().message().find("user:lint"), std::string::npos) << missing.error().message();

  // Here the source itself is empty, which gives a different message from an unknown name; the
  // report then points to the user hooks that are configured.
  auto project = select({"project:"});
  ASSERT_FALSE(project);
  EXPECT_EQ(project.error().message(), "No project pre-start hooks configured");
  std::string report = git::error::first_in_chain(project.error()).value_or("");
  EXPECT_NE(report.find("qv hook pre-start user:"), std::string::npos) << report;
}

TEST_F(ForegroundFixture, CollectionKeepsOneEntryPerWorktreeAndTypeUserFirst) {
  set_user("post-switch = \"u\"\npost-start = \"us\"\n");
  set_project("post-switch = \"p\"\n");
  auto c = ctx();
  auto collected = CollectedHooks::for_repository(c.repo, user);
  ASSERT_TRUE(collected) << collected.error().full_message();
  collect_hook_commands(*collected, dir, {HookType::PostSwitch});
  // Appending an empty component adds a trailing slash, so this is the same worktree spelled
  // differently. The post-switch entry must grow instead of appearing twice, and pre-remove, which
  // has no commands, must add no entry.
  collect_hook_commands(*collected, dir / "", {HookType::PostSwitch, HookType::PostStart, HookType::PreRemove});
  ASSERT_EQ(collected->entries.size(), 2u);
  const auto& sw = collected->entries[0];
  EXPECT_EQ(sw.hook_type, HookType::PostSwitch);
  // Two calls each add one user and one project command, giving 4. The user command of the second
  // call is placed before the project command of the first, so the order is user, user, project,
  // project.
  ASSERT_EQ(sw.commands.size(), 4u);
  EXPECT_EQ(sw.commands[0].first, HookSource::User);
  EXPECT_EQ(sw.commands[1].first, HookSource::User);
  EXPECT_EQ(sw.commands[2].first, HookSource::Project);
  EXPECT_EQ(collected->entries[1].hook_type, HookType::PostStart);
}

TEST_F(ForegroundFixture, PlanningCutsOneGroupPerSource) {
  // The two user steps stay together in one group and the project step gets its own, so the cut
  // follows the source and not the number of steps.
  set_user("post-commit = [\"a\", \"b\"]\n");
  set_project("post-commit = \"c\"\n");
  std::vector<HookGroup> groups;
  ASSERT_TRUE(plan_hooks_of_type(groups, ctx(), HookType::PostCommit, {}, std::nullopt));
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].steps.size(), 2u);
  EXPECT_EQ(groups[0].steps[0].second, HookSource::User);
  EXPECT_EQ(groups[1].steps.size(), 1u);
  EXPECT_EQ(groups[1].steps[0].second, HookSource::Project);
  EXPECT_EQ(groups[1].branch, std::optional<std::string>("main"));
}

TEST(ForegroundPaths, ComponentComparison) {
  EXPECT_TRUE(same_worktree_path("/w/a", "/w/a/"));
  EXPECT_TRUE(same_worktree_path("/w//a", "/w/a"));
  // Comparison goes by whole components: "/w/ab" begins with the text "/w/a" but names another
  // directory.
  EXPECT_FALSE(same_worktree_path("/w/a", "/w/ab"));
}

}  // namespace
}  // namespace qv::hooks
