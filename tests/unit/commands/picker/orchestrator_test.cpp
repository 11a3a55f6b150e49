// The preview orchestrator with its computation replaced: demands keep only the latest, a new
// generation refuses what earlier jobs bring, precompute schedules what the first rows need,
// and a stored text redraws only when it is the one on screen.

#include <gtest/gtest.h>

#include <condition_variable>

#include "commands/listing/model/item.hpp"
#include "commands/picker/preview_orchestrator.hpp"
#include "commands/picker/preview_tabs.hpp"
#include "git/branch_ref.hpp"
#include "support/sandbox.hpp"

namespace qv::commands::picker {
namespace {

using listing::model::ListItem;

// Makes a row for a local branch that has no worktree; its key text comes out as "ref:" plus the
// name. The head is forty characters, as long as a SHA-1 id, and names no real commit, which is
// enough because compute is replaced here.
RowItem branch_row(const std::string& name) {
  return std::make_shared<const ListItem>(ListItem::local_branch(name, std::string(40, 'a')));
}

RowItem worktree_row(const std::string& path) {
  // The fields are filled by position, so a field inserted or moved in WorktreeInfo can change
  // what these values mean while the line still compiles.
  git::WorktreeInfo info{path, std::string(40, 'b'), "wt", false, false, std::nullopt, std::nullopt};
  return std::make_shared<const ListItem>(git::BranchRef::from_worktree(info), listing::model::WorktreeData{});
}

// What the jobs computed, and a gate that holds the computation until opened.
struct Recorder {
  // Guards the fields below it. Tests run on the main thread while demands are computed on the
  // orchestrator's own thread, so both sides must hold it to read or write them.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> computed;  // "<row key> <tab>"
  bool gate_open = true;
  // Raised before the wait at the gate, so a test can tell that a computation has started though
  // it has not finished.
  int entered = 0;
  std::vector<std::function<void()>> queued;
  int redraws = 0;

  // Builds the replacement work. The lambdas capture this recorder by pointer, so it must outlive
  // the orchestrator that uses them; queue_jobs is captured by value because they run after this
  // call has returned.
  PreviewWork work(bool queue_jobs) {
    PreviewWork w;
    w.compute = [this](const git::Repository&, const ListItem& item, uint8_t tab, size_t, size_t, bool) {
      std::unique_lock lock(mutex);
      ++entered;
      // Waiting gives the mutex up, which lets the test read entered and open the gate while the
      // computation is held here.
      cv.wait(lock, [&] { return gate_open; });
      // to_string promotes the uint8_t to int, so tab 1 is recorded as the digit "1" and not as a
      // control character.
      computed.push_back(row_key(item).text() + " " + std::to_string(tab));
      return TabText{"text of " + row_key(item).text() + " " + std::to_string(tab), false};
    };
    w.summary = [](const git::Repository&, const ListItem&, const std::string& command) { return "summary by " + command; };
    w.spawn = [this, queue_jobs](std::function<void()> job) {
      // An inline job runs before the mutex is taken: it may reach compute, which locks the same
      // non-recursive mutex.
      if (!queue_jobs) return job();
      std::lock_guard lock(mutex);
      queued.push_back(std::move(job));
    };
    return w;
  }
  // Takes the whole queue under the lock and runs it after unlocking, since a job may lock the
  // mutex again in compute. A job queued meanwhile would wait for the next call.
  void run_queued() {
    std::vector<std::function<void()>> jobs;
    {
      std::lock_guard lock(mutex);
      jobs.swap(queued);
    }
    for (auto& j : jobs) j();
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return computed;
  }
};

class Orchestrator : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = git::Repository::at(sb.make_repo());
    // A fatal failure in SetUp keeps gtest from running the test body, so the tests can
    // dereference repo without checking it.
    ASSERT_TRUE(opened) << opened.error().full_message();
    repo.emplace(std::move(*opened));
    notifier = std::make_shared<PreviewNotifier>([this] {
      // The notifier locks the recorder's mutex, so a test must not cause a redraw while holding
      // it.
      std::lock_guard lock(recorder.mutex);
      ++recorder.redraws;
    });
  }
  int redraws() {
    std::lock_guard lock(recorder.mutex);
    return recorder.redraws;
  }

  qvtest::Sandbox sb;
  std::optional<git::Repository> repo;
  Recorder recorder;
  std::shared_ptr<PreviewNotifier> notifier;
};

TEST_F(Orchestrator, PrecomputeSchedulesTheFirstRowsTabsAndBranchDiffs) {
  PreviewOrchestrator o(*repo, notifier, recorder.work(true));
  // With no rows nothing is scheduled, even though a summary command is given.
  o.precompute_rows({}, 80, 20, std::string("agent"), 0);
  EXPECT_EQ(o.in_flight(), 0u);
  auto first = worktree_row("/tmp/one");
  o.precompute_rows({first}, 80, 20, std::nullopt, 0);
  // Tabs 1 to 5 of the worktree row; without a command there is no summary job.
  EXPECT_EQ(o.in_flight(), 5u);
  recorder.run_queued();
  // Scheduling does not look at the cache: the first row counts five jobs again, and they find
  // their text when they run. The second worktree row adds none.
  o.precompute_rows({first, worktree_row("/tmp/two"), branch_row("topic")}, 80, 20, std::string("agent"), 0);
  EXPECT_EQ(o.in_flight(), 5u + 1u + 1u) << "five tabs and the summary of the first row, the branch's diff";
  recorder.run_queued();  // the first row's tabs are cached already: not computed again
  EXPECT_EQ(o.in_flight(), 0u);
  // The summary is missing from this list because it goes through work.summary, which records
  // nothing.
  EXPECT_EQ(recorder.snapshot(),
            (std::vector<std::string>{"worktree:/tmp/one 1", "worktree:/tmp/one 2", "worktree:/tmp/one 3",
                                      "worktree:/tmp/one 4", "worktree:/tmp/one 5", "ref:topic 1"}));
  EXPECT_EQ(o.cached({row_key(*first), kSummaryTab}), "summary by agent");
  o.precompute_summaries({branch_row("x")}, std::nullopt, 0);
  EXPECT_EQ(o.in_flight(), 0u);
}

TEST_F(Orchestrator, ANewGenerationEmptiesTheCacheAndRefusesOlderResults) {
  PreviewOrchestrator o(*repo, notifier, recorder.work(true));
  auto row = branch_row("topic");
  // Queued under generation 0 and left waiting, so that it runs after the generation has moved on.
  o.precompute(row, kDiffTab, 80, 20, 0);
  ASSERT_TRUE(o.store({row_key(*row), kLogTab}, "log", 0));
  // Setting the same repository again is enough to raise the generation from 0 to 1 and empty the
  // cache.
  o.set_repository(*repo);
  EXPECT_EQ(o.generation(), 1u);
  EXPECT_EQ(o.entries_json(), nlohmann::ordered_json::array());
  recorder.run_queued();  // the job of generation 0 finds itself stale
  EXPECT_TRUE(recorder.snapshot().empty());
  EXPECT_FALSE(o.store({row_key(*row), kLogTab}, "late", 0));
  EXPECT_EQ(o.in_flight(), 0u);
  o.demand(row, kDiffTab, 80, 20, 0);  // a stale demand is dropped
  EXPECT_TRUE(o.store({row_key(*row), kLogTab}, "fresh", 1));
  EXPECT_EQ(o.cached({row_key(*row), kLogTab}), "fresh");
  EXPECT_TRUE(recorder.snapshot().empty());
}

TEST_F(Orchestrator, OnlyTheLatestPendingDemandIsServed) {
  PreviewOrchestrator o(*repo, notifier, recorder.work(false));
  {
    std::lock_guard lock(recorder.mutex);
    // Closed before the first demand; otherwise "busy" could finish early and "skipped" would be
    // served too.
    recorder.gate_open = false;
  }
  auto busy = branch_row("busy"), skipped = branch_row("skipped"), latest = branch_row("latest");
  o.demand(busy, kDiffTab, 80, 20, 0);
  // The next demands must wait until "busy" has been taken up. While still pending, it would be
  // replaced like "skipped" and would be missing from the record.
  ASSERT_TRUE(qvtest::eventually([&] {
    std::lock_guard lock(recorder.mutex);
    return recorder.entered == 1;  // the demand thread computes the first demand
  }));
  o.demand(skipped, kDiffTab, 80, 20, 0);
  o.demand(latest, kDiffTab, 80, 20, 0);  // replaces the pending one
  {
    std::lock_guard lock(recorder.mutex);
    recorder.gate_open = true;
  }
  recorder.cv.notify_all();
  ASSERT_TRUE(qvtest::eventually([&] { return o.cached({row_key(*latest), kDiffTab}).has_value(); }));
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"ref:busy 1", "ref:latest 1"}));
  EXPECT_FALSE(o.cached({row_key(*skipped), kDiffTab}));
  EXPECT_EQ(o.in_flight(), 0u) << "demands are not counted";
  // A demand already cached computes nothing more: the next one is served after it.
  o.demand(latest, kDiffTab, 80, 20, 0);
  auto after = branch_row("after");
  ASSERT_TRUE(qvtest::eventually([&] {
    // Demanded again on each try, since a single demand could replace the pending one for
    // "latest". The repeats cost nothing: once the text is cached they compute nothing, so "after"
    // is recorded once.
    o.demand(after, kDiffTab, 80, 20, 0);
    return o.cached({row_key(*after), kDiffTab}).has_value();
  }));
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"ref:busy 1", "ref:latest 1",
                                                           "ref:after 1"}));
}

TEST_F(Orchestrator, AStoreRedrawsOnlyWhatIsOnScreen) {
  PreviewOrchestrator o(*repo, notifier, recorder.work(true));
  RowKey shown = row_key(*branch_row("shown")), other = row_key(*branch_row("other"));
  EXPECT_TRUE(o.store({shown, kDiffTab}, "x", 0));
  EXPECT_EQ(redraws(), 0) << "nothing is on screen yet";
  notifier->show(shown, kDiffTab);
  // This store and the next differ from what is on screen in one half each: first the row, then
  // the tab. Both must match for a redraw.
  EXPECT_TRUE(o.store({other, kDiffTab}, "x", 0));
  EXPECT_TRUE(o.store({shown, kLogTab}, "x", 0));
  EXPECT_EQ(redraws(), 0);
  EXPECT_TRUE(o.store({shown, kDiffTab}, "y", 0));
  EXPECT_EQ(redraws(), 1);
  notifier->notify_row_changed(shown, true, false);  // diff on screen: no pr or comments change shows
  EXPECT_EQ(redraws(), 1);
  notifier->show(shown, kCommentsTab);
  // The second argument marks a pr change and the third a comments change; the comments tab
  // redraws for the third alone.
  notifier->notify_row_changed(shown, true, false);
  EXPECT_EQ(redraws(), 1);
  notifier->notify_row_changed(shown, true, true);
  EXPECT_EQ(redraws(), 2);
  notifier->show(shown, kPrTab);
  // Another row's change adds nothing; the pr change of the shown row on the next line brings the
  // count from 2 to 3.
  notifier->notify_row_changed(other, true, true);
  notifier->notify_row_changed(shown, true, false);
  EXPECT_EQ(redraws(), 3);
}

TEST_F(Orchestrator, EntriesAreSortedByRowThenTab) {
  PreviewOrchestrator o(*repo, notifier, recorder.work(true));
  RowKey wt = row_key(*worktree_row("/tmp/a")), ref = row_key(*branch_row("b")), pr = pr_row_key(3, false);
  // Stored out of order, tab 4 before tab 1 and worktree before ref, so insertion order cannot
  // pass for sorting.
  ASSERT_TRUE(o.store({wt, kLogTab}, "w4", 0));
  ASSERT_TRUE(o.store({wt, kDiffTab}, "w1", 0));
  ASSERT_TRUE(o.store({ref, kDiffTab}, "r1é", 0));
  ASSERT_TRUE(o.store({pr, kCommentsTab}, "p8", 0));
  ASSERT_TRUE(o.store({pr_row_key(4, true), kPrTab}, "m7", 0));
  auto entries = o.entries_json();
  std::vector<std::string> order;
  for (const auto& e : entries) order.push_back(e["row_id"].get<std::string>() + "/" + std::to_string(e["mode"].get<int>()));
  EXPECT_EQ(order, (std::vector<std::string>{"mr:4/7", "pr:3/8", "ref:b/1", "worktree:/tmp/a/1",
                                             "worktree:/tmp/a/4"}));
  // The size counts UTF-8 bytes, not characters: "r1é" is 1 + 1 + 2 = 4. Comparing the dump also
  // fixes the order of the keys.
  EXPECT_EQ(entries[2].dump(), R"({"row_id":"ref:b","mode":1,"bytes":4,"content":"r1é"})");
}

}  // namespace
}  // namespace qv::commands::picker
