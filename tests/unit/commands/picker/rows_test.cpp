// The picker's shared row state: the row list's take-out and restore, the index's moves, and
// the chained poll that waits for the finder to match its rows again.

#include <gtest/gtest.h>

#include "commands/picker/actions.hpp"
#include "commands/picker/rows.hpp"
#include "support/row_index.hpp"

namespace qv::commands::picker {
namespace {

class Row final : public finder::Item {
 public:
  explicit Row(std::string output) : output_(std::move(output)) {}
  std::string text() const override { return output_; }

 private:
  std::string output_;
};

std::vector<std::string> outputs(const RowList& list) {
  std::vector<std::string> out;
  for (const auto& r : list.snapshot()) out.push_back(r->output());
  return out;
}

TEST(PickerRowList, TakesOutEveryCopyAndRestoresAtTheOldPlaceOnce) {
  RowList list;
  list.append({std::make_shared<Row>("header"), std::make_shared<Row>("a"), std::make_shared<Row>("b"),
                std::make_shared<Row>("a"), std::make_shared<Row>("c")});
  auto taken = list.take_out("a");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->first, 1u);  // the first copy's position
  EXPECT_EQ(outputs(list), (std::vector<std::string>{"header", "b", "c"}));
  EXPECT_FALSE(list.take_out("missing"));
  EXPECT_TRUE(list.restore(taken->first, taken->second));
  EXPECT_EQ(outputs(list), (std::vector<std::string>{"header", "a", "b", "c"}));
  EXPECT_FALSE(list.restore(taken->first, taken->second)) << "a row with that output is there again";
  // Restored at the end when the list has become shorter than the old position.
  auto c = list.take_out("c");
  list.remove("b");
  list.remove("a");
  EXPECT_TRUE(list.restore(7, c->second));
  EXPECT_EQ(outputs(list), (std::vector<std::string>{"header", "c"}));
}

finder::ItemPtr request_row(uint64_t number, uint64_t generation) {
  PickerItemFields f;
  f.output_key = "pr:" + std::to_string(number);
  f.kind = RowKind::PullRequest;
  f.generation = generation;
  return std::make_shared<PickerItem>(std::move(f));
}

// Pull-request rows that came before the list's rows (a late skeleton) stay in the row list
// and the index when the list's rows replace the earlier run's; an earlier run's do not.
TEST(PickerRowList, TheListsRowsKeepTheRequestRowsOfTheirRunThatCameFirst) {
  RowList list;
  list.append({std::make_shared<Row>("header"), std::make_shared<Row>("old"), request_row(1, 0)});
  list.append({request_row(2, 1), request_row(3, 1)});
  list.replace_list({std::make_shared<Row>("header"), std::make_shared<Row>("main")}, 1);
  EXPECT_EQ(outputs(list), (std::vector<std::string>{"header", "main", "pr:2", "pr:3"}));
  EXPECT_EQ(list.request_outputs(1), (std::unordered_set<std::string>{"pr:2", "pr:3"}));
  EXPECT_TRUE(list.request_outputs(0).empty());

  RowIndex index;
  for (auto& [key, link] : RowIndex::Map{{"old", RowLink{.branch = "old"}}, {"pr:1", RowLink{.url = "u1"}},
                                          {"pr:2", RowLink{.url = "u2"}}, {"pr:3", RowLink{.url = "u3"}}})
    index.insert(key, link);
  index.replace_keeping({{"main", RowLink{.branch = "main"}}, {"pr:3", RowLink{.url = "listed"}}},
                        [&] { return list.request_outputs(1); });
  EXPECT_FALSE(qvtest::find_link(index, "old"));
  EXPECT_FALSE(qvtest::find_link(index, "pr:1")) << "an earlier run's request row";
  ASSERT_TRUE(qvtest::find_link(index, "pr:2"));
  EXPECT_EQ(qvtest::find_link(index, "pr:2")->url, "u2");
  EXPECT_EQ(qvtest::find_link(index, "pr:3")->url, "listed") << "the new entries win";
  EXPECT_EQ(qvtest::find_link(index, "main")->branch, "main");
}

TEST(PickerRowIndex, MovesAnEntryToANewKeyReplacingWhatWasThere) {
  RowIndex index;
  index.insert("worktree-path:/w/x", RowLink{.branch = "x"});
  index.insert("x", RowLink{.branch = "old"});
  index.rename("worktree-path:/w/x", "x");
  EXPECT_FALSE(qvtest::find_link(index, "worktree-path:/w/x"));
  ASSERT_TRUE(qvtest::find_link(index, "x"));
  EXPECT_EQ(qvtest::find_link(index, "x")->branch, "x");
  index.rename("nothing", "x");  // no entry to move: the target stays
  EXPECT_EQ(qvtest::find_link(index, "x")->branch, "x");
}

// Runs the wait on a sequence of finder states: the poll number that ran the preview, or 0.
size_t preview_after(const std::vector<bool>& settled) {
  finder::CustomAction action = wait_until_matched();
  for (size_t i = 0; i < settled.size(); ++i) {
    auto events = action(finder::ActionContext{nullptr, "", settled[i]});
    EXPECT_EQ(events.size(), 1u);
    if (events[0].kind == finder::Event::Kind::RunPreview) return i + 1;
    EXPECT_EQ(events[0].kind, finder::Event::Kind::Custom);
    action = *events[0].custom;
  }
  return 0;
}

TEST(PickerWaitUntilMatched, RunsThePreviewAfterThreeSettledPollsOrAThousandPolls) {
  EXPECT_EQ(preview_after({true, true, true}), 3u);
  EXPECT_EQ(preview_after({true, true, false, true, true, true}), 6u) << "a poll that is not settled starts again";
  EXPECT_EQ(preview_after(std::vector<bool>(1001, false)), 1001u);
  EXPECT_EQ(preview_after(std::vector<bool>(1000, false)), 0u);
}

}  // namespace
}  // namespace qv::commands::picker
