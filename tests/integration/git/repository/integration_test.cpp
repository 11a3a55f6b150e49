// Integration analysis, merge probes, merge bases and ahead/behind against real repositories
// that build each case, with the git processes counted and the cache files inspected.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_set>

#include "cache/git_results.hpp"
#include "git/parse.hpp"
#include "git/repository/ahead_behind_rows.hpp"
#include "git/repository/batch_facts.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/merge_beside.hpp"
#include "git/repository/repository.hpp"
#include "support/counting_git.hpp"
#include "support/sandbox.hpp"
#include "unit/logging/capture.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;
using qv::git::IntegrationReason;
using qv::git::Repository;

namespace {

// Fixture for all tests here. The helpers fall into two groups: those that run git or bash through
// the sandbox to build repositories and work out expected answers, and those that open handles and
// snapshots for the code under test. The helper methods keep no state of their own, so a test may
// change the repository between two calls and then open a new handle to see the change.
class Integration : public ::testing::Test {
 protected:
  void SetUp() override { sb.enter(); }

  // Accepts any revision expression git knows, such as `topic^{tree}` or `main~501`. The trim
  // drops the newline git prints, which would otherwise end up in cache file names and
  // comparisons. The counts in these tests assume that git runs started through the sandbox stay
  // out of a CountingGit's log: one test runs `git merge-base` here in a loop and then expects
  // zero counted calls.
  std::string id(const fs::path& repo, const std::string& rev) {
    return std::string(qv::utils::trim(sb.git({"rev-parse", rev}, repo)));
  }
  // The logged git command lines that hold `what`.
  static std::vector<std::string> calls_with(const std::vector<std::string>& calls, std::string_view what) {
    // Plain substring search that keeps the order of the calls. A `what` of "..." therefore means
    // three literal dots, as in a symmetric range `a...b`, and not a pattern.
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.find(what) != std::string::npos) out.push_back(c);
    return out;
  }
  // Runs the script with `set -e`, so it stops at the first failing command. It returns void
  // because ASSERT_TRUE needs that; a failed assertion leaves this helper only, so the calling
  // test records the failure and carries on.
  void bash(const fs::path& repo, const std::string& script) {
    auto r = sb.run({"bash", "-c", "set -e; " + script}, repo);
    ASSERT_TRUE(r.ok()) << script << "\n" << r.err;
  }
  // A repository with two commits on main: b01..b10 one behind it, the branches `ahead`
  // names (a bash word list) one ahead, and `lonely` without shared history.
  fs::path branch_spread(const std::string& ahead) {
    // make_repo leaves one commit on main and the commit below adds the second, which is what
    // makes `main~1` exist for the b branches.
    fs::path repo = sb.make_repo();
    sb.commit_file(repo, "m.txt", "m\n", "m");
    // Refs are written directly, so no checkout happens and main stays current. `ahead` is pasted
    // unquoted into the loop, so `$(seq -f a%g 1 3)` expands to a1 a2 a3. Those commits share
    // main's tree and parent, and only their messages make their ids differ; b01 to b10 all name
    // the very same commit. `lonely` is a parentless commit on the empty tree that `git mktree`
    // makes from empty input.
    bash(repo,
         "export GIT_COMMITTER_DATE='1700000000 +0000'; old=$(git rev-parse main~1); tree=$(git rev-parse main^{tree}); "
         "for i in $(seq -w 1 10); do git update-ref refs/heads/b$i $old; done; "
         "for b in " + ahead + "; do git update-ref refs/heads/$b $(git commit-tree $tree -p main -m $b); done; "
         "git update-ref refs/heads/lonely $(git commit-tree $(git mktree </dev/null) -m lonely)");
    return repo;
  }
  // Every call makes a separate handle, which is how tests tell an answer remembered in memory
  // from one read from the cache files. It uses EXPECT and not ASSERT because the function returns
  // a value.
  Repository open(const fs::path& repo) {
    auto r = Repository::at(repo);
    EXPECT_TRUE(r) << r.error().full_message();
    return *r;
  }
  // The snapshot holds the refs as they stood at this call. A test that moves a branch afterwards
  // has to take another one.
  qv::git::RefSnapshot snapshot(const Repository& repo) {
    auto s = qv::git::all_branches(repo);
    EXPECT_TRUE(s) << s.error().full_message();
    return *s;
  }
  // The repository's object count, loose and packed.
  size_t object_count(const fs::path& repo) {
    // Adds the `count:` and `in-pack:` lines and skips the rest, such as sizes. With `count: 12`
    // and `in-pack: 30` the result is 42, so a new object shows up whether git stored it loose or
    // in a pack.
    std::string out = sb.git({"count-objects", "-v"}, repo);
    size_t n = 0;
    for (auto line : qv::utils::split(out, '\n'))
      if (line.starts_with("count: ") || line.starts_with("in-pack: "))
        n += *qv::utils::parse_unsigned(line.substr(line.find(' ') + 1));
    return n;
  }
  // The order of `a` and `b` is part of the name. Directed kinds put a fixed side first: the
  // branch for is-ancestor, has-added-changes and the merge probe, the base for ahead-behind.
  // Merge bases are symmetric and stored with the smaller id first, so callers sort the two before
  // asking.
  fs::path cache_file(const fs::path& repo, std::string_view kind, const std::string& a, const std::string& b) {
    return repo / ".git" / "qv" / "cache" / std::string(kind) / (a + "-" + b + ".json");
  }

  // As a fixture member it outlives every local of a test body, including the CountingGit objects
  // built on it.
  qvtest::Sandbox sb;
};

// Taking the calls also empties the log, so each use counts from the previous take; the list is
// fetched once and then serves both the comparison and the failure message. As a macro it reports
// the line of the test that used it, and the do/while makes it one statement. The underscore in
// `calls_` keeps it apart from the `calls` variables of the tests.
#define EXPECT_COUNTED_GIT_CALLS(counter, n)                                           \
  do {                                                                         \
    auto calls_ = (counter).take();                                            \
    EXPECT_EQ(calls_.size(), size_t(n)) << qvtest::CountingGit::joined(calls_); \
  } while (0)

// One row of the shared table: a way to reach an integration state and the reason expected for it.
// The name only labels failures.
struct Case {
  const char* name;
  // Builds branch `topic` against `main` in a repository on `main` with one commit.
  std::function<void(qvtest::Sandbox&, const fs::path&)> build;
  // Empty when topic counts as not integrated.
  std::optional<IntegrationReason> reason;
};

// Order matters: other tests pick rows by index, with 6 the squash merge edited afterwards and 7
// the branch that is not integrated. Add new rows at the end. Each build function starts on main
// and leaves main checked out, and the functions capture nothing, so one static table serves any
// number of repositories.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"same-commit", [](auto& sb, auto& r) { sb.git({"branch", "topic"}, r); }, IntegrationReason::SameCommit},
      {"ancestor",
       [](auto& sb, auto& r) {
         // topic stays on the first commit while main gains one, so topic's commit is contained in
         // main without being its tip.
         sb.git({"branch", "topic"}, r);
         sb.commit_file(r, "a.txt", "a\n", "main moves on");
       },
       IntegrationReason::Ancestor},
      {"reverted",
       [](auto& sb, auto& r) {
         // Adding and removing y.txt leaves topic two commits past the merge base, so it is no
         // ancestor of main, yet its tree equals the merge base's tree and the net diff is empty.
         sb.git({"checkout", "-q", "-b", "topic"}, r);
         sb.commit_file(r, "y.txt", "y\n", "add y");
         sb.git({"rm", "-q", "y.txt"}, r);
         sb.git({"commit", "-q", "-m", "remove y"}, r);
         sb.git({"checkout", "-q", "main"}, r);
       },
       IntegrationReason::NoAddedChanges},
      {"tree-equal",
       [](auto& sb, auto& r) {
         // Both sides add the same x.txt in separate commits. topic is no ancestor and does have
         // changes since the merge base, but the two final trees have one id.
         sb.git({"checkout", "-q", "-b", "topic"}, r);
         sb.commit_file(r, "x.txt", "x\n", "x on topic");
         sb.git({"checkout", "-q", "main"}, r);
         sb.commit_file(r, "x.txt", "x\n", "x on main");
       },
       IntegrationReason::TreesMatch},
      {"squash-merged, target changed other files",
       [](auto& sb, auto& r) {
         // other.txt makes main's tree differ from topic's, which rules out the tree comparison. A
         // merge still yields exactly main's tree, because g.txt is identical on both sides.
         sb.git({"checkout", "-q", "-b", "topic"}, r);
         sb.commit_file(r, "g.txt", "one\n", "g");
         sb.git({"checkout", "-q", "main"}, r);
         sb.commit_file(r, "g.txt", "one\n", "squashed g");
         sb.commit_file(r, "other.txt", "o\n", "other");
       },
       IntegrationReason::MergeAddsNothing},
      {"rebased onto the target",
       [](auto& sb, auto& r) {
         // Committing m.txt first gives the cherry-picked copies of r1 and r2 a different parent,
         // hence different ids. Ancestry fails, the trees differ by m.txt, and merging topic
         // brings in nothing that main lacks.
         sb.git({"checkout", "-q", "-b", "topic"}, r);
         sb.commit_file(r, "r1.txt", "1\n", "r1");
         sb.commit_file(r, "r2.txt", "2\n", "r2");
         sb.git({"checkout", "-q", "main"}, r);
         sb.commit_file(r, "m.txt", "m\n", "m");
         sb.git({"cherry-pick", "topic~1", "topic"}, r);
       },
       IntegrationReason::MergeAddsNothing},
      {"squash-merged, then edited in the same lines",
       [](auto& sb, auto& r) {
         // At the merge base g.txt does not exist; topic ends with "one" and main with "two", so
         // the merge conflicts and cannot show that topic is contained. The commit "squashed g" on
         // main still has the same diff as topic as a whole, and that is what the patch-id
         // comparison finds.
         sb.git({"checkout", "-q", "-b", "topic"}, r);
         sb.commit_file(r, "g.txt", "one\n", "g");
         sb.git({"checkout", "-q", "main"}, r);
         sb.commit_file(r, "g.txt", "one\n", "squashed g");
         sb.commit_file(r, "g.txt", "two\n", "edit g");
       },
       IntegrationReason::PatchIdMatch},
      {"not integrated",
       [](auto& sb, auto& r) {
         // Each side adds a file of its own. The merge is clean, but its tree holds both u.txt and
         // m.txt and so differs from main's, and no commit on main has topic's diff.
         sb.git({"checkout", "-q", "-b", "topic"}, r);
         sb.commit_file(r, "u.txt", "u\n", "unique");
         sb.git({"checkout", "-q", "main"}, r);
         sb.commit_file(r, "m.txt", "m\n", "m");
       },
       std::nullopt},
  };
  return all;
}

TEST_F(Integration, EachCaseGivesItsReasonAndASecondRunReusesTheStoredAnswers) {
  qvtest::CountingGit git(sb);
  int n = 0;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    // A separate repository per row keeps the branch name `topic` and the cache files of one row
    // away from the next.
    fs::path repo = sb.make_repo("case" + std::to_string(n++));
    c.build(sb, repo);
    {
      // The inner scope destroys the first handle before the second one is opened, so only files
      // on disk can carry answers over.
      Repository r = open(repo);
      auto snap = snapshot(r);
      // Discards the calls made by opening and by the snapshot, leaving only those of the question
      // itself to be counted.
      git.take();
      auto result = qv::git::integration_reason(r, snap, "topic", "main");
      ASSERT_TRUE(result) << result.error().full_message();
      EXPECT_EQ(result->target, "main");
      EXPECT_EQ(result->reason, c.reason);
      // The snapshot already holds both commit ids, and equal ids settle the question with no git
      // run.
      if (c.reason == IntegrationReason::SameCommit) {
        EXPECT_COUNTED_GIT_CALLS(git, 0);
      }
      git.take();
    }
    // A new handle has empty memos: only tree ids are asked again, every pair answer comes
    // from the cache files.
    Repository again = open(repo);
    auto snap = snapshot(again);
    git.take();
    auto second = qv::git::integration_reason(again, snap, "topic", "main");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->reason, c.reason);
    auto calls = git.take();
    // Tree ids are looked up with revisions ending in `^{tree}`; any other command here would mean
    // that a pair answer was not stored or not found.
    for (const auto& call : calls) EXPECT_TRUE(call.ends_with("^{tree}")) << qvtest::CountingGit::joined(calls);
    // These two reasons are settled before trees are compared, so not even the tree lookups
    // remain.
    if (c.reason == IntegrationReason::Ancestor || c.reason == IntegrationReason::NoAddedChanges) {
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST_F(Integration, SignalsStopAtTheFirstDecisiveCheckAndEntriesAreKeyedByIds) {
  fs::path repo = sb.make_repo();
  cases()[6].build(sb, repo);  // squash-merged, then edited: reaches the patch-id test
  Repository r = open(repo);
  auto snap = snapshot(r);
  // Returns the individual findings instead of a single reason, which lets the test see which
  // checks ran and what each one gave.
  auto s = qv::git::integration_by_content(r, snap, "topic", "main");
  ASSERT_TRUE(s) << s.error().full_message();
  // What the case produces: different commits, no ancestry, changes since the merge base,
  // different trees, a merge that would add something (it conflicts on g.txt), and a matching
  // patch id.
  EXPECT_EQ(*s, (qv::git::IntegrationSignals{false, false, true, false, true, true}));
  std::string b = id(repo, "topic"), t = id(repo, "main");
  // An answer of false is stored as well as one of true, so a negative result is not computed
  // again.
  EXPECT_EQ(qvtest::read_file(cache_file(repo, qv::cache::kIsAncestor, b, t)), "false");
  EXPECT_EQ(qvtest::read_file(cache_file(repo, qv::cache::kHasAddedChanges, b, t)), "true");
  EXPECT_EQ(qvtest::read_file(cache_file(repo, qv::cache::kMergeAddProbe, b, t)),
            R"({"would_merge_add":true,"is_patch_id_match":true})");
  // std::minmax returns references to its arguments, which works because `b` and `t` are named
  // strings that outlive `lo` and `hi`; passing temporaries would leave them dangling.
  auto [lo, hi] = std::minmax(b, t);
  EXPECT_TRUE(fs::exists(cache_file(repo, qv::cache::kMergeBase, lo, hi)));

  // Names never reach a key: asking by name stores nothing new.
  size_t before = qv::cache::count_git_result_entries(r.git_common_dir());
  EXPECT_EQ(qv::git::is_ancestor(r, "topic", "main").value(), false);
  EXPECT_EQ(qv::cache::count_git_result_entries(r.git_common_dir()), before);
}

TEST_F(Integration, UpstreamAheadOfTheTargetIsCheckedInstead) {
  fs::path repo = sb.make_repo();
  // The remote's path does not exist and is not needed: nothing is fetched, and the
  // remote-tracking ref is written by hand. `remote add` matters for the fetch refspec it
  // configures, which maps refs/heads/main to origin/main as main's upstream.
  sb.git({"remote", "add", "origin", (sb.root() / "nowhere").string()}, repo);
  sb.git({"config", "branch.main.remote", "origin"}, repo);
  sb.git({"config", "branch.main.merge", "refs/heads/main"}, repo);
  // Names the default branch, which integration_targets needs because it is given no target.
  sb.git({"config", "quorvel.default-branch", "main"}, repo);
  sb.git({"branch", "same"}, repo);
  sb.git({"checkout", "-q", "-b", "topic"}, repo);
  sb.commit_file(repo, "t.txt", "t\n", "topic work");
  sb.git({"checkout", "-q", "-b", "up", "main"}, repo);
  // `--no-ff` forces a merge commit, so the tip of `up` contains topic and is strictly ahead of
  // main.
  sb.git({"merge", "-q", "--no-ff", "topic", "-m", "merge topic"}, repo);
  sb.git({"update-ref", "refs/remotes/origin/main", "up"}, repo);
  sb.git({"checkout", "-q", "main"}, repo);
  // The commits stay reachable through origin/main. `-D` is needed because the current main does
  // not contain them.
  sb.git({"branch", "-D", "up"}, repo);

  Repository r = open(repo);
  auto snap = snapshot(r);
  ASSERT_EQ(snap.get("main")->upstream, std::optional<std::string>("origin/main"));
  using R = qv::git::IntegrationResult;
  // Local main does not contain topic; only origin/main does, through the merge commit. The result
  // names the ref that was really checked, not the one passed in.
  EXPECT_EQ(qv::git::integration_reason(r, snap, "topic", "main").value(), (R{"origin/main", IntegrationReason::Ancestor}));
  // Equal to the local target, but checked against the upstream that is ahead.
  EXPECT_EQ(qv::git::integration_reason(r, snap, "same", "main").value(), (R{"origin/main", IntegrationReason::Ancestor}));
  // With the upstream strictly ahead, one target is enough: whatever main contains, origin/main
  // contains too.
  EXPECT_EQ(qv::git::integration_targets(r, snap), (qv::git::IntegrationTargets{"origin/main", std::nullopt}));

  // Diverged: the local target first, then the upstream.
  sb.commit_file(repo, "local.txt", "l\n", "local only");
  Repository d = open(repo);
  auto dsnap = snapshot(d);
  // topic is missing from local main, so the answer comes from the second target.
  EXPECT_EQ(qv::git::integration_reason(d, dsnap, "topic", "main").value(), (R{"origin/main", IntegrationReason::Ancestor}));
  // main has moved one commit past `same`, which makes it an ancestor of the first target, and the
  // upstream is not reported.
  EXPECT_EQ(qv::git::integration_reason(d, dsnap, "same", "main").value(), (R{"main", IntegrationReason::Ancestor}));
  EXPECT_EQ(qv::git::integration_targets(d, dsnap), (qv::git::IntegrationTargets{"main", "origin/main"}));
}

TEST_F(Integration, DefaultBranchTargetAndDiffBase) {
  fs::path undecided = sb.make_repo("undecided");
  // Leaves two branches, x and y, with no remote and no configured default, so nothing singles one
  // of them out.
  sb.git({"branch", "-m", "main", "x"}, undecided);
  sb.git({"branch", "y"}, undecided);
  Repository none = open(undecided);
  EXPECT_EQ(qv::git::load_integration_target(none), std::nullopt);  // no default branch can be found
  fs::path repo = sb.make_repo();

  sb.git({"config", "quorvel.default-branch", "main"}, repo);
  sb.git({"checkout", "-q", "-b", "topic"}, repo);
  sb.commit_file(repo, "t.txt", "t\n", "t");
  // An orphan checkout starts a branch without parent commits, so `lonely` shares no history with
  // main even though its first commit still carries main's files from the index.
  sb.git({"checkout", "-q", "--orphan", "lonely"}, repo);
  sb.commit_file(repo, "l.txt", "l\n", "l");
  sb.git({"checkout", "-q", "main"}, repo);
  Repository r = open(repo);
  auto target = qv::git::load_integration_target(r);
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (qv::git::IntegrationTarget{"main", id(repo, "main")}));
  // topic was cut from main's tip, so the merge base is main's own commit and the two ids
  // coincide.
  EXPECT_EQ(qv::git::branch_diff_base(r, "topic"), (qv::git::DiffBase{"main", id(repo, "main"), id(repo, "main")}));
  // No shared history: both measured from the empty tree.
  std::string empty(qv::git::kEmptyTreeSha1);
  EXPECT_EQ(qv::git::branch_diff_base(r, "lonely"), (qv::git::DiffBase{"main", empty, empty}));
  // An unknown branch is no error: the target and its id are still given, and only the last id is
  // absent.
  EXPECT_EQ(qv::git::branch_diff_base(r, "no-such-branch"), (qv::git::DiffBase{"main", id(repo, "main"), std::nullopt}));

  // The id of the empty tree depends on the repository's hash, so a SHA-256 repository must get
  // the other constant; the SHA-1 one would name no object there.
  fs::path sha256 = sb.root() / "sha256";
  sb.git({"init", "-q", "--object-format=sha256", sha256.string()}, sb.root());
  EXPECT_EQ(qv::git::empty_tree_sha(open(sha256)).value(), qv::git::kEmptyTreeSha256);
}

TEST_F(Integration, UpstreamIfTargetLags) {
  fs::path repo = sb.make_repo();
  sb.git({"remote", "add", "origin", (sb.root() / "nowhere").string()}, repo);
  sb.git({"config", "branch.main.remote", "origin"}, repo);
  sb.git({"config", "branch.main.merge", "refs/heads/main"}, repo);
  // History after this setup: main at the first commit, origin/main one commit further, and
  // feature one commit past origin/main.
  sb.git({"checkout", "-q", "-b", "up"}, repo);
  sb.commit_file(repo, "u.txt", "u\n", "upstream moved");
  sb.git({"update-ref", "refs/remotes/origin/main", "up"}, repo);
  // HEAD forked from the upstream after the point the local main has.
  sb.git({"checkout", "-q", "-b", "feature"}, repo);
  sb.commit_file(repo, "f.txt", "f\n", "feature");
  Repository r = open(repo);
  // HEAD shares the "upstream moved" commit with origin/main but only the first commit with local
  // main, so measuring from main would count upstream work as part of feature.
  EXPECT_EQ(qv::git::upstream_if_target_lags(r, "main").value(), std::optional<std::string>("origin/main"));
  EXPECT_EQ(qv::git::upstream_if_target_lags(r, "up").value(), std::nullopt);  // no upstream
  // A local main strictly behind its upstream: the upstream, wherever HEAD forked.
  sb.git({"checkout", "-q", "main"}, repo);
  // HEAD is now main itself, so the answer rests on main being strictly behind its upstream. Each
  // question after a change of HEAD or refs goes to a new handle.
  EXPECT_EQ(qv::git::upstream_if_target_lags(open(repo), "main").value(), std::optional<std::string>("origin/main"));
  // Diverged, HEAD forked from the local main: the local main holds the fork point.
  sb.commit_file(repo, "l.txt", "l\n", "local only");
  sb.git({"checkout", "-q", "-b", "local-work"}, repo);
  EXPECT_EQ(qv::git::upstream_if_target_lags(open(repo), "main").value(), std::nullopt);
  // Level with its upstream: none.
  sb.git({"update-ref", "refs/remotes/origin/main", "main"}, repo);
  EXPECT_EQ(qv::git::upstream_if_target_lags(open(repo), "main").value(), std::nullopt);
}

TEST_F(Integration, ProbesThroughAScratchHandleAddNoObjectsToTheRepository) {
  fs::path repo = sb.make_repo();
  // The merged tree holds u.txt and m.txt together, a tree that neither branch has, so git has to
  // write a new object for it. A merge whose result already existed would prove nothing here.
  cases()[7].build(sb, repo);  // a clean merge that writes a new tree
  std::string b = id(repo, "topic"), t = id(repo, "main");
  std::string tree = id(repo, "topic^{tree}");
  size_t before = object_count(repo);

  Repository r = open(repo);
  fs::path scratch_dir;
  {
    // The handle returned here sends new objects to a temporary directory while still reading the
    // repository's own.
    auto scratch = r.create_scratch_object_dir();
    ASSERT_TRUE(scratch) << scratch.error().full_message();
    ASSERT_TRUE(scratch->scratch());
    EXPECT_FALSE(r.scratch());  // the handle it was made from is unchanged
    scratch_dir = scratch->scratch()->objects_dir;
    EXPECT_TRUE(scratch_dir.filename().string().starts_with("quorvel-list-objects-"));
    EXPECT_TRUE(r.cache().scratch_object_dirs.contains(scratch_dir.string()));
    // Takes the target first and then the branch, while merge_add_probe below takes the branch
    // first. The result has two layers: the outer one reports a failed git run, the inner one is
    // empty when the merge conflicts.
    auto merged = qv::git::merge_tree_write(*scratch, t, b);
    ASSERT_TRUE(merged) << merged.error().full_message();
    ASSERT_TRUE(*merged);
    EXPECT_EQ(qv::git::has_merge_conflicts_with_tree(*scratch, t, b, tree).value(), false);
    // Merging would add u.txt, and no commit on main matches topic's patch.
    EXPECT_EQ(qv::git::merge_add_probe(*scratch, b, t).value(), (qv::git::MergeProbeResult{true, false}));
    // These two checks belong together: the repository gained nothing, and the scratch directory
    // is not empty, so objects were written, only elsewhere.
    EXPECT_EQ(object_count(repo), before);
    EXPECT_FALSE(fs::is_empty(scratch_dir));
    // At the end of the scope the copy is destroyed first and the original after it; the directory
    // must be gone once both are.
    Repository copy = *scratch;  // copies share the database
  }
  EXPECT_FALSE(fs::exists(scratch_dir));
  // `r` outlives the scratch handle, and its record of the directory has to disappear along with
  // the directory.
  EXPECT_FALSE(r.cache().scratch_object_dirs.contains(scratch_dir.string()));

  // The same probe through a plain handle writes into the repository.
  ASSERT_TRUE(qv::git::merge_tree_write(open(repo), t, b));
  EXPECT_GT(object_count(repo), before);
}

TEST_F(Integration, ScratchAlternatesQuoteThePathAndKeepTheInheritedList) {
  // The input is `/a "b"\c`, a tab, and `d`. The path is wrapped in double quotes, with quotes and
  // backslashes escaped and the tab written as `\t`. Without the quoting, a colon inside a path
  // would read as the separator between list entries.
  EXPECT_EQ(qv::git::scratch_alternates("/a \"b\"\\c\td", nullptr), R"("/a \"b\"\\c\td")");
  // The inherited list follows after a colon exactly as it was given. A null pointer and an empty
  // string both mean that there is none, and then no trailing colon is added.
  EXPECT_EQ(qv::git::scratch_alternates("/objects", "/x:/y"), "\"/objects\":/x:/y");
  EXPECT_EQ(qv::git::scratch_alternates("/objects", ""), "\"/objects\"");
}

TEST_F(Integration, ScratchFallsBackToTheCommonDirectoryWhenTempIsUnwritable) {
  fs::path repo = sb.make_repo();
  Repository r = open(repo);
  // Points the temporary directory at a path that does not exist, so creating anything there
  // fails.
  setenv("TMPDIR", (sb.root() / "missing-tmp").c_str(), 1);
  auto scratch = r.create_scratch_object_dir();
  ASSERT_TRUE(scratch) << scratch.error().full_message();
  // The fallback sits directly in the git common directory, so creating the scratch database still
  // succeeds.
  EXPECT_EQ(scratch->scratch()->objects_dir.parent_path(), r.git_common_dir());
}

TEST_F(Integration, ConflictProbesShareOneEntryForBothOrders) {
  fs::path repo = sb.make_repo();
  cases()[6].build(sb, repo);  // add/add conflict on g.txt
  std::string b = id(repo, "topic"), t = id(repo, "main");
  qvtest::CountingGit git(sb);
  Repository r = open(repo);
  // A conflict is a successful answer with an empty tree, not an error; `.value()` would fail on
  // an error.
  EXPECT_EQ(qv::git::merge_tree_write(r, t, b).value(), std::nullopt);
  EXPECT_EQ(qv::git::has_merge_conflicts(r, t, b, t, b).value(), true);
  // Asked with the ids swapped. Whether two commits conflict does not depend on their order, so
  // one entry must serve both.
  EXPECT_EQ(qv::git::cached_merge_conflicts(r, b, t), std::optional<bool>(true));
  git.take();
  // The same ordered pair within the handle runs no git again.
  EXPECT_EQ(qv::git::merge_tree_write(r, t, b).value(), std::nullopt);
  EXPECT_COUNTED_GIT_CALLS(git, 0);

  // Unrelated histories conflict without a simulation.
  sb.git({"checkout", "-q", "--orphan", "lonely"}, repo);
  sb.commit_file(repo, "l.txt", "l\n", "l");
  std::string l = id(repo, "lonely");
  Repository fresh = open(repo);
  // Without a common ancestor the answer is a conflict, and the probe reports a merge that would
  // add something with no patch match.
  EXPECT_EQ(qv::git::has_merge_conflicts(fresh, l, t, l, t).value(), true);
  EXPECT_EQ(qv::git::merge_add_probe(fresh, l, t).value(), (qv::git::MergeProbeResult{true, false}));
}

TEST_F(Integration, FailuresAreNeverMemoisedOrStored) {
  fs::path repo = sb.make_repo();
  cases()[6].build(sb, repo);
  std::string b = id(repo, "topic"), t = id(repo, "main");
  // Has the form of a SHA-1 object id but names no object in this repository.
  std::string bogus(40, 'e');
  qvtest::CountingGit git(sb);
  Repository r = open(repo);
  git.take();
  // git exits 1 for an object it cannot merge as for a conflict: still a failure.
  EXPECT_FALSE(qv::git::merge_tree_write(r, t, bogus));
  // The same question twice gives two git runs below, which shows that the failure was not
  // remembered.
  EXPECT_FALSE(qv::git::merge_tree_write(r, t, bogus));
  EXPECT_COUNTED_GIT_CALLS(git, 2);
  EXPECT_FALSE(qv::git::is_ancestor(r, bogus, t));
  EXPECT_FALSE(qv::git::merge_base_of_commits(r, bogus, t));
  // None of the failed questions above left a file behind, so a later run can ask again once the
  // object exists.
  EXPECT_EQ(qv::cache::count_git_result_entries(r.git_common_dir()), 0u);

  // A failed patch-id run answers conservatively, and the answer is not kept.
  git.fail("patch-id");
  // The merge part is still known to be true; the patch match falls back to false, so the branch
  // is treated as not integrated. Storing that would make a passing failure permanent, hence the
  // check that no file exists.
  EXPECT_EQ(qv::git::merge_add_probe(r, b, t).value(), (qv::git::MergeProbeResult{true, false}));
  EXPECT_FALSE(fs::exists(cache_file(repo, qv::cache::kMergeAddProbe, b, t)));
  git.heal();
  // The new handle starts without memos, finds no file, runs the full test and this time stores
  // the match.
  EXPECT_EQ(qv::git::merge_add_probe(open(repo), b, t).value(), (qv::git::MergeProbeResult{true, true}));
  EXPECT_TRUE(fs::exists(cache_file(repo, qv::cache::kMergeAddProbe, b, t)));
}

// A squash-merged branch whose target then has `commits` commits since the merge base.
void build_long_target(qvtest::Sandbox& sb, const fs::path& repo, int commits) {
  // `commits` must be at least 2. For 500, fast-import adds 498 commits on top of the two from the
  // case. They have no file changes, so each keeps its parent's tree and the squashed commit
  // remains the only one that matches topic.
  cases()[6].build(sb, repo);  // two target commits since the merge base
  // One fast-import stream replaces hundreds of `git commit` processes. Only the first commit
  // needs a `from` line naming main's current tip; the later ones continue the branch inside the
  // stream. `[ $i = 1 ] && ...` is false in the other rounds, which `set -e` tolerates on the left
  // of `&&`. The doubled backslashes reach printf as `\n`.
  std::string script =
      "{ for i in $(seq 1 " + std::to_string(commits - 2) +
      "); do printf 'commit refs/heads/main\\ncommitter T <t@t> 1700000000 +0000\\ndata 2\\nc\\n'; "
      "[ $i = 1 ] && printf 'from %s\\n' \"$(git rev-parse main)\"; printf '\\n'; done; } | git fast-import --quiet";
  auto r = sb.run({"bash", "-c", "set -e; " + script}, repo);
  ASSERT_TRUE(r.ok()) << r.err;
}

TEST_F(Integration, PatchIdTestRunsUpTo500TargetCommits) {
  fs::path at_cap = sb.make_repo("at-cap");
  build_long_target(sb, at_cap, 500);
  // The initial commit plus 500 since the merge base. The cap counts only the latter, so this
  // repository sits exactly on the limit and the patch-id test still runs.
  ASSERT_EQ(qv::utils::trim(sb.git({"rev-list", "--count", "main"}, at_cap)), "501");
  EXPECT_EQ(qv::git::merge_add_probe(open(at_cap), id(at_cap, "topic"), id(at_cap, "main")).value(),
            (qv::git::MergeProbeResult{true, true}));

  fs::path over = sb.make_repo("over-cap");
  build_long_target(sb, over, 501);
  // Opened after the repository is built, so it records only what the probe logs.
  qvtest::ScopedCapture capture({"quorvel::git::repository::integration"});
  std::string b = id(over, "topic"), t = id(over, "main");
  EXPECT_EQ(qv::git::merge_add_probe(open(over), b, t).value(), (qv::git::MergeProbeResult{true, false}));
  auto events = capture->of("quorvel::git::repository::integration");
  ASSERT_EQ(events.size(), 1u);
  // main has 502 commits here, so `main~501` is the initial commit, which is also the merge base
  // and the start of the skipped range.
  EXPECT_EQ(events[0].message, "skipping patch-id squash-merge check: 501 commits in " + id(over, "main~501") + ".." +
                                   t + " exceeds cap of 500");
  EXPECT_EQ(*events[0].field("target_commit_count"), qv::logging::FieldValue(uint64_t{501}));
  // The limit is a real answer: kept.
  EXPECT_EQ(qvtest::read_file(cache_file(over, qv::cache::kMergeAddProbe, b, t)),
            R"({"would_merge_add":true,"is_patch_id_match":false})");
}

TEST_F(Integration, MergeBasesAndSinglePairCounts) {
  fs::path repo = sb.make_repo();
  sb.git({"checkout", "-q", "-b", "topic"}, repo);
  sb.commit_file(repo, "a.txt", "a\n", "a");
  sb.commit_file(repo, "b.txt", "b\n", "b");
  sb.git({"checkout", "-q", "main"}, repo);
  sb.commit_file(repo, "m.txt", "m\n", "m");
  sb.git({"checkout", "-q", "--orphan", "lonely"}, repo);
  sb.commit_file(repo, "l.txt", "l\n", "l");
  // Despite their names, `base` is main's tip and `head` is topic's; the common ancestor of the
  // two is `root`.
  std::string base = id(repo, "main"), head = id(repo, "topic"), l = id(repo, "lonely"), root = id(repo, "main~1");
  qvtest::CountingGit git(sb);
  Repository r = open(repo);
  git.take();
  // A commit is its own merge base, so equal ids are answered without git.
  EXPECT_EQ(qv::git::merge_base_of_commits(r, base, base).value(), base);
  EXPECT_COUNTED_GIT_CALLS(git, 0);
  EXPECT_EQ(qv::git::merge_base(r, "main", "topic").value(), root);  // names resolve first
  EXPECT_EQ(qv::git::merge_base_of_commits(r, head, base).value(), root);  // both orders share one entry
  // Counts are given for the second commit against the first: topic has a and b, which main lacks,
  // and lacks m, hence 2 ahead and 1 behind. Swapping the arguments swaps the numbers.
  EXPECT_EQ(qv::git::ahead_behind(r, base, head).value(), (qv::git::AheadBehind{2, 1}));
  EXPECT_EQ(qv::git::ahead_behind(r, head, base).value(), (qv::git::AheadBehind{1, 2}));
  EXPECT_EQ(qv::git::ahead_behind(r, root, base).value(), (qv::git::AheadBehind{1, 0}));
  EXPECT_EQ(qv::git::merge_base_of_commits(r, l, base).value(), std::nullopt);
  // Unrelated commits give 0/0 and not the raw counts, which would be the full size of each
  // history.
  EXPECT_EQ(qv::git::ahead_behind(r, base, l).value(), (qv::git::AheadBehind{0, 0}));
  auto [lo, hi] = std::minmax(l, base);
  // The absence of a merge base is stored as `null`, so the unrelated pair is not asked again.
  EXPECT_EQ(qvtest::read_file(cache_file(repo, qv::cache::kMergeBase, lo, hi)), "null");
  // Unlike the merge base, the ahead-behind key keeps the base first and is not sorted, since the
  // two directions have different answers.
  EXPECT_EQ(qvtest::read_file(cache_file(repo, qv::cache::kAheadBehind, base, l)), "[0,0]");
  EXPECT_EQ(qvtest::read_file(cache_file(repo, qv::cache::kAheadBehind, base, head)), "[2,1]");
  git.take();
  // Another handle answers every pair from the files.
  Repository again = open(repo);
  git.take();
  EXPECT_EQ(qv::git::ahead_behind(again, base, head).value(), (qv::git::AheadBehind{2, 1}));
  EXPECT_EQ(qv::git::merge_base_of_commits(again, l, base).value(), std::nullopt);
  EXPECT_COUNTED_GIT_CALLS(git, 0);
  EXPECT_EQ(qv::git::count_commits(again, "main", "topic").value(), 2u);
  EXPECT_EQ(qv::git::count_range(again, root + ".." + base).value(), 1u);
}

// Merge bases asked ahead for many pairs: a rev-parse per eight pairs, each answer as
// `git merge-base` gives it (none for a pair without shared history); a pair with two merge
// bases is left to its own `git merge-base`.
TEST_F(Integration, MergeBasesOfManyPairsComeFromAFewRevParses) {
  fs::path repo = branch_spread("$(seq -f a%g 1 12)");
  // Builds a criss-cross: x and y are siblings on root, p merges x with y, and q merges y with x.
  // Both x and y are then best common ancestors of p and q, so the pair has two merge bases.
  bash(repo,
       "tree=$(git rev-parse main^{tree}); root=$(git rev-parse main~1); "
       "x=$(git commit-tree $tree -p $root -m x); y=$(git commit-tree $tree -p $root -m y); "
       "git update-ref refs/heads/p $(git commit-tree $tree -p $x -p $y -m p); "
       "git update-ref refs/heads/q $(git commit-tree $tree -p $y -p $x -m q)");
  std::string base = id(repo, "main");
  std::vector<std::pair<std::string, std::string>> pairs;
  for (int i = 1; i <= 12; ++i) pairs.emplace_back(base, id(repo, "a" + std::to_string(i)));
  // Index 12 is the pair without shared history, 13 the one with two merge bases, 14 a commit
  // against its own ancestor. The loop below relies on these positions.
  pairs.emplace_back(id(repo, "lonely"), base);
  pairs.emplace_back(id(repo, "p"), id(repo, "q"));
  pairs.emplace_back(base, id(repo, "b01"));
  pairs.emplace_back(base, base);  // no question
  qvtest::CountingGit git(sb);
  Repository r = open(repo);
  git.take();
  qv::git::prefetch_merge_bases(r, pairs);
  // Fifteen pairs are too few to share out: one run answers them all.
  auto calls = git.take();
  EXPECT_EQ(calls.size(), 1u) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(calls_with(calls, "rev-parse").size(), 1u);
  // The bound leaves out the last pair, which compares a commit with itself, and index 13 is
  // skipped because it was not answered ahead.
  for (size_t i = 0; i + 1 < pairs.size(); ++i) {
    if (i == 13) continue;
    const auto& [a, b] = pairs[i];
    auto got = qv::git::merge_base_of_commits(r, a, b);
    ASSERT_TRUE(got) << got.error().full_message();
    // Uses run() and not git() because `git merge-base` exits with 1 for the unrelated pair; that
    // exit is expected here and becomes an empty result.
    auto expected = sb.run({"git", "merge-base", a, b}, repo);
    EXPECT_EQ(*got, expected.ok() ? std::optional<std::string>(std::string(qv::utils::trim(expected.out)))
                                  : std::nullopt)
        << i;
  }
  // Covers the whole loop: every answer in it was already held by the handle.
  EXPECT_COUNTED_GIT_CALLS(git, 0);
  // The pair with two merge bases asks git itself, as if nothing had been asked ahead.
  auto both = qv::git::merge_base_of_commits(r, pairs[13].first, pairs[13].second);
  ASSERT_TRUE(both && *both);
  EXPECT_EQ(**both, qv::utils::trim(sb.git({"merge-base", pairs[13].first, pairs[13].second}, repo)));
  EXPECT_EQ(calls_with(git.take(), "merge-base").size(), 1u);
  // The answers were kept: another handle asks nothing ahead.
  Repository again = open(repo);
  git.take();
  // Includes the pair with two merge bases, whose answer was stored when it was asked on its own
  // just above.
  qv::git::prefetch_merge_bases(again, pairs);
  EXPECT_EQ(calls_with(git.take(), "rev-parse").size(), 0u);
}

// The diffs and merges of many branches against a target asked ahead after their merge bases:
// each answer as the single-pair question would give it, without a git run of its own.
TEST_F(Integration, BranchDiffsAndMergesOfManyPairsComeFromBatches) {
  fs::path repo = branch_spread("$(seq -f a%g 1 3)");
  // clash starts before m.txt existed and adds its own, so it conflicts with main. grow adds one
  // line to a new file and one to m.txt. mode changes only the executable bit, a diff with a
  // changed file but no changed lines. The a branches have main's tree and no diff at all.
  bash(repo,
       "git config user.name t; git config user.email t@t; "
       "git checkout -q -b clash main~1; echo clash > m.txt; git add m.txt; git commit -qm clash; "
       "git checkout -q -b grow main; echo one > g.txt; echo two >> m.txt; git add g.txt m.txt; git commit -qm grow; "
       "git checkout -q -b mode main; chmod +x m.txt; git commit -qam mode; git checkout -q main");
  std::string base = id(repo, "main");
  std::vector<std::string> heads;
  for (auto name : {"a1", "a2", "a3", "clash", "grow", "mode"}) heads.push_back(id(repo, name));
  qv::git::CommitPairs pairs;
  for (const auto& h : heads) pairs.emplace_back(base, h);
  qvtest::CountingGit git(sb);
  Repository r = open(repo);
  git.take();
  // Merge bases come first because a branch's diff starts at its merge base. In the other order
  // the diffs would lack their starting points.
  qv::git::prefetch_merge_bases(r, pairs);
  qv::git::prefetch_branch_diffs(r, pairs);
  qv::git::prefetch_merge_trees(r, pairs);
  auto calls = git.take();
  EXPECT_EQ(calls_with(calls, "diff-tree --stdin").size(), 1u) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(calls_with(calls, "merge-tree --stdin").size(), 1u) << qvtest::CountingGit::joined(calls);
  // One command holding `a...b` ranges supplies all merge bases, which is why no separate
  // `merge-base` call may appear.
  EXPECT_EQ(calls_with(calls, "...").size(), 1u) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(calls_with(calls, "merge-base").size(), 0u) << qvtest::CountingGit::joined(calls);
  for (const auto& h : heads) {
    std::string mb(qv::utils::trim(sb.git({"merge-base", base, h}, repo)));
    auto stat = sb.git({"diff-tree", "--ignore-submodules=none", "-r", "--shortstat", "--find-renames", mb, h}, repo);
    // git prints nothing for an empty diff, as for the a branches, and the fallback turns that
    // into zeros.
    auto counts = qv::git::parse::parse_shortstat_counts(stat).value_or(qv::git::parse::ShortstatCounts{});
    // A conflict gives a non-zero exit code, so `tree` stays empty, just as merge_tree_write
    // reports it.
    auto merged = sb.run({"git", "merge-tree", "--write-tree", base, h}, repo);
    std::optional<std::string> tree;
    if (merged.exit_code == 0) tree = std::string(qv::utils::trim(merged.out));
    git.take();
    EXPECT_EQ(qv::git::diff_stats(r, base, h).value(), (qv::cache::LineDiff{counts.insertions, counts.deletions})) << h;
    // Decided by files and not by lines: mode has 0 insertions and 0 deletions but one changed
    // file, so it does add something.
    EXPECT_EQ(qv::git::has_added_changes(r, h, base).value(), counts.files > 0) << h;
    EXPECT_EQ(qv::git::merge_tree_write(r, base, h).value(), tree) << h;
    EXPECT_COUNTED_GIT_CALLS(git, 0);
  }
  // Fixed answers for three branches, so the comparison above cannot pass merely because both
  // sides agree on the same wrong value.
  EXPECT_FALSE(qv::git::merge_tree_write(r, base, id(repo, "clash")).value());
  EXPECT_TRUE(qv::git::has_added_changes(r, id(repo, "mode"), base).value());
  EXPECT_FALSE(qv::git::has_added_changes(r, id(repo, "a1"), base).value());
}

// The conflict check of a worktree's changes from the commits alone: where it answers, the
// answer is the one the merge with the changes written as a commit gives; where a side
// touched a changed path, or the two lack one merge base, it leaves the question open.
TEST_F(Integration, ConflictsBesideUntouchedPathsFollowFromTheCommits) {
  fs::path repo = sb.make_repo();
  // Relative to root, main appends to b.txt and d/x.txt, clean to c.txt, clash to b.txt, and moved
  // renames r.txt to s.txt. p and q form a criss-cross with two merge bases. The expectations in
  // the table follow from which of these paths overlap.
  bash(repo,
       "git config user.name t; git config user.email t@t; "
       "mkdir d; for f in a b c r; do printf '1\\n2\\n3\\n%s\\n' $f > $f.txt; done; echo x > d/x.txt; "
       "git add -A; git commit -qm root; git branch root; "
       "git checkout -q -b clean; echo own >> c.txt; git commit -qam clean; "
       "git checkout -q -b clash root; echo theirs >> b.txt; git commit -qam clash; "
       "git checkout -q -b moved root; git mv r.txt s.txt; git commit -qm moved; "
       "git checkout -q main; echo ours >> b.txt; echo y >> d/x.txt; git commit -qam main; "
       "tree=$(git rev-parse root^{tree}); x=$(git commit-tree $tree -p root -m x); y=$(git commit-tree $tree -p root -m y); "
       "git update-ref refs/heads/p $(git commit-tree $tree -p $x -p $y -m p); "
       "git update-ref refs/heads/q $(git commit-tree $tree -p $y -p $x -m q); "
       "git update-ref refs/heads/lonely $(git commit-tree $(git mktree </dev/null) -m lonely)");
  // Local to this test and hides the Case of the table above. `changed` stands for the paths
  // edited in a worktree on top of `parent`; an empty `answer` means that the check must not
  // decide.
  struct Case {
    const char* base;
    const char* parent;
    std::vector<std::string> changed;
    std::optional<bool> answer;
  };
  // In the second row, main and clash both append to b.txt, so they conflict whatever happens to
  // a.txt and c.txt. Where an edited path was also touched by a side, the result would depend on
  // the contents, so the answer stays open.
  const Case cases[] = {
      {"main", "clean", {"a.txt"}, false},
      {"main", "clash", {"a.txt", "c.txt"}, true},
      {"main", "root", {"a.txt"}, false},   // the parent has no changes of its own
      {"main", "moved", {"a.txt"}, false},
      {"main", "clean", {"b.txt"}, std::nullopt},   // the base changed it
      {"main", "clean", {"c.txt"}, std::nullopt},   // the parent changed it
      {"main", "moved", {"s.txt"}, std::nullopt},   // the parent renamed it there
      {"main", "clean", {"d"}, std::nullopt},       // holds a path the base changed
      {"p", "q", {"a.txt"}, std::nullopt},          // two merge bases
      {"main", "lonely", {"a.txt"}, std::nullopt},  // no shared history
  };
  for (const auto& c : cases) {
    std::string base = id(repo, c.base), parent = id(repo, c.parent);
    Repository r = open(repo);
    auto got = qv::git::merge_conflicts_beside(r, base, parent, c.changed);
    ASSERT_TRUE(got) << got.error().full_message();
    EXPECT_EQ(*got, c.answer) << c.parent << " " << c.changed[0];
    // The rest needs a definite answer to compare with, so rows left open stop here.
    if (!c.answer) continue;
    // The same question with the changes written: each changed file gets a line of its own.
    std::string script = "export GIT_INDEX_FILE=$(mktemp -u); git read-tree " + parent + "; ";
    for (const auto& path : c.changed)
      script += "b=$( (git cat-file -p " + parent + ":" + path + "; echo mine) | git hash-object -w --stdin); "
                "git update-index --cacheinfo 100644,$b," + path + "; ";
    // write-tree is the only command whose output reaches stdout, so the trimmed output is the
    // tree id.
    script += "git write-tree; rm -f $GIT_INDEX_FILE";
    auto written = sb.run({"bash", "-c", script}, repo);
    ASSERT_TRUE(written.ok()) << written.err;
    std::string tree(qv::utils::trim(written.out));
    // A full merge with the written tree has to agree with the answer derived from the commits
    // alone.
    EXPECT_EQ(qv::git::has_merge_conflicts_with_tree(open(repo), base, parent, tree).value(), *c.answer) << c.parent;
    // Kept by the paths: another handle asks git nothing, whatever the contents.
    qvtest::CountingGit git(sb);
    Repository again = open(repo);
    git.take();
    EXPECT_EQ(qv::git::merge_conflicts_beside(again, base, parent, c.changed).value(), c.answer) << c.parent;
    EXPECT_COUNTED_GIT_CALLS(git, 0);
  }
}

// The paths each side changed since the merge base, asked for many pairs at once: what each
// pair asked alone gives, from one run, and what the conflict check then asks instead.
TEST_F(Integration, ChangedPathsOfManyPairsComeFromOneBatch) {
  fs::path repo = sb.make_repo();
  // 'sp ace' has a space in its name and dir/nested sits in a subdirectory, so the batch output
  // must be split into paths correctly for both. `quiet` stays untouched on every branch.
  bash(repo,
       "git config user.name t; git config user.email t@t; mkdir dir; "
       "for f in quiet m.txt 'sp ace' dir/nested; do echo 1 > \"$f\"; done; git add -A; git commit -qm root; "
       "git branch root; git checkout -q -b side; echo 2 > 'sp ace'; echo 2 > dir/nested; git commit -qam side; "
       "git checkout -q -b gone root; git rm -q m.txt; git commit -qm gone; "
       "git checkout -q main; echo 2 > m.txt; git commit -qam main");
  std::string base = id(repo, "main"), root = id(repo, "root");
  // Each entry is a base, a head and their merge base. In the third, root is an ancestor of main
  // and equals the merge base; in the last, all three are one commit, so both sides changed
  // nothing.
  const std::vector<qv::git::PairWithBase> pairs = {
      {base, id(repo, "side"), root}, {base, id(repo, "gone"), root}, {base, root, root}, {base, base, base}};
  qvtest::CountingGit git(sb);
  Repository r = open(repo);
  git.take();
  auto known = qv::git::prefetch_changed_paths(r, pairs);
  auto calls = git.take();
  EXPECT_EQ(calls.size(), 1u) << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(calls_with(calls, "diff-tree --stdin").size(), 1u);
  // Both directions are checked because the key is directed: the entry for (a, b) lists what b
  // changed since the merge base. Pairs without changes must still have an entry, so an empty list
  // differs from an unknown pair.
  for (const auto& p : pairs)
    for (const auto& [a, b] : {std::pair{p.base, p.head}, std::pair{p.head, p.base}}) {
      auto alone = qv::git::paths_changed_since_merge_base(open(repo), a, b);
      ASSERT_TRUE(alone && *alone);
      auto it = known.find(qv::git::pair_key(a, b));
      ASSERT_NE(it, known.end()) << a << " " << b;
      // Both lists are sorted first, since their order is not part of what is compared.
      auto expected = **alone;
      std::sort(expected.begin(), expected.end());
      auto got = it->second;
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, expected) << a << " " << b;
    }
  EXPECT_EQ(known.at(qv::git::pair_key(base, id(repo, "side"))), (std::vector<std::string>{"dir/nested", "sp ace"}));
  git.take();
  // side and main changed different files, so they merge cleanly. gone deleted m.txt while main
  // edited it, which is a conflict. For "dir", side changed dir/nested below it, so the answer
  // stays open.
  EXPECT_EQ(qv::git::merge_conflicts_beside(r, base, id(repo, "side"), {"quiet"}, &known).value(), false);
  EXPECT_EQ(qv::git::merge_conflicts_beside(r, base, id(repo, "gone"), {"quiet"}, &known).value(), true);
  EXPECT_EQ(qv::git::merge_conflicts_beside(r, base, id(repo, "side"), {"dir"}, &known).value(), std::nullopt);
  // The paths came from `known`, so none of the three questions needed a diff of its own.
  EXPECT_EQ(calls_with(git.take(), "diff-tree").size(), 0u);
}

TEST_F(Integration, AheadBehindOfManyBranchesComesFromOneForEachRef) {
  // Gives 22 branches: b01 to b10 one behind, b11 to b20 one ahead, lonely and main.
  fs::path repo = branch_spread("$(seq -f b%g 11 20)");
  std::string base = id(repo, "main");
  qvtest::CountingGit git(sb);
  auto batches = [](const std::vector<std::string>& calls) { return calls_with(calls, "%(ahead-behind:"); };
  {
    Repository r = open(repo);
    git.take();
    auto snap = qv::git::ahead_behind_all(r, "main");
    ASSERT_TRUE(snap) << snap.error().full_message();
    auto found = batches(git.take());
    ASSERT_EQ(found.size(), 1u);
    // With nothing cached, the whole of refs/heads/ is listed instead of naming each branch.
    EXPECT_EQ(found[0], "for-each-ref --format=%(refname) %(objectname) %(ahead-behind:" + base + ") refs/heads/");
    EXPECT_EQ(snap->ahead_behind("main", "refs/heads/b01"), (std::optional<qv::git::AheadBehind>({0, 1})));
    EXPECT_EQ(snap->ahead_behind("main", "refs/heads/b15"), (std::optional<qv::git::AheadBehind>({1, 0})));
    EXPECT_EQ(snap->ahead_behind("main", "refs/heads/main"), (std::optional<qv::git::AheadBehind>({0, 0})));
    EXPECT_EQ(snap->ahead_behind("main", "refs/heads/lonely"), (std::optional<qv::git::AheadBehind>({0, 0})));
    EXPECT_EQ(snap->ahead_behind("refs/heads/main", "refs/heads/b01"), std::nullopt);  // keyed by the spelling given
  }
  fs::path dir = repo / ".git" / "qv" / "cache" / "ahead-behind";
  // The 13 are the shared commit of b01 to b10, the ten commits of b11 to b20, lonely and main.
  EXPECT_EQ(qv::cache::count_entries(dir), 13u);  // one per commit: b01..b10 share one
  {
    Repository r = open(repo);
    git.take();
    // The entries are keyed by commit id, so another spelling of the same base finds them. The
    // snapshot, in contrast, answers under the spelling used in this call.
    auto snap = qv::git::ahead_behind_all(r, "refs/heads/main");
    EXPECT_TRUE(batches(git.take()).empty());
    EXPECT_EQ(snap->ahead_behind("refs/heads/main", "refs/heads/b12"), (std::optional<qv::git::AheadBehind>({1, 0})));
  }
  // Three misses are left to the row tasks.
  for (const char* b : {"b11", "b12", "b13"}) fs::remove(cache_file(repo, qv::cache::kAheadBehind, base, id(repo, b)));
  {
    Repository r = open(repo);
    git.take();
    auto snap = qv::git::ahead_behind_all(r, "main");
    EXPECT_TRUE(batches(git.take()).empty());
    // An uncounted branch has no value, which differs from 0/0.
    EXPECT_EQ(snap->ahead_behind("main", "refs/heads/b12"), std::nullopt);
    EXPECT_EQ(snap->ahead_behind("main", "refs/heads/b14"), (std::optional<qv::git::AheadBehind>({1, 0})));
  }
  // Nine misses: one batch naming exactly them.
  for (int i = 14; i <= 19; ++i)
    fs::remove(cache_file(repo, qv::cache::kAheadBehind, base, id(repo, "b" + std::to_string(i))));
  {
    Repository r = open(repo);
    git.take();
    auto snap = qv::git::ahead_behind_all(r, "main");
    auto found = batches(git.take());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].ends_with(") refs/heads/b11 refs/heads/b12 refs/heads/b13 refs/heads/b14 refs/heads/b15 "
                                   "refs/heads/b16 refs/heads/b17 refs/heads/b18 refs/heads/b19"))
        << found[0];
    EXPECT_EQ(snap->ahead_behind("main", "refs/heads/b12"), (std::optional<qv::git::AheadBehind>({1, 0})));
  }
  // A base that names no branch: raw counts, nothing stored.
  qv::cache::clear_entries(dir).value();
  {
    Repository r = open(repo);
    // Here the base is passed as a commit id and not as a branch name.
    auto snap = qv::git::ahead_behind_all(r, base);
    EXPECT_EQ(snap->ahead_behind(base, "refs/heads/b01"), (std::optional<qv::git::AheadBehind>({0, 1})));
    EXPECT_EQ(qv::cache::count_entries(dir), 0u);
    // A ")" in the base would end the format atom: such a base is named by its id.
    sb.git({"tag", "v1)x", "main~1"}, repo);
    auto tagged = qv::git::ahead_behind_all(r, "v1)x");
    ASSERT_TRUE(tagged);
    // The tag sits on main~1. b15 is main plus one commit, so it is two ahead of the tag, while
    // b01 is the tagged commit itself.
    EXPECT_EQ(tagged->ahead_behind("v1)x", "refs/heads/b15"), (std::optional<qv::git::AheadBehind>({2, 0})));
    EXPECT_EQ(tagged->ahead_behind("v1)x", "refs/heads/b01"), (std::optional<qv::git::AheadBehind>({0, 0})));
    // A base git cannot resolve: an empty map, no error.
    qvtest::ScopedCapture capture({"quorvel::git::repository::ref_snapshot"});
    auto bad = qv::git::ahead_behind_all(r, "no-such-rev");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->ahead_behind("no-such-rev", "refs/heads/b01"), std::nullopt);
    // The unresolvable base leaves one log event as its only trace, since the call itself
    // succeeds.
    EXPECT_EQ(capture->of("quorvel::git::repository::ref_snapshot").size(), 1u);
  }
}

// Remote-tracking branches asked for are counted in the same run as the local ones, with the
// counts each would get on its own (an unrelated one as 0/0), and stored alike.
TEST_F(Integration, AheadBehindCountsRemoteTrackingBranchesInTheSameRun) {
  fs::path repo = branch_spread("ahead");
  // Each asked ref copies a local branch, which covers one behind, one ahead and unrelated.
  // `unasked` is there to show that refs outside the list stay out of the batch.
  bash(repo, "for b in b01 ahead lonely; do git update-ref refs/remotes/origin/r-$b refs/heads/$b; done; "
             "git update-ref refs/remotes/origin/unasked refs/heads/ahead");
  std::string base = id(repo, "main");
  qvtest::CountingGit git(sb);
  const std::unordered_set<std::string> wanted{"main"};
  const std::vector<std::string> remote_refs{"refs/remotes/origin/r-b01", "refs/remotes/origin/r-ahead",
                                             "refs/remotes/origin/r-lonely"};
  Repository r = open(repo);
  git.take();
  // The null pointer means that no list collects the counts, so they go straight to the cache, as
  // the second call below confirms.
  auto snap = qv::git::ahead_behind_of_branches(r, std::string("main"), &wanted, nullptr, {}, remote_refs);
  ASSERT_TRUE(snap) << snap.error().full_message();
  auto calls = git.take();
  auto batches = calls_with(calls, "%(ahead-behind:");
  ASSERT_EQ(batches.size(), 1u) << qvtest::CountingGit::joined(calls);
  // The leading space makes the match start at the beginning of a ref name in the argument list.
  for (const auto& ref : remote_refs) EXPECT_TRUE(qvtest::contains(batches[0], " " + ref)) << batches[0];
  EXPECT_FALSE(qvtest::contains(batches[0], "unasked")) << batches[0];
  EXPECT_FALSE(snap->ahead_behind("main", "refs/remotes/origin/unasked").has_value());
  for (const auto& ref : remote_refs) {
    SCOPED_TRACE(ref);
    auto one_by_one = qv::git::ahead_behind(open(repo), base, id(repo, ref));
    ASSERT_TRUE(one_by_one) << one_by_one.error().full_message();
    EXPECT_EQ(snap->ahead_behind("main", ref), *one_by_one);
  }
  EXPECT_EQ(snap->ahead_behind("main", "refs/remotes/origin/r-lonely"), (qv::git::AheadBehind{0, 0}));
  // Stored: a later run asks git nothing for them.
  git.take();
  auto again = qv::git::ahead_behind_of_branches(open(repo), std::string("main"), &wanted, nullptr, {}, remote_refs);
  ASSERT_TRUE(again);
  EXPECT_TRUE(calls_with(git.take(), "%(ahead-behind:").empty());
  for (const auto& ref : remote_refs) EXPECT_EQ(again->ahead_behind("main", ref), snap->ahead_behind("main", ref)) << ref;
}

TEST_F(Integration, AheadBehindOfSomeBranchesNamesOnlyThem) {
  fs::path repo = branch_spread("ahead");
  std::string base = id(repo, "main");
  qvtest::CountingGit git(sb);
  // `wanted` holds short names, while `refs` holds the full names expected on the command line.
  struct Case {
    std::unordered_set<std::string> wanted;
    std::string refs;      // the refs the batch names, sorted
    bool counts_the_base;  // a line both ahead and behind needs the base's commit count
  };
  const Case cases[] = {
      {{"b01", "b02", "main"}, "refs/heads/b01 refs/heads/b02 refs/heads/main", false},
      {{"ahead", "b03"}, "refs/heads/ahead refs/heads/b03", false},
      {{"lonely", "b04"}, "refs/heads/b04 refs/heads/lonely", true},
  };
  for (const auto& c : cases) {
    // b01 to b10 are one commit and share one entry, so without clearing, the count stored for b01
    // in the first row would answer b03 and b04 in the later ones.
    qv::cache::clear_entries(repo / ".git" / "qv" / "cache" / "ahead-behind").value();
    Repository r = open(repo);
    git.take();
    auto snap = qv::git::ahead_behind_of_branches(r, std::string("main"), &c.wanted);
    ASSERT_TRUE(snap) << snap.error().full_message();
    auto calls = git.take();
    auto batches = calls_with(calls, "%(ahead-behind:");
    ASSERT_EQ(batches.size(), 1u) << qvtest::CountingGit::joined(calls);
    // The refs in listing order, which follows commit times: compared as a set.
    const std::string head = "for-each-ref --format=%(refname) %(objectname) %(ahead-behind:" + base + ") ";
    ASSERT_TRUE(batches[0].starts_with(head)) << batches[0];
    // The pieces are views into `batches[0]`, which stays alive until the comparison is done.
    auto named = qv::utils::split(std::string_view(batches[0]).substr(head.size()), ' ');
    std::sort(named.begin(), named.end());
    EXPECT_EQ(named, qv::utils::split(c.refs, ' '));
    // lonely's raw line is 1 ahead and 2 behind, and main has exactly 2 commits, so the branch
    // lacks all of main's history and is reported as 0/0. The other two rows have no line with
    // both numbers above zero and skip the extra run.
    EXPECT_EQ(calls_with(calls, "rev-list --count").size(), c.counts_the_base ? 1u : 0u) << qvtest::CountingGit::joined(calls);
    // The wanted branches' counts (an unrelated branch as 0/0), none for the others.
    for (const auto& b : snap->local()) {
      std::optional<qv::git::AheadBehind> expected;
      if (c.wanted.contains(b.name))
        expected = b.name == "ahead" ? qv::git::AheadBehind{1, 0}
                   : b.name == "main" || b.name == "lonely" ? qv::git::AheadBehind{0, 0}
                                                            : qv::git::AheadBehind{0, 1};
      EXPECT_EQ(snap->ahead_behind("main", "refs/heads/" + b.name), expected) << b.name;
    }
  }
  // Counts left unstored reach the cache only when the caller stores them; a later run then
  // reads them there, the same, without git.
  const fs::path dir = repo / ".git" / "qv" / "cache" / "ahead-behind";
  qv::cache::clear_entries(dir).value();
  const std::unordered_set<std::string> wanted{"ahead", "b03"};
  qv::git::AheadBehindEntries unstored;
  // With a list passed in, the new counts are collected there and not written to the cache. The
  // returned snapshot holds them either way.
  auto first = qv::git::ahead_behind_of_branches(open(repo), std::string("main"), &wanted, &unstored);
  ASSERT_TRUE(first);
  EXPECT_EQ(unstored.size(), 2u);
  EXPECT_EQ(qv::cache::count_entries(dir), 0u);
  qv::git::store_ahead_behind_entries(open(repo), unstored);
  EXPECT_EQ(qv::cache::count_entries(dir), 2u);
  git.take();
  auto again = qv::git::ahead_behind_of_branches(open(repo), std::string("main"), &wanted);
  ASSERT_TRUE(again);
  EXPECT_TRUE(calls_with(git.take(), "%(ahead-behind:").empty());
  for (const auto& name : wanted)
    EXPECT_EQ(again->ahead_behind("main", "refs/heads/" + name), first->ahead_behind("main", "refs/heads/" + name)) << name;
}

TEST_F(Integration, UpstreamPrefetchBatchesGroupsOfEight) {
  fs::path repo = sb.make_repo();
  sb.git({"remote", "add", "origin", (sb.root() / "nowhere").string()}, repo);
  sb.commit_file(repo, "m.txt", "m\n", "m");
  sb.git({"update-ref", "refs/remotes/origin/shared", "main"}, repo);
  sb.git({"update-ref", "refs/remotes/origin/few", "main~1"}, repo);
  // The eight s branches track origin/shared at main's tip, and the seven f branches track
  // origin/few at main~1. All fifteen sit on main~1, so only the size of the group decides which
  // are batched.
  bash(repo,
       "old=$(git rev-parse main~1); "
       "for i in $(seq 1 8); do git branch -q s$i $old; git branch -q --set-upstream-to=origin/shared s$i; done; "
       "for i in $(seq 1 7); do git branch -q f$i $old; git branch -q --set-upstream-to=origin/few f$i; done");
  qvtest::CountingGit git(sb);
  Repository r = open(repo);
  auto local = qv::git::list_local_branches(r).value();
  auto remote = qv::git::list_remote_branches(r).value();
  git.take();
  EXPECT_EQ(qv::git::prefetch_upstream_ahead_behind(r, local, remote), 8u);
  auto calls = git.take();
  size_t batches = 0;
  for (const auto& c : calls) batches += c.find("%(ahead-behind:") != std::string::npos;
  EXPECT_EQ(batches, 1u) << qvtest::CountingGit::joined(calls);
  // All eight branches share one commit, so one file covers them. The upstream is the base of the
  // key, and the branches are 0 ahead and 1 behind it.
  EXPECT_EQ(qvtest::read_file(cache_file(repo, qv::cache::kAheadBehind, id(repo, "main"), id(repo, "main~1"))),
            "[0,1]");
  EXPECT_EQ(qv::git::prefetch_upstream_ahead_behind(r, local, remote), 0u);  // stored now; the group of 7 is left alone
}

TEST_F(Integration, RevisionsResolveFromTheSnapshotWithoutGit) {
  fs::path repo = sb.make_repo();
  // topic is cut from main's tip, which is why main's id is the expected answer for every name
  // below.
  sb.git({"branch", "topic"}, repo);
  qvtest::CountingGit git(sb);
  Repository r = open(repo);
  auto snap = snapshot(r);
  git.take();
  EXPECT_EQ(qv::git::verify_rev_cached(r, snap, "topic").value(), id(repo, "main"));
  EXPECT_EQ(qv::git::verify_rev_cached(r, snap, "refs/heads/topic").value(), id(repo, "main"));
  EXPECT_COUNTED_GIT_CALLS(git, 0);
  // HEAD is not answered from the snapshot's branches and costs one git run.
  EXPECT_EQ(qv::git::verify_rev_cached(r, snap, "HEAD").value(), id(repo, "main"));
  EXPECT_COUNTED_GIT_CALLS(git, 1);
  EXPECT_FALSE(qv::git::verify_rev_cached(r, snap, "no-such"));
  EXPECT_EQ(qv::git::resolve_tree(r, "HEAD").value(), id(repo, "HEAD^{tree}"));
  git.take();
  // The tree id was remembered by the handle on the first question, so the repeat runs no git.
  EXPECT_EQ(qv::git::resolve_tree(r, "HEAD").value(), id(repo, "HEAD^{tree}"));
  EXPECT_COUNTED_GIT_CALLS(git, 0);
}

}  // namespace
