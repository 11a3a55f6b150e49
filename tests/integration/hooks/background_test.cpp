// Background hooks before any child starts: the descriptions of groups in announcements,
// alias step names, and groups whose worktree the operation removed.

#include "hooks/background.hpp"

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

namespace qv::hooks {
namespace {

namespace fs = std::filesystem;
using qvtest::Sandbox;

PreparedCommand named(std::optional<std::string> name) {
  PreparedCommand c;
  c.name = std::move(name);
  c.template_ = "true";
  return c;
}
PipelineStep single(std::optional<std::string> name) { return PipelineStep{PipelineStep::Single{named(std::move(name))}}; }
PipelineStep group(std::vector<std::string> names) {
  PipelineStep::Concurrent g;
  for (auto& n : names) g.commands.push_back(named(std::move(n)));
  return PipelineStep{std::move(g)};
}
HookSelection of(std::vector<PipelineStep> steps, HookSource source = HookSource::User) {
  HookSelection out;
  for (auto& s : steps) out.emplace_back(std::move(s), source);
  return out;
}

std::string bold(const std::string& s) { return "\x1b[1m" + s + "\x1b[22m"; }

TEST(HookAnnouncement, DescribesNamedAndUnnamedCommands) {
  struct Case {
    HookSelection steps;
    std::string text;
  };
  std::vector<Case> cases;
  cases.push_back({of({single(std::nullopt)}), "user"});
  cases.push_back({of({single(std::nullopt), single(std::nullopt), single(std::nullopt)}), "user ×3"});
  cases.push_back({of({single("install"), group({"build", "server"})}, HookSource::Project),
                   bold("install") + ", " + bold("build") + " & " + bold("server") + " (project)"});
  cases.push_back({of({single(std::nullopt), single("a"), single(std::nullopt), single(std::nullopt)}),
                   "…, " + bold("a") + ", …×2 (user)"});
  for (const auto& c : cases) EXPECT_EQ(announce_hooks(c.steps), c.text);

  EXPECT_EQ(format_step_names({{"lint"}, {std::nullopt}, {"build", "test"}}),
            bold("lint") + ", " + bold("build") + " & " + bold("test"));
}

TEST(HookAnnouncement, NamesFromConfigurationAreEscaped) {
  EXPECT_EQ(announce_hooks(of({single("a\x1b]0;x\x07")})).find('\x07'), std::string::npos);
}

struct BackgroundFixture : ::testing::Test {
  Sandbox sb;
  fs::path dir;
  void SetUp() override {
    dir = sb.make_repo("widget");
    sb.enter();
  }
  HookGroup group_at(const fs::path& path) {
    return HookGroup{path, of({single("cleanup")}), "feature", std::nullopt, HookType::PostRemove};
  }
};

TEST_F(BackgroundFixture, NoGroupsPrintNothing) {
  auto repo = git::Repository::at(dir).value();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(spawn_hook_pipeline(repo, {}, {}, false));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(BackgroundFixture, GroupsOfRemovedWorktreesAreSkippedWithOneHint) {
  auto repo = git::Repository::at(dir).value();
  fs::path gone = sb.root() / "widget.feature";
  ::testing::internal::CaptureStderr();
  auto r = spawn_hook_pipeline(repo, {group_at(gone), group_at(gone / "")}, {gone}, false);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r) << r.error().full_message();
  EXPECT_NE(err.find("Skipped post-remove: cleanup (user) — worktree removed @ "), std::string::npos) << err;
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = err.find(what); at != std::string::npos; at = err.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Skipped"), 2u) << err;
  EXPECT_EQ(count("use pre-remove"), 1u) << err;
  EXPECT_EQ(err.find("Running"), std::string::npos) << err;
}

TEST_F(BackgroundFixture, PendingHooksStartWhatIsLeftWhenDestroyed) {
  fs::path gone = sb.root() / "widget.feature";
  ::testing::internal::CaptureStderr();
  {
    PendingHooks pending(git::Repository::at(dir).value());
    pending.groups().push_back(group_at(gone));
    pending.removed_worktrees().push_back(gone);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  // Started once, by the record's destruction.
  EXPECT_EQ(err.find("Skipped"), err.rfind("Skipped")) << err;
  EXPECT_NE(err.find("Skipped"), std::string::npos) << err;

  // An explicit start empties the record; its destruction then does nothing.
  ::testing::internal::CaptureStderr();
  {
    PendingHooks pending(git::Repository::at(dir).value());
    pending.groups().push_back(group_at(gone));
    pending.removed_worktrees().push_back(gone);
    EXPECT_TRUE(pending.start());
    EXPECT_TRUE(pending.empty());
  }
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("Skipped"), err.rfind("Skipped")) << err;
}

}  // namespace
}  // namespace qv::hooks
