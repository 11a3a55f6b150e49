// `qv step relocate` through the built program on real repositories: worktrees follow a
// changed `worktree-path` template, cycles go through the staging directory, blocked and
// colliding targets, the gates of a real run, the report lines and the JSON document.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "path/path.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

using qvtest::contains;

// The braces hold string-keyed pairs, which nlohmann turns into an object, and ordered_json keeps
// them in the order written. The key order must match the program's output, because the tests
// compare dumped text and not parsed values.
Json move(const std::string& branch, const fs::path& from, const fs::path& to) {
  return Json{{"branch", branch}, {"from", from.string()}, {"to", to.string()}};
}
Json skip(const std::string& branch, const std::string& reason) { return Json{{"branch", branch}, {"reason", reason}}; }
// The document as printed: two-space indentation, one line feed; no commits.
std::string document(bool dry_run, const Json& entries, const Json& skipped) {
  // `commits` is fixed to an empty array, so a run that commits something can't be compared with
  // this helper; the --commit test parses the output instead.
  Json doc = {{"dry_run", dry_run}, {"entries", entries}, {"skipped", skipped}, {"commits", Json::array()}};
  return doc.dump(2) + "\n";
}

// GoogleTest builds a new fixture for each test, so every test starts with its own sandbox and
// repository and may rewrite the configuration, the environment and the branches freely.
class RelocateTest : public ::testing::Test {
 protected:
  // Colours are turned off because the tests compare whole report lines. `staging` is only
  // computed here, not created: the tests use it to check where a parked worktree sits and whether
  // the directory is gone afterwards.
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    repo = sb.make_repo();
    staging = repo / ".git" / "qv" / "staging" / "relocate";
  }
  fs::path at(const std::string& name) const { return sb.root() / name; }
  // The worktree of a new branch at `path` (the default template's place when empty).
  fs::path add_worktree(const std::string& branch, fs::path path = {}) {
    // With the default template a branch `feature` belongs at `repo.feature` beside the
    // repository, so a worktree added without a path needs no relocation until the template
    // changes.
    if (path.empty()) path = at("repo." + branch);
    sb.git({"worktree", "add", "-q", "-b", branch, path.string()}, repo);
    return path;
  }
  // The text goes unescaped into a double-quoted TOML string, so a template passed here may
  // contain single quotes, as in `replace('-dup', '')`, but no double quotes or backslashes.
  void set_template(const std::string& text) {
    qvtest::write_file(sb.user_config_path(), "worktree-path = \"" + text + "\"\n");
  }
  qvtest::RunResult relocate(std::vector<std::string> args = {}) {
    // The subcommand goes in front of the caller's arguments, and the program runs from the main
    // worktree, so no linked worktree that gets moved is the current directory of the process.
    args.insert(args.begin(), {"step", "relocate"});
    return sb.qv(args, repo);
  }
  std::string branch_at(const fs::path& dir) {
    // Git's closing line feed is kept, which is why callers compare with "feature\n" and not
    // "feature".
    return sb.git({"rev-parse", "--abbrev-ref", "HEAD"}, dir);
  }
  // The worktree paths git knows, in its order.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    // Porcelain output has several lines per worktree; only those starting with "worktree " carry
    // the path, and 9 is the length of that prefix.
    for (const auto& line : qvtest::split_lines(sb.git({"worktree", "list", "--porcelain"}, repo)))
      if (line.starts_with("worktree ")) out.push_back(line.substr(9));
    return out;
  }
  // A path as the report shows it.
  std::string p(const std::string& name) const { return qv::path::format_path_for_terminal(at(name)); }

  qvtest::Sandbox sb;
  // `repo` is the main worktree. Both paths are empty until SetUp has run.
  fs::path repo, staging;
};

// Covers the whole life of a template change: nothing to do, a dry run, the real run, and a second
// run that finds nothing left to do.
TEST_F(RelocateTest, WorktreesFollowAChangedTemplate) {
  add_worktree("feature");
  fs::path bugfix = add_worktree("bugfix");
  // Both worktrees still sit where the default template puts them, so the run only reports that on
  // stderr and leaves stdout empty.
  auto in_place = relocate();
  ASSERT_EQ(in_place.exit_code, 0) << in_place.err;
  EXPECT_EQ(in_place.err, "○ All worktrees are at expected paths\n");
  EXPECT_EQ(in_place.out, "");

  // The new place is below a directory that does not exist yet.
  set_template("{{ repo_path }}/../wt/{{ branch | sanitize }}");
  // Leaves bugfix dirty. A linked worktree with uncommitted changes is still moved without
  // --commit, unlike a dirty main worktree.
  qvtest::write_file(bugfix / "README.md", "edited\n");
  // Without arguments the candidates come in git's list order (the main worktree first).
  std::vector<std::string> order;
  // Dropping 5 characters removes "repo.", so `repo.feature` gives `feature`. The order is read
  // from git rather than assumed, and the expected report is then built from it.
  for (const auto& path : listed())
    if (path != repo.string()) order.push_back(fs::path(path).filename().string().substr(5));
  ASSERT_EQ(order.size(), 2u);
  std::string listing, moves;
  for (const auto& b : order) {
    listing += "  " + b + ": " + p("repo." + b) + " → " + p("wt/" + b) + "\n";
    moves += "✓ Relocated " + b + ": " + p("repo." + b) + " → " + p("wt/" + b) + "\n";
  }
  // The dry run prints its plan on stdout and nothing on stderr, while the real run below reports
  // on stderr. The old directory must still exist afterwards.
  auto dry = relocate({"--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "○ 2 worktrees would be relocated:\n" + listing);
  EXPECT_EQ(dry.err, "");
  EXPECT_TRUE(fs::exists(at("repo.feature")));

  auto r = relocate();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, moves + "\n✓ Relocated 2 worktrees\n");
  EXPECT_EQ(r.out, "");
  // Checks git's own records and not just the directories: the main worktree stays first and the
  // moved ones keep their relative order under the new paths.
  EXPECT_EQ(listed(), (std::vector<std::string>{repo.string(), at("wt/" + order[0]).string(), at("wt/" + order[1]).string()}));
  EXPECT_FALSE(fs::exists(at("repo.feature")));
  // The dirty worktree took its changes along.
  EXPECT_EQ(qvtest::read_file(at("wt/bugfix") / "README.md"), "edited\n");
  EXPECT_EQ(branch_at(at("wt/feature")), "feature\n");

  // A second run under the same template must find nothing to move; otherwise the target computed
  // for a worktree would not match the place it was just moved to.
  auto again = relocate();
  EXPECT_EQ(again.err, "○ All worktrees are at expected paths\n");
}

// Each worktree sits at the other's target, so neither can move first. alpha is named first and is
// the one parked; beta then takes the freed `repo.beta`, which in turn frees `repo.alpha` for
// alpha.
TEST_F(RelocateTest, SwapParksOneWorktreeInTheStagingDirectory) {
  add_worktree("alpha", at("repo.beta"));
  add_worktree("beta", at("repo.alpha"));
  auto r = relocate({"alpha", "beta", "--format=json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // beta is reported before alpha although alpha was named first, since a parked worktree reaches
  // its target last. With --format=json the closing summary line is absent from stderr.
  EXPECT_EQ(r.err, "◎ Moving alpha to temporary location...\n✓ Relocated beta: " + p("repo.alpha") + " → " +
                       p("repo.beta") + "\n✓ Relocated alpha: " + p("repo.beta") + " → " + p("repo.alpha") + "\n");
  // The entries follow the order of completion. alpha's `from` is its original path `repo.beta`,
  // not the staging path it passed through.
  EXPECT_EQ(r.out, document(false,
                             Json::array({move("beta", at("repo.alpha"), at("repo.beta")),
                                          move("alpha", at("repo.beta"), at("repo.alpha"))}),
                             Json::array()));
  EXPECT_EQ(branch_at(at("repo.alpha")), "alpha\n");
  EXPECT_EQ(branch_at(at("repo.beta")), "beta\n");
  // Only the `relocate` directory is removed once it is empty; its parent `staging` remains.
  EXPECT_FALSE(fs::exists(staging));
  EXPECT_TRUE(fs::exists(staging.parent_path()));
}

TEST_F(RelocateTest, RingOfThreeParksOneAndMovesTheOthersInOrder) {
  // a sits where b belongs, b where c belongs, c where a belongs.
  add_worktree("a", at("repo.b"));
  add_worktree("b", at("repo.c"));
  add_worktree("c", at("repo.a"));
  auto r = relocate({"a", "b", "c"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Parking a frees repo.b for b, whose move frees repo.c for c in the same pass.
  EXPECT_EQ(r.err, "◎ Moving a to temporary location...\n✓ Relocated b: " + p("repo.c") + " → " + p("repo.b") +
                       "\n✓ Relocated c: " + p("repo.a") + " → " + p("repo.c") + "\n✓ Relocated a: " + p("repo.b") +
                       " → " + p("repo.a") + "\n\n✓ Relocated 3 worktrees\n");
  // Each directory must now hold the branch it is named after, which shows that the three really
  // rotated and were not just reported as moved.
  for (std::string b : {"a", "b", "c"}) EXPECT_EQ(branch_at(at("repo." + b)), b + "\n");
}

TEST_F(RelocateTest, ChainMovesWithoutParking) {
  // a's target is b's path; b's target is free. a waits in the first pass and moves in the
  // second.
  add_worktree("a", at("elsewhere"));
  add_worktree("b", at("repo.a"));
  auto r = relocate({"a", "b"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "✓ Relocated b: " + p("repo.a") + " → " + p("repo.b") + "\n✓ Relocated a: " + p("elsewhere") +
                       " → " + p("repo.a") + "\n\n✓ Relocated 2 worktrees\n");
  EXPECT_FALSE(contains(r.err, "temporary"));
}

TEST_F(RelocateTest, SecondWorktreeForTheSameTargetIsSkipped) {
  // The filter strips "-dup", so `c1` and `c1-dup` both expand to `repo.c1`. This gives two
  // branches one target without any directory existing there beforehand.
  set_template("{{ repo_path }}/../{{ repo }}.{{ branch | replace('-dup', '') }}");
  add_worktree("c1", at("first"));
  add_worktree("c1-dup", at("second"));
  auto r = relocate({"c1", "c1-dup", "--format=json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // c1 is named first and wins the path. The second is skipped with a warning, stays at `second`,
  // and the run still exits with 0.
  EXPECT_EQ(r.err, "✓ Relocated c1: " + p("first") + " → " + p("repo.c1") + "\n▲ Skipping c1-dup (path already exists @ " +
                       p("repo.c1") + ")\n");
  auto doc = Json::parse(r.out);
  // `target_occupied` is the reason when another relocation of the same run took the path; a path
  // blocked from the start gives `target_blocked`, as in the --clobber test.
  EXPECT_EQ(doc["skipped"].dump(), R"([{"branch":"c1-dup","reason":"target_occupied"}])");
  EXPECT_EQ(branch_at(at("second")), "c1-dup\n");
}

// Two candidates want one path, and one of them waits in the staging directory while the
// other moves in: its final move must not go into the other's worktree.
TEST_F(RelocateTest, ParkedWorktreeWhoseTargetWasTakenGoesBack) {
  set_template("{{ repo_path }}/../{{ repo }}.{{ branch | replace('-dup', '') }}");
  add_worktree("y-dup", at("elsewhere"));  // wants repo.y
  add_worktree("x", at("repo.y"));         // wants repo.x
  add_worktree("y", at("repo.x"));         // wants repo.y
  auto r = relocate({"y-dup", "x", "y"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Trace: nobody can move, so y-dup is parked, but that frees only `elsewhere`, which no one
  // wants. Parking x frees `repo.y`, y moves in and frees `repo.x`. On leaving staging, y-dup
  // finds `repo.y` taken and returns to `elsewhere`, while x reaches `repo.x`.
  EXPECT_EQ(r.err, "◎ Moving y-dup to temporary location...\n◎ Moving x to temporary location...\n✓ Relocated y: " +
                       p("repo.x") + " → " + p("repo.y") + "\n▲ Skipping y-dup (path already exists @ " + p("repo.y") +
                       ")\n✓ Relocated x: " + p("repo.y") + " → " + p("repo.x") +
                       "\n\n✓ Relocated 2 worktrees, skipped 1 worktree\n");
  EXPECT_EQ(branch_at(at("repo.y")), "y\n");
  EXPECT_EQ(branch_at(at("repo.x")), "x\n");
  EXPECT_EQ(branch_at(at("elsewhere")), "y-dup\n");
  // `0-y-dup` is its name inside the staging directory. Moving a worktree onto an existing
  // directory would put it inside that directory under this name, so its absence shows that the
  // target was checked before the final move.
  EXPECT_FALSE(fs::exists(at("repo.y") / "0-y-dup"));
  // The main worktree and the three added ones: none was lost or registered twice.
  EXPECT_EQ(listed().size(), 4u);
  EXPECT_FALSE(fs::exists(staging));
}

// As in the test before, y-dup loses `repo.y` to y, but here its old place `repo.z` is z's target.
// Parking y-dup lets z move in, so there is no path to return to and the worktree stays in
// staging.
TEST_F(RelocateTest, ParkedWorktreeStaysParkedWhenItsOldPathIsTakenToo) {
  set_template("{{ repo_path }}/../{{ repo }}.{{ branch | replace('-dup', '') }}");
  add_worktree("y-dup", at("repo.z"));  // wants repo.y; z wants its place
  add_worktree("x", at("repo.y"));
  add_worktree("y", at("repo.x"));
  add_worktree("z", at("elsewhere"));
  auto r = relocate({"y-dup", "x", "y", "z"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  fs::path parked = staging / "0-y-dup";
  // Only this part of the report is compared in full, so the order of the other moves is left
  // open. The hint must name the staging path, since that is now where the user finds the
  // worktree.
  EXPECT_TRUE(contains(r.err, "▲ Skipping y-dup (path already exists @ " + p("repo.y") + ")\n↳ y-dup stays @ " +
                                  qv::path::format_path_for_terminal(parked) + "; its previous path is taken too\n"))
      << r.err;
  EXPECT_TRUE(r.err.ends_with("\n✓ Relocated 3 worktrees, skipped 1 worktree\n")) << r.err;
  // The parked directory is still a working worktree on its branch, not a leftover copy.
  EXPECT_EQ(branch_at(parked), "y-dup\n");
  EXPECT_EQ(branch_at(at("repo.z")), "z\n");
  EXPECT_EQ(branch_at(at("repo.y")), "y\n");
  EXPECT_FALSE(fs::exists(at("repo.y") / "0-y-dup"));
}

TEST_F(RelocateTest, BlockingPathIsRefusedWithoutClobberAndBackedUpWithIt) {
  fs::path feature = add_worktree("feature", at("old-feature"));
  add_worktree("other", at("repo.feature"));  // other belongs at repo.other
  (void)feature;
  // A plain directory that is no worktree, so it can't be relocated out of the way; the file
  // inside shows later whether its contents survived.
  qvtest::write_file(at("repo.other") / "notes.txt", "keep me\n");
  // feature's target is other's worktree (a candidate); other's target is a plain directory.
  auto refused = relocate({"other", "feature"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  // The refusal spreads along the chain: other can't leave `repo.feature`, so feature can't move
  // in either. Both are skips, not errors, and the exit code stays 0.
  EXPECT_EQ(refused.err, "▲ Skipping other (path already exists @ " + p("repo.other") +
                             ")\n↳ To back up blocking paths before relocating, use --clobber\n▲ Skipping feature "
                             "(blocked by other, which can't be relocated)\n\n○ Relocated 0 worktrees, skipped 2 "
                             "worktrees\n");
  // The two warnings are worded differently, but the JSON gives the same reason for the direct
  // block and for the one that follows from it.
  auto json = relocate({"other", "feature", "--format=json"});
  EXPECT_EQ(Json::parse(json.out)["skipped"].dump(),
            R"([{"branch":"other","reason":"target_blocked"},{"branch":"feature","reason":"target_blocked"}])");

  // Fixes the program's clock, so the time in the backup name is known: this value gives
  // `20240101-000000`.
  sb.set_env("QUORVEL_TEST_EPOCH", "1704067200");  // 2024-01-01 00:00:00 UTC
  fs::create_directory(at("repo.other.bak.20240101-000000"));  // an earlier backup stays untouched
  auto r = relocate({"other", "feature", "--clobber"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The plain name `repo.other.bak.20240101-000000` already exists, so the backup gets the suffix
  // `-2`. The backup comes first, then other moves to the freed path, and only then can feature
  // take other's old place.
  EXPECT_EQ(r.err, "◎ Backed up " + p("repo.other") + " → " + p("repo.other.bak.20240101-000000-2") +
                       "\n✓ Relocated other: " + p("repo.feature") + " → " + p("repo.other") +
                       "\n✓ Relocated feature: " + p("old-feature") + " → " + p("repo.feature") +
                       "\n\n✓ Relocated 2 worktrees\n");
  EXPECT_EQ(qvtest::read_file(at("repo.other.bak.20240101-000000-2") / "notes.txt"), "keep me\n");
  // Still empty: the new backup was neither merged into the earlier one nor nested inside it.
  EXPECT_TRUE(fs::is_empty(at("repo.other.bak.20240101-000000")));
  EXPECT_EQ(branch_at(at("repo.other")), "other\n");
}

TEST_F(RelocateTest, TargetHeldByAWorktreeOutsideThePlan) {
  add_worktree("a", at("repo.b"));
  add_worktree("b", at("repo.a"));
  // The layout is the same swap as in the staging test, but only a is named. Worktrees outside the
  // arguments are not moved or parked to make room, so a is skipped and the hint names b.
  auto r = relocate({"a"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "▲ Skipping a (target is worktree for b)\n↳ Relocate or remove b first\n\n○ Relocated 0 worktrees, "
                   "skipped 1 worktree\n");
}

TEST_F(RelocateTest, LockedWorktreesAreSkippedWithTheirReason) {
  set_template("{{ repo_path }}/../moved.{{ branch }}");
  fs::path usb = add_worktree("usb");
  fs::path plain = add_worktree("plain");
  sb.git({"worktree", "lock", "--reason", "on a stick", usb.string()}, repo);
  sb.git({"worktree", "lock", plain.string()}, repo);
  // The dry run doesn't apply the lock check: both worktrees are listed as movable, although the
  // real run skips them.
  auto dry = relocate({"--dry-run"});
  EXPECT_TRUE(contains(dry.out, "○ 2 worktrees would be relocated:")) << dry.out;
  auto r = relocate({"usb", "plain"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Git's lock reason is shown when there is one. When every candidate is stopped by such a check
  // the summary reads "Skipped 2 worktrees", without the "Relocated 0 worktrees" seen for blocked
  // targets.
  EXPECT_EQ(r.err, "▲ Skipping usb (locked: on a stick)\n▲ Skipping plain (locked)\n\n○ Skipped 2 worktrees\n");
  // The JSON reason is the fixed word `locked` for both; the user's text "on a stick" appears only
  // in the report.
  auto json = relocate({"usb", "plain", "--format=json"});
  EXPECT_EQ(json.out,
            document(false, Json::array(), Json::array({skip("usb", "locked"), skip("plain", "locked")})));
  EXPECT_TRUE(fs::exists(usb));
}

TEST_F(RelocateTest, DetachedAndStaleWorktrees) {
  fs::path detached = at("loose");
  sb.git({"worktree", "add", "-q", "--detach", detached.string()}, repo);
  fs::path gone = add_worktree("gone", at("gone-dir"));
  // Deleting the directory behind git's back leaves its entry registered, which makes the worktree
  // stale.
  fs::remove_all(gone);
  // Without arguments neither is considered.
  auto r = relocate();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "○ All worktrees are at expected paths\n");

  // Naming such a worktree explicitly turns the silent omission into an error with exit code 1. A
  // detached worktree has no branch, so it has to be named by its path.
  auto named = relocate({detached.string()});
  EXPECT_EQ(named.exit_code, 1);
  EXPECT_EQ(named.err, "✗ Cannot relocate detached worktree @ " + qv::path::format_path_for_terminal(detached) +
                           " — the worktree-path template needs a branch name\n");
  // The branch name still finds the stale worktree, because git's entry records the branch even
  // though the directory is gone.
  auto stale = relocate({"gone"});
  EXPECT_EQ(stale.exit_code, 1);
  EXPECT_EQ(stale.err, "✗ Cannot relocate worktree @ " + qv::path::format_path_for_terminal(gone) +
                           " — it is stale; to clear the entry, run qv step prune\n");
  EXPECT_EQ(stale.out, "");
}

TEST_F(RelocateTest, SameWorktreeNamedTwiceIsConsideredOnce) {
  fs::path wt = add_worktree("feature", at("old"));
  // The branch name and the path resolve to the same worktree, so the plan must hold one entry and
  // not two that compete for `repo.feature`.
  auto r = relocate({"feature", wt.string(), "--dry-run", "--format=json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, document(true, Json::array({move("feature", wt, at("repo.feature"))}), Json::array()));
  EXPECT_TRUE(fs::exists(wt));
}

TEST_F(RelocateTest, MainWorktreeOnAnotherBranchBecomesALinkedWorktree) {
  // The main worktree now holds a branch other than the default one, so the template asks for that
  // branch to live at `repo.feature`.
  sb.git({"switch", "-q", "-c", "feature"}, repo);
  qvtest::write_file(repo / "scratch.txt", "untracked\n");
  // This setting hides untracked files from an ordinary `git status`; the check for a dirty main
  // worktree must find scratch.txt all the same.
  sb.git({"config", "status.showUntrackedFiles", "no"}, repo);
  // Untracked files count as dirt: the main worktree is skipped.
  auto dirty = relocate();
  ASSERT_EQ(dirty.exit_code, 0) << dirty.err;
  EXPECT_EQ(dirty.err, "▲ Skipping feature (uncommitted changes in main worktree)\n↳ To auto-commit changes before "
                       "relocating, use --commit\n\n○ Skipped 1 worktree\n");

  fs::remove(repo / "scratch.txt");
  qvtest::write_file(repo / "build" / "out.o", "ignored\n");
  // Excluding `build/` makes out.o an ignored file, which unlike an untracked one does not count
  // as dirt, so the run goes ahead.
  qvtest::write_file(repo / ".git" / "info" / "exclude", "build/\n");
  auto r = relocate();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Git can't move a main worktree, so the directory stays: it is switched to main, which frees
  // the branch feature for a linked worktree at `repo.feature`. The report still shows this as a
  // move from the repository's path.
  EXPECT_EQ(r.err, "◎ Switching main worktree to main...\n✓ Relocated feature: " + qv::path::format_path_for_terminal(repo) + " → " +
                       p("repo.feature") + "\n\n✓ Relocated 1 worktree\n");
  EXPECT_EQ(branch_at(repo), "main\n");
  EXPECT_EQ(branch_at(at("repo.feature")), "feature\n");
  // The old directory keeps what git does not track.
  EXPECT_TRUE(fs::exists(repo / "build" / "out.o"));
}

TEST_F(RelocateTest, MainWorktreeSwitchFailsWhenTheDefaultBranchIsCheckedOutElsewhere) {
  sb.git({"switch", "-q", "-c", "feature"}, repo);
  add_worktree("side");
  // Git refuses to check out one branch in two worktrees, so with main held by `repo.side` the
  // switch of the main worktree has to fail.
  sb.git({"switch", "-q", "main"}, at("repo.side"));
  auto r = relocate();
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contains(r.err, "◎ Switching main worktree to main...\n✗ Failed to switch to default branch 'main'"))
      << r.err;
  // Half-way: what moved before the failure is still reported, then the error.
  fs::path extra = add_worktree("extra", at("extra-old"));
  // extra is named first, so its move is finished before feature fails. The exit code is 1, yet
  // the JSON lists the completed move, and feature appears in neither list.
  auto json = relocate({"extra", "feature", "--format=json"});
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_EQ(json.out, document(false, Json::array({move("extra", extra, at("repo.extra"))}), Json::array()));
  EXPECT_TRUE(contains(json.err, "✗ Failed to switch to default branch 'main'")) << json.err;
}

TEST_F(RelocateTest, CommitIsRequestedForDirtyWorktrees) {
  fs::path wt = add_worktree("feature", at("old"));
  qvtest::write_file(wt / "new.txt", "new\n");
  // The commit stages everything and runs no commit hook.
  qvtest::write_file(sb.user_config_path(), "pre-commit = \"touch hook-ran\"\n");
  auto r = relocate({"--commit", "--format=json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Committing changes in feature...\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Committed changes @ ")) << r.err;
  fs::path moved = at("repo.feature");
  EXPECT_FALSE(fs::exists(wt));
  EXPECT_EQ(sb.git({"status", "--porcelain"}, moved), "");
  // The commit holds exactly the file that was untracked, so --commit staged it too, and nothing
  // made by the pre-commit command got in.
  EXPECT_EQ(sb.git({"show", "--format=", "--name-only", "HEAD"}, moved), "new.txt\n");
  EXPECT_FALSE(fs::exists(moved / "hook-ran"));
  auto doc = Json::parse(r.out);
  ASSERT_EQ(doc["commits"].size(), 1u) << r.out;
  EXPECT_EQ(doc["commits"][0]["branch"], "feature");
  // The JSON carries the full hash, and it equals HEAD at the new place, so the commit was made
  // before the move and travelled with the worktree.
  EXPECT_EQ(doc["commits"][0]["commit"].get<std::string>() + "\n", sb.git({"rev-parse", "HEAD"}, moved));
  EXPECT_EQ(doc["commits"][0]["stage_mode"], "all");
  qvtest::write_file(sb.user_config_path(), "");
  // Puts the worktree back at `old`, so that the next run has a relocation to attempt. The
  // configuration was emptied just before, which drops the pre-commit command.
  sb.git({"worktree", "move", moved.string(), wt.string()}, repo);

  // A worktree in the middle of a conflicted merge is skipped with its paths.
  sb.commit_file(wt, "README.md", "theirs\n", "feature side");
  sb.commit_file(repo, "README.md", "ours\n", "main side");
  // Both sides changed README.md, so this merge is meant to stop with a conflict and a non-zero
  // exit code; the result is ignored on purpose.
  sb.run({"git", "merge", "-q", "main"}, wt);
  // Unresolved paths can't be committed, so --commit skips the worktree and lists them instead of
  // stopping the run.
  auto conflicted = relocate({"--commit"});
  ASSERT_EQ(conflicted.exit_code, 0) << conflicted.err;
  EXPECT_EQ(conflicted.err,
            "▲ Skipping feature (1 path with unresolved conflicts)\n  README.md\n\n○ Skipped 1 worktree\n");
}

TEST_F(RelocateTest, ShellFollowsTheWorktreeItIsIn) {
  fs::path wt = add_worktree("feature", at("old"));
  fs::create_directories(wt / "src");
  qvtest::write_file(wt / "src" / "a.txt", "a\n");
  sb.git({"add", "src"}, wt);
  sb.git({"commit", "-q", "-m", "src"}, wt);
  fs::path cd_file = sb.root() / "cd-target";
  qvtest::write_file(cd_file, "");
  sb.set_env("QUORVEL_DIRECTIVE_CD_FILE", cd_file.string());
  // The program itself runs in the main worktree, so this variable is what tells it that the
  // user's shell stands inside the worktree being moved.
  sb.set_env("QUORVEL_SHELL_CWD", (wt / "src").string());
  auto r = relocate();
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The shell is sent to the same subdirectory under the new path: `old/src` becomes
  // `repo.feature/src`. The file holds the bare path without a line feed.
  EXPECT_EQ(qvtest::read_file(cd_file), (at("repo.feature") / "src").string());

  // An old wrapper's variable alone: the shell cannot follow, and is told why.
  set_template("{{ repo_path }}/../again.{{ branch }}");
  sb.unset_env("QUORVEL_DIRECTIVE_CD_FILE");
  sb.set_env("QUORVEL_DIRECTIVE_FILE", (sb.root() / "legacy").string());
  // The first run moved the worktree, so the shell's directory must be given under its new path,
  // or it would no longer lie inside the worktree being moved.
  sb.set_env("QUORVEL_SHELL_CWD", (at("repo.feature") / "src").string());
  auto old_wrapper = relocate();
  // Being unable to move the shell is only a warning: the relocation is still done and the exit
  // code is 0.
  ASSERT_EQ(old_wrapper.exit_code, 0) << old_wrapper.err;
  EXPECT_EQ(old_wrapper.err, "✓ Relocated feature: " + p("repo.feature") + " → " + p("again.feature") +
                                 "\n▲ Cannot change directory — shell wrapper is out of date\n↳ To update the shell "
                                 "wrapper, run qv config shell install\n\n✓ Relocated 1 worktree\n");
}

TEST_F(RelocateTest, TemplateErrorsAreReportedAndSkipped) {
  add_worktree("one", at("x1"));
  add_worktree("two", at("x2"));
  // The unknown filter makes the expansion fail for every branch, so no target can be computed for
  // either worktree.
  set_template("{{ repo_path }}/../{{ branch | no_such_filter }}");
  auto r = relocate({"one", "two"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each warning is followed by the template error's own report.
  std::string report = "✗ Failed to expand worktree-path: unknown filter: no_such_filter @ line 1\n"
                       "  {{ repo_path }}/../{{ branch | no_such_filter }}\n";
  // Each branch gets its own warning and error text, and the run goes on to the next one. The
  // summary has its own wording for this case, follows without a blank line, and the exit code
  // stays 0.
  EXPECT_EQ(r.err, "▲ Skipping one due to template error:\n" + report + "▲ Skipping two due to template error:\n" +
                       report + "○ No relocations performed; 2 skipped due to template errors\n");
  // Template errors show up in a dry run as well, unlike locks, because the plan itself can't be
  // made without a target path.
  auto json = relocate({"one", "two", "--format=json", "--dry-run"});
  EXPECT_EQ(json.out, document(true, Json::array(),
                               Json::array({skip("one", "template_error"), skip("two", "template_error")})));
}

TEST_F(RelocateTest, MissingDefaultBranchStopsEvenADryRun) {
  // After the rename no branch is called main, and the second branch means that trunk2 is not the
  // only one left to choose.
  sb.git({"branch", "-m", "main", "trunk2"}, repo);
  sb.git({"branch", "other"}, repo);
  // The dry run would change nothing, but it still needs the default branch, so it ends with exit
  // code 1 and a hint instead of printing a plan.
  auto r = relocate({"--dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "✗ Cannot determine default branch; to configure one, run qv config state default-branch set BRANCH\n");
}

}  // namespace
