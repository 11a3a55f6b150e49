// The picker's collection runs on real repositories: threads that cannot start are reported
// by name, and alt-r either starts a new run or shows the rows the picker has once more.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "commands/picker/collectors.hpp"
#include "commands/picker/context.hpp"
#include "git/repository/repository.hpp"
#include "support/sandbox.hpp"
#include "utils/io_error.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv::commands::picker;
using qv::git::Repository;

class PickerCollectors : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = fs::canonical(sb.make_repo("repo"));
    linked = repo.parent_path() / "repo.linked";
    sb.git({"worktree", "add", "-q", "-b", "linked", linked.string()}, repo);
    fs::current_path(repo);
  }

  static std::shared_ptr<PickerContext> context_at(const fs::path& at) {
    auto opened = Repository::at(at);
    EXPECT_TRUE(opened) << opened.error().full_message();
    auto context = std::make_shared<PickerContext>(*opened);
    context->orchestrator = std::make_shared<PreviewOrchestrator>(
        *opened, std::make_shared<PreviewNotifier>(context->events), git_preview_work());
    context->include_branches = true;
    return context;
  }

  // Runs each thread's work at once on the calling thread, except the one named `failing`.
  static ThreadStarter inline_starter(std::string failing, std::vector<std::string>& started) {
    return [failing, &started](std::string name, std::function<void()> work) -> qv::Result<std::thread> {
      if (name == failing) return qv::utils::os_error(EAGAIN);
      started.push_back(name);
      work();
      return std::thread([] {});
    };
  }

  static std::vector<std::string> outputs(const qv::finder::Batch& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row->output());
    return out;
  }

  qvtest::Sandbox sb;
  fs::path repo, linked;
};

TEST_F(PickerCollectors, AThreadThatCannotStartIsReportedByItsName) {
  struct Case {
    bool prs;
    std::string failing;
    std::vector<std::string> started;
  };
  const Case cases[] = {{false, "picker-collect", {}}, {true, "picker-prs", {"picker-collect"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    auto context = context_at(repo);
    context->include_prs = c.prs;
    std::vector<std::string> started;
    qv::finder::ItemChannel rows;
    auto spawned = spawn_collectors(context, rows, false, inline_starter(c.failing, started));
    ASSERT_FALSE(spawned);
    EXPECT_EQ(spawned.error().full_message().rfind("Failed to spawn " + c.failing + " thread: ", 0), 0u)
        << spawned.error().full_message();
    EXPECT_NE(spawned.error().full_message().find("(os error " + std::to_string(EAGAIN) + ")"), std::string::npos);
    EXPECT_EQ(started, c.started);
  }
}

TEST_F(PickerCollectors, AltRStartsANewRunOrShowsTheRowsItHas) {
  auto context = context_at(linked);
  std::vector<std::string> started;
  {
    qv::finder::ItemChannel first;
    auto spawned = spawn_collectors(context, first, false, inline_starter("", started));
    ASSERT_TRUE(spawned);
    spawned->detach();
  }
  auto before = outputs(context->rows->snapshot());
  ASSERT_EQ(before.size(), 3u);  // the header and both worktrees
  uint64_t generation = context->orchestrator->generation();

  // A refresh sees a branch made since, in a run of its own.
  sb.git({"branch", "later"}, repo);
  auto fresh = refreshed_rows(context, inline_starter("", started));
  auto batch = fresh.receive();
  ASSERT_TRUE(batch);
  EXPECT_EQ(outputs(*batch).size(), 4u);
  EXPECT_EQ(context->orchestrator->generation(), generation + 1);

  // The repository cannot be opened any more: the same rows again, and the run stays the same.
  auto shown = outputs(context->rows->snapshot());
  fs::remove_all(linked);
  auto again = refreshed_rows(context, inline_starter("", started));
  auto same = again.receive();
  ASSERT_TRUE(same);
  EXPECT_EQ(outputs(*same), shown);
  EXPECT_FALSE(again.receive()) << "one batch, then the channel ends";
  EXPECT_EQ(context->orchestrator->generation(), generation + 1);
}

}  // namespace
