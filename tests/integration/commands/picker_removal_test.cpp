// alt-x's removal on real repositories, without a terminal: the rows the list collection
// feeds the picker, what each kind of row turns into (taken out, turned into its branch's row,
// left alone) and what the removal threads leave on disk, in git and in the warnings list.

#include <gtest/gtest.h>

#include <filesystem>

#include "commands/listing/collect/collect.hpp"
#include "commands/picker/context.hpp"
#include "commands/picker/progressive_handler.hpp"
#include "commands/picker/removal.hpp"
#include "git/repository/repository.hpp"
#include "styling/ansi.hpp"
#include "support/sandbox.hpp"
#include "support/row_index.hpp"
#include "utils/text.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv::commands::picker;
using qv::git::Repository;

class PickerRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    repo = fs::canonical(sb.make_repo("repo"));
    merged = repo.parent_path() / "repo.merged";
    ahead = repo.parent_path() / "repo.ahead";
    dirty = repo.parent_path() / "repo.dirty";
    sb.git({"worktree", "add", "-q", "-b", "merged", merged.string()}, repo);
    sb.git({"worktree", "add", "-q", "-b", "ahead", ahead.string()}, repo);
    sb.commit_file(ahead, "ahead.txt", "own work\n", "Ahead's own commit");
    sb.git({"worktree", "add", "-q", "-b", "dirty", dirty.string()}, repo);
    qvtest::write_file(dirty / "README.md", "changed\n");
    sb.git({"branch", "done"}, repo);
    sb.git({"branch", "unmerged", "ahead"}, repo);
    fs::current_path(repo);
  }

  // A picker's shared state after one collection run fed its rows, index and layout; `at` is
  // the current worktree.
  std::shared_ptr<PickerContext> collected(const fs::path& at) {
    auto opened = Repository::at(at);
    EXPECT_TRUE(opened) << opened.error().full_message();
    auto context = std::make_shared<PickerContext>(*opened);
    qv::finder::ItemChannel rows;
    auto handler = std::make_shared<ProgressiveHandler>(context, rows.sender());
    qv::commands::listing::collect::CollectOptions options{.branches = true, .full = false, .observer = handler, .row_width = std::nullopt};
    auto run = qv::commands::listing::collect::collect(*opened, options, qv::commands::listing::collect::RenderMode::None);
    EXPECT_TRUE(run) << run.error().full_message();
    return context;
  }

  static std::vector<std::string> outputs(const PickerContext& context) {
    std::vector<std::string> out;
    for (const auto& row : context.rows->snapshot()) out.push_back(row->output());
    return out;
  }
  static std::string warnings(PickerContext& context) {
    std::string out;
    for (const auto& w : context.take_warnings()) out += qv::styling::ansi::strip(w) + "\n";
    return out;
  }
  bool has_branch(const std::string& branch) {
    return sb.run({"git", "rev-parse", "--verify", "-q", "refs/heads/" + branch}, repo).exit_code == 0;
  }
  static bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  }

  qvtest::Sandbox sb;
  fs::path repo, merged, ahead, dirty;
};

TEST_F(PickerRemoval, TheRowFeedIndexesEveryRowAndLinksOnlyLinkedWorktreesForRemoval) {
  auto context = collected(repo);
  auto rows = outputs(*context);
  ASSERT_EQ(rows.size(), 7u);  // the header and six rows
  EXPECT_EQ(rows[0], "");
  for (const auto& [key, branch, handle] :
       std::vector<std::tuple<std::string, std::string, bool>>{{"worktree-path:" + repo.string(), "main", false},
                                                               {"worktree-path:" + ahead.string(), "ahead", true},
                                                               {"done", "done", false}}) {
    auto link = qvtest::find_link(*context->index, key);
    ASSERT_TRUE(link) << key;
    EXPECT_EQ(link->branch, branch);
    EXPECT_EQ(link->removal.has_value(), handle) << key;
    EXPECT_FALSE(link->url) << "a list row, not a pull request's";
    EXPECT_TRUE(!link->pr_state || link->pr_state->get().kind != qv::commands::picker::PrState::Kind::Record)
        << "no pull request is known";
  }
  std::lock_guard lock(context->layout->mutex);
  EXPECT_TRUE(context->layout->layout.has_value());
}

TEST_F(PickerRemoval, RowsThatCannotGoStayAndSayWhyAfterThePicker) {
  auto context = collected(merged);
  struct Case {
    std::string output;
    std::string warning;  // in the warnings list, styling removed; empty for none
  };
  const Case cases[] = {
      {"worktree-path:" + merged.string(),
       "○ Can't remove the current worktree from the picker\n↳ Switch to another worktree first\n"},
      {"worktree-path:" + repo.string(), "✗ The main worktree cannot be removed"},
      {"unmerged", "unmerged"},  // kept: not integrated, and the picker never forces
      {"worktree-path:" + dirty.string(), "has uncommitted changes"},
      {"no-such-branch", "no-such-branch"},
      {"  ", ""},
      {"worktree-path:", ""},
  };
  size_t before = outputs(*context).size();
  for (const auto& c : cases) {
    EXPECT_EQ(remove_selected(context, c.output), RemovalOutcome::Unchanged) << c.output;
    std::string said = warnings(*context);
    if (c.warning.empty()) EXPECT_EQ(said, "") << c.output;
    else EXPECT_NE(said.find(c.warning), std::string::npos) << c.output << "\n" << said;
  }
  // Pressed again: the refusal is listed once.
  remove_selected(context, "worktree-path:" + merged.string());
  remove_selected(context, "worktree-path:" + merged.string());
  EXPECT_EQ(context->take_warnings().size(), 2u);
  context->wait_for_removals();
  EXPECT_EQ(outputs(*context).size(), before);
  EXPECT_TRUE(fs::exists(dirty / "README.md"));
  EXPECT_TRUE(fs::exists(merged));
  EXPECT_TRUE(has_branch("unmerged"));
  EXPECT_TRUE(remove_selected(context, "unmerged") == RemovalOutcome::Unchanged);
  EXPECT_NE(warnings(*context).find("qv remove -D unmerged"), std::string::npos) << "the force hint";
}

TEST_F(PickerRemoval, IntegratedRowsAreTakenOutAndRemovedInTheBackground) {
  auto context = collected(repo);
  std::string merged_key = "worktree-path:" + merged.string();
  EXPECT_EQ(remove_selected(context, merged_key), RemovalOutcome::TakenOut);
  EXPECT_EQ(remove_selected(context, "done"), RemovalOutcome::TakenOut);
  auto rows = outputs(*context);  // gone from the list at once
  EXPECT_FALSE(contains(rows, merged_key));
  EXPECT_FALSE(contains(rows, "done"));
  context->wait_for_removals();
  EXPECT_FALSE(fs::exists(merged));
  EXPECT_FALSE(has_branch("done"));
  EXPECT_TRUE(qvtest::eventually([&] { return !has_branch("merged"); })) << "deleted once its worktree went";
  EXPECT_EQ(warnings(*context), "");
  rows = outputs(*context);  // and they did not come back
  EXPECT_FALSE(contains(rows, merged_key));
  EXPECT_FALSE(contains(rows, "done"));
}

TEST_F(PickerRemoval, AWorktreeWhoseBranchStaysTurnsIntoTheBranchsRow) {
  auto context = collected(repo);
  std::string key = "worktree-path:" + ahead.string();
  auto link = qvtest::find_link(*context->index, key);
  ASSERT_TRUE(link && link->removal);
  EXPECT_EQ(remove_selected(context, key), RemovalOutcome::Morphed);
  // At once: the row answers to its branch name and is drawn as a branch row.
  auto rows = outputs(*context);
  EXPECT_TRUE(contains(rows, "ahead"));
  EXPECT_FALSE(contains(rows, key));
  EXPECT_FALSE(qvtest::find_link(*context->index, key));
  ASSERT_TRUE(qvtest::find_link(*context->index, "ahead"));
  // With what collection found for the worktree's row: its own commit ahead, its age.
  std::string line = qv::styling::ansi::strip(link->removal->display->get());
  EXPECT_EQ(line.rfind("· ahead", 0), 0u) << line;
  EXPECT_NE(line.find("↑1"), std::string::npos) << line;
  EXPECT_NE(line.find("now"), std::string::npos) << line;
  EXPECT_EQ(link->removal->tab_state->get().bytes[0], 0) << "a branch row has no worktree changes";
  context->wait_for_removals();
  EXPECT_FALSE(fs::exists(ahead));
  EXPECT_TRUE(has_branch("ahead"));
  EXPECT_TRUE(contains(outputs(*context), "ahead"));
  EXPECT_EQ(warnings(*context), "");
}

TEST_F(PickerRemoval, AWorktreeThatCannotBeRemovedGetsItsRowBack) {
  auto context = collected(repo);
  std::string key = "worktree-path:" + ahead.string();
  auto link = qvtest::find_link(*context->index, key);
  ASSERT_TRUE(link && link->removal);
  std::string before = link->removal->display->get();
  // A pre-remove hook of the user's (always allowed) fails: nothing is removed.
  qvtest::write_file(sb.user_config_path(), "[pre-remove]\nrefuse = \"exit 1\"\n");
  EXPECT_EQ(remove_selected(context, key), RemovalOutcome::Morphed);
  context->wait_for_removals();
  EXPECT_TRUE(fs::exists(ahead));
  EXPECT_EQ(link->removal->display->get(), before);
  EXPECT_EQ(link->removal->removal->load(), 0u);
  EXPECT_TRUE(qvtest::find_link(*context->index, key)) << "found by its worktree again";
  EXPECT_TRUE(contains(outputs(*context), key));
  EXPECT_EQ(warnings(*context), "▲ Kept ahead worktree — could not remove it\n");
}

TEST_F(PickerRemoval, WhatTheHooksOfARemovalPrintNeverReachesTheTerminal) {
  // The finder owns the terminal while removals run: a hook's output, streamed or relayed,
  // stays off stdout and stderr; how the removal went shows in the row and the warnings.
  struct Case {
    std::string name;
    std::string hooks;  // the user's pre-remove entry
    bool removed;
    std::string warning;
  };
  const Case cases[] = {
      {"streamed", "pre-remove = \"echo LEAK-out; echo LEAK-err >&2; read -r line; echo \\\"LEAK-$line\\\"\"\n", true, ""},
      {"concurrent", "[pre-remove]\nfirst = \"echo LEAK-first\"\nsecond = \"echo LEAK-second >&2\"\n", true, ""},
      {"failing", "pre-remove = \"echo LEAK-failing >&2; exit 3\"\n", false,
       "▲ Kept failing worktree — could not remove it\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = repo.parent_path() / ("repo." + c.name);
    sb.git({"worktree", "add", "-q", "-b", c.name, dir.string()}, repo);
    auto context = collected(repo);
    qvtest::write_file(sb.user_config_path(), c.hooks);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(remove_selected(context, "worktree-path:" + dir.string()), RemovalOutcome::TakenOut);
    context->wait_for_removals();
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find("LEAK"), std::string::npos) << out;
    EXPECT_EQ(err.find("LEAK"), std::string::npos) << err;
    EXPECT_EQ(fs::exists(dir), !c.removed);
    EXPECT_EQ(contains(outputs(*context), "worktree-path:" + dir.string()), !c.removed);
    EXPECT_EQ(warnings(*context), c.warning);
  }
}

}  // namespace
