// A watched list collecting again only the rows a change touched, against real repositories:
// the table and the JSON document equal what a whole collection gives, only those rows'
// git commands run, and a change the rows share asks for a whole collection.

#include <gtest/gtest.h>

#include <functional>

#include "commands/list/watch/refresh.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using namespace qv::commands::list;
using namespace qv::commands::listing;

// The rows to collect again: worktrees, branches, the main worktree, the configuration.
collect::RowTargets rows_of(std::vector<fs::path> worktrees, std::vector<std::string> branches = {},
                            bool main_worktree = false, bool config = false) {
  collect::RowTargets targets;
  targets.worktrees = std::move(worktrees);
  targets.branches = std::move(branches);
  targets.main_worktree = main_worktree;
  targets.config = config;
  return targets;
}

// A main worktree and three linked ones, each on a branch of the same name with a commit of its
// own, so a row can be named by its path or by its branch.
class WatchRows : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    // Resolves symbolic links in the temporary directory's path. Git reports resolved paths, and
    // the targets built from root must name the same worktrees.
    root = fs::canonical(sb.make_repo());
    for (const char* name : {"alpha", "beta", "gamma"}) add_worktree(name);
    // Something for every status column: a staged, a modified and an untracked file.
    qvtest::write_file(wt("beta") / "staged.txt", "s\n");
    sb.git({"add", "staged.txt"}, wt("beta"));
    // add_worktree committed beta.txt, so this write is an unstaged change to a tracked file,
    // beside the staged one.
    qvtest::write_file(wt("beta") / "beta.txt", "changed\n");
    qvtest::write_file(wt("gamma") / "loose.txt", "u\n");
    // Opened last, once the worktrees and branches exist.
    repo = *qv::git::Repository::at(root);
  }

  // Beside the main worktree, not inside it, where the directories would show up as untracked
  // files.
  fs::path wt(const std::string& name) const { return root.parent_path() / ("repo." + name); }
  void add_worktree(const std::string& name) {
    sb.git({"worktree", "add", "-q", "-b", name, wt(name).string()}, root);
    sb.commit_file(wt(name), name + ".txt", name + "\n", "Work on " + name);
  }

  // The reference the refreshed rows are measured against: every call uses the same arguments,
  // width and remembered state. On failure the expectation is recorded and an empty listing
  // returned, so callers never dereference an error.
  watch::TableListing whole_table() {
    auto listing = watch::collect_table(*repo, args, kWidth, nullptr, remembered);
    EXPECT_TRUE(listing) << listing.error().full_message();
    return listing ? std::move(*listing) : watch::TableListing{};
  }

  // Compares the rendered text and also the items behind it, because the next refresh starts from
  // the listing and a stale item could hide behind equal text.
  static void expect_same_table(const watch::TableListing& rows, const watch::TableListing& whole, const char* what) {
    EXPECT_EQ(rows.header, whole.header) << what;
    EXPECT_EQ(rows.rows, whole.rows) << what;
    EXPECT_TRUE(rows.items == whole.items) << what;
  }

  // A fixed width keeps the layout independent of the terminal; both kinds of collection must
  // arrive at the same columns.
  static constexpr size_t kWidth = 150;
  // Declared before repo and therefore destroyed after it, as members go in reverse order.
  qvtest::Sandbox sb;
  fs::path root;
  std::optional<qv::git::Repository> repo;
  qv::cli::ListArgs args;
  watch::Remembered remembered;
};

// For each change, collects only the targeted rows and then the whole table, and expects no
// difference.
TEST_F(WatchRows, TheRowsAChangeTouchedEqualAWholeCollection) {
  struct Case {
    const char* what;
    std::function<void()> change;
    collect::RowTargets targets;
  };
  // The cases share one repository and run in order. "The changes committed" relies on what SetUp
  // left in beta: -a adds the modified beta.txt to the staged file.
  const std::vector<Case> cases{
      {"a commit in a linked worktree", [&] { sb.commit_file(wt("alpha"), "more.txt", "m\n", "More on alpha"); },
       rows_of({wt("alpha")}, {"alpha"})},
      {"a commit found by its branch", [&] { sb.commit_file(wt("gamma"), "g.txt", "g\n", "More on gamma"); },
       rows_of({}, {"gamma"})},
      {"a file staged", [&] {
         qvtest::write_file(wt("alpha") / "new.txt", "n\n");
         // Staging moves no branch, so the target is the worktree alone.
         sb.git({"add", "new.txt"}, wt("alpha"));
       }, rows_of({wt("alpha")})},
      {"the changes committed", [&] { sb.git({"commit", "-q", "-am", "Beta settled"}, wt("beta")); },
       rows_of({wt("beta")}, {"beta"})},
      {"a file staged in the main worktree", [&] {
         qvtest::write_file(root / "main.txt", "m\n");
         sb.git({"add", "main.txt"}, root);
       }, rows_of({}, {}, true)},
      {"a marker set", [&] {
         // Set by a separate process and announced only as a configuration change: the refresh
         // itself has to find that the marker belongs to gamma's row.
         auto set = sb.qv({"config", "state", "marker", "set", "🚧", "--branch", "gamma"}, root);
         EXPECT_EQ(set.exit_code, 0) << set.err;
       }, rows_of({}, {}, false, true)},
      {"two worktrees at once", [&] {
         // Two rows in one refresh, both found through their branches.
         sb.commit_file(wt("alpha"), "a2.txt", "a\n", "Alpha again");
         sb.commit_file(wt("beta"), "b2.txt", "b\n", "Beta again");
       }, rows_of({}, {"alpha", "beta"})},
  };
  auto last = whole_table();
  for (const auto& c : cases) {
    c.change();
    auto rows = watch::refresh_table_rows(*repo, last, c.targets);
    ASSERT_TRUE(rows) << c.what << ": " << rows.error().full_message();
    // The result has two layers: the outer one holds an error, the inner one is empty when the
    // rows alone are not enough and a whole collection is needed.
    ASSERT_TRUE(*rows) << c.what << ": a whole collection was asked for";
    // Taken after the refresh and before the next change, so both listings describe the same
    // state.
    auto whole = whole_table();
    expect_same_table(**rows, whole, c.what);
    // The next case starts from the refreshed listing, not from the whole one, so an error carried
    // along from refresh to refresh would surface.
    last = std::move(**rows);
  }
}

TEST_F(WatchRows, TheJsonDocumentOfTheRowsEqualsAWholeOne) {
  auto last = watch::collect_json(*repo, args, remembered);
  ASSERT_TRUE(last) << last.error().full_message();
  sb.commit_file(wt("beta"), "b.txt", "b\n", "Beta in JSON");
  auto rows = watch::refresh_json_rows(*repo, *last, rows_of({}, {"beta"}));
  ASSERT_TRUE(rows) << rows.error().full_message();
  ASSERT_TRUE(*rows);
  auto whole = watch::collect_json(*repo, args, remembered);
  ASSERT_TRUE(whole) << whole.error().full_message();
  // Rules out that the refresh handed back the old document.
  EXPECT_NE((*rows)->line, last->line);
  EXPECT_EQ((*rows)->line, whole->line);
  EXPECT_NE((*rows)->line.find("Beta in JSON"), std::string::npos);
}

TEST_F(WatchRows, AMarkerSetAfterTheStartShowsAndStaysThroughALaterCommit) {
  // As the program runs: opened on its start directory, whose configuration the start-up
  // read into the process.
  fs::current_path(root);
  // Has to follow the change of directory and precede the marker, so that the configuration held
  // by the process is already out of date when the marker is set.
  qv::git::prewarm();
  repo = *qv::git::Repository::at(".");
  auto last = whole_table();
  auto set = sb.qv({"config", "state", "marker", "set", "🚧", "--branch", "alpha"}, root);
  ASSERT_EQ(set.exit_code, 0) << set.err;
  auto marked = watch::refresh_table_rows(*repo, last, rows_of({}, {}, false, true));
  ASSERT_TRUE(marked && *marked);
  auto whole = whole_table();
  expect_same_table(**marked, whole, "the marker");
  // Equality alone would also hold if both tables lacked the marker, so it is looked for in the
  // text as well.
  bool shown = false;
  for (const auto& row : (*marked)->rows) shown |= row.find("🚧") != std::string::npos;
  EXPECT_TRUE(shown);

  sb.commit_file(wt("alpha"), "after.txt", "a\n", "After the marker");
  // Starts from the marked listing and reports no configuration change, yet the marker must not
  // fall back to what was read at the start.
  auto moved = watch::refresh_table_rows(*repo, **marked, rows_of({wt("alpha")}, {"alpha"}));
  ASSERT_TRUE(moved && *moved);
  expect_same_table(**moved, whole_table(), "a commit after the marker");
}

// Success with an empty inner value is expected here: asking for a whole collection is an answer,
// not an error.
TEST_F(WatchRows, AChangeTheRowsShareAsksForAWholeCollection) {
  struct Case {
    const char* what;
    std::function<void()> change;
    collect::RowTargets targets;
  };
  // The changes pile up in one repository while last stays as first collected, since no case
  // yields a listing to continue from.
  const std::vector<Case> cases{
      {"the default branch moved", [&] { sb.commit_file(root, "m.txt", "m\n", "Main moves"); },
       rows_of({}, {"main"}, true)},
      {"another branch checked out", [&] { sb.git({"checkout", "-q", "-b", "alpha-2"}, wt("alpha")); },
       rows_of({wt("alpha")})},
      {"a detached HEAD", [&] { sb.git({"checkout", "-q", "--detach"}, wt("gamma")); }, rows_of({wt("gamma")})},
      {"a branch without a row", [&] { sb.git({"branch", "-f", "spare", "alpha"}, root); }, rows_of({}, {"spare"})},
      {"a worktree without a row", [] {}, rows_of({"/nowhere/at/all"})},
      {"another configuration value", [&] { sb.git({"config", "list-test.unrelated", "1"}, root); }, rows_of({}, {}, false, true)},
      {"a marker of a branch without a row", [&] {
         // Unlike gamma's marker in the earlier test, this one belongs to a branch that has no row
         // to update.
         auto set = sb.qv({"config", "state", "marker", "set", "🚧", "--branch", "spare"}, root);
         EXPECT_EQ(set.exit_code, 0) << set.err;
       }, rows_of({}, {}, false, true)},
  };
  // Exists before the listing is taken, so the later cases move or mark a branch that was already
  // there.
  sb.git({"branch", "spare"}, root);
  auto last = whole_table();
  for (const auto& c : cases) {
    c.change();
    auto rows = watch::refresh_table_rows(*repo, last, c.targets);
    ASSERT_TRUE(rows) << c.what << ": " << rows.error().full_message();
    EXPECT_FALSE(*rows) << c.what;
  }
}

// Shows that the cost of a refresh does not grow with the number of worktrees, by counting git
// commands instead of measuring time.
TEST_F(WatchRows, OnlyTheTouchedRowsGitCommandsRun) {
  // The commands of one row's refresh, with as many other worktrees as there are.
  auto refresh_calls = [&](const std::string& message) {
    // Collected before the counter exists, so its commands are not counted.
    auto last = whole_table();
    qvtest::CountingGit git(sb);
    sb.commit_file(wt("alpha"), message + ".txt", "x\n", message);
    // Throws away the commands of the commit itself; the next take returns those of the refresh.
    git.take();
    auto rows = watch::refresh_table_rows(*repo, last, rows_of({wt("alpha")}, {"alpha"}));
    auto calls = git.take();
    EXPECT_TRUE(rows && *rows) << message;
    return calls;
  };
  auto few = refresh_calls("With three worktrees");
  for (const char* name : {"delta", "epsilon", "zeta", "eta"}) add_worktree(name);
  auto many = refresh_calls("With seven worktrees");
  // One command per other worktree would make the second run four longer, as four worktrees were
  // added in between.
  EXPECT_EQ(few.size(), many.size()) << "three:\n" << qvtest::CountingGit::joined(few) << "seven:\n"
                                     << qvtest::CountingGit::joined(many);
  // Listing worktrees, refs or configuration belongs to a whole collection, and at most the
  // touched worktree may be asked for its status.
  size_t statuses = 0;
  for (const auto& call : many) {
    EXPECT_FALSE(call.starts_with("worktree list")) << call;
    EXPECT_FALSE(call.starts_with("for-each-ref")) << call;
    EXPECT_FALSE(call.starts_with("config")) << call << "\n" << qvtest::CountingGit::joined(many);
    if (call.starts_with("status")) ++statuses;
  }
  EXPECT_LE(statuses, 1u) << qvtest::CountingGit::joined(many);

  qvtest::CountingGit git(sb);
  whole_table();
  // The whole table was collected only for its count: a refresh that matched it in commands would
  // save nothing.
  EXPECT_LT(many.size(), git.take().size());
}

}  // namespace
