// `qv step prune` through the built program: candidates, ages, the dry run, the live run
// and its reports.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/counting_git.hpp"
#include "e2e/removal_fixture.hpp"
#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"
#include "toml/write.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

class PruneTest : public qvtest::RemovalFixture {
 protected:
  // A mix: integrated worktree, unintegrated worktree, integrated branch without worktree,
  // locked integrated worktree, dirty integrated worktree, stale entry of a removed one.
  void make_mix() {
    merged = add_worktree("merged");
    fs::path wip = add_worktree("wip");
    sb.commit_file(wip, "wip.txt", "wip\n", "work in progress");
    sb.git({"branch", "old"}, repo);
    locked = add_worktree("locked");
    sb.git({"worktree", "lock", locked.string()}, repo);
    dirty = add_worktree("dirty");
    qvtest::write_file(dirty / "README.md", "edited\n");
    fs::path gone = add_worktree("gone");
    fs::remove_all(gone);
  }


  fs::path merged, locked, dirty;
};

TEST_F(PruneTest, DryRunListsIntegratedCandidatesInWorktreeOrder) {
  make_mix();
  auto r = sb.qv({"step", "prune", "--dry-run", "--min-age=0s"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Worktrees in git's list order, then branches without a worktree.
  for (std::string line : {"○ merged — same commit as main\n", "○ gone (stale) — same commit as main\n",
                           "○ old (branch only) — same commit as main\n"})
    EXPECT_TRUE(contains(r.out, line)) << r.out;
  EXPECT_LT(r.out.find("gone (stale)"), r.out.find("old (branch only)"));
  EXPECT_TRUE(r.out.ends_with("↳ 1 worktree & branch, 2 branches would be removed (dry run)\n")) << r.out;
  EXPECT_FALSE(contains(r.out, "wip")) << r.out;
  EXPECT_FALSE(contains(r.out, "locked")) << r.out;
  EXPECT_FALSE(contains(r.out, "dirty")) << r.out;
  EXPECT_TRUE(fs::exists(merged));
  EXPECT_TRUE(branch_exists("old"));

  auto j = sb.qv({"step", "prune", "--dry-run", "--min-age=0s", "--format=json"}, repo);
  ASSERT_EQ(j.exit_code, 0) << j.err;
  auto doc = nlohmann::json::parse(j.out);
  ASSERT_EQ(doc.size(), 3u) << j.out;
  std::map<std::string, nlohmann::json> by_branch;
  for (const auto& e : doc) by_branch[e["branch"]] = e;
  const auto& m = by_branch["merged"];
  EXPECT_EQ(m.dump(), nlohmann::json({{"branch", "merged"}, {"path", merged.string()}, {"kind", "worktree"},
                                      {"branch_deleted", true}, {"reason", "same commit as"}, {"target", "main"}})
                          .dump());
  EXPECT_EQ(by_branch["gone"]["kind"], "branch_only");
  EXPECT_EQ(by_branch["old"]["kind"], "branch_only");
  EXPECT_TRUE(by_branch["old"]["path"].is_null());
  EXPECT_EQ(doc[2]["branch"], "old");
}

TEST_F(PruneTest, YoungCandidatesAreSkippedUntilTheyAreOldEnough) {
  make_mix();
  auto young = sb.qv({"step", "prune", "--dry-run"}, repo);
  ASSERT_EQ(young.exit_code, 0) << young.err;
  // A stale entry has no age; the others are a moment old. The dirty one would be refused
  // whatever its age, so it is not named among the young ones.
  EXPECT_EQ(young.out, "○ gone (stale) — same commit as main\n↳ 1 branch would be removed (dry run)\n");
  EXPECT_TRUE(contains(young.err, "○ Skipped merged, old (younger than 1d)")) << young.err;
  EXPECT_FALSE(contains(young.err, "No merged worktrees to remove")) << young.err;
  // Two days later both are old enough.
  sb.set_env("QUORVEL_TEST_EPOCH", std::to_string(std::time(nullptr) + 2 * 86400));
  auto later = sb.qv({"step", "prune", "--dry-run", "--min-age", "1d"}, repo);
  ASSERT_EQ(later.exit_code, 0) << later.err;
  EXPECT_TRUE(contains(later.out, "○ merged — same commit as main")) << later.out;
  EXPECT_TRUE(contains(later.out, "○ old (branch only) — same commit as main")) << later.out;
  auto still = sb.qv({"step", "prune", "--dry-run", "--min-age=3d"}, repo);
  EXPECT_TRUE(contains(still.err, "Skipped merged, old (younger than 3d)")) << still.err;
}

// The ages of branches without a worktree come from one git process for all of them: the
// oldest reflog entry, else the loose ref file's time. When that read fails, each branch is
// read alone and the answer is the same.
TEST_F(PruneTest, BranchAgesAreReadInOneProcess) {
  const long now = static_cast<long>(std::time(nullptr));
  auto branch_at = [&](const std::string& name, long when) {
    auto r = sb.run({"env", "GIT_COMMITTER_DATE=@" + std::to_string(when) + " +0000", "git", "branch", "-f", name, "main"},
                    repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  };
  branch_at("aged", now - 3 * 86400);
  branch_at("aged", now);  // moved since: its first entry still counts
  branch_at("fresh", now);
  branch_at("bare-ref", now);
  fs::remove(repo / ".git" / "logs" / "refs" / "heads" / "bare-ref");
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(72);
  fs::last_write_time(repo / ".git" / "refs" / "heads" / "bare-ref", old_time);

  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  for (bool batch_fails : {false, true}) {
    SCOPED_TRACE(batch_fails ? "the batch fails" : "one batch");
    if (batch_fails) git.fail("log");
    auto r = sb.qv({"step", "prune", "--dry-run", "--min-age=1d"}, repo);
    git.heal();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto calls = git.take();
    EXPECT_TRUE(contains(r.out, "○ aged (branch only) — same commit as main\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "○ bare-ref (branch only) — same commit as main\n")) << r.out;
    EXPECT_TRUE(r.out.ends_with("↳ 2 branches would be removed (dry run)\n")) << r.out;
    EXPECT_TRUE(contains(r.err, "○ Skipped fresh (younger than 1d)")) << r.err;
    auto started = [&](std::string_view prefix) {
      return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(prefix); });
    };
    EXPECT_EQ(started("log --walk-reflogs"), 1) << qvtest::CountingGit::joined(calls);
    EXPECT_EQ(started("reflog"), batch_fails ? 3 : 0) << qvtest::CountingGit::joined(calls);
  }
}

// Reflogs are read for branches without a worktree alone, in one git process, and only under
// a minimum age: worktree candidates and `--min-age=0s` read none.
TEST_F(PruneTest, ReflogsAreReadOnlyForBranchOnlyCandidates) {
  add_worktree("merged");
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  struct Case {
    const char* what;
    bool branch_only;  // an integrated branch without a worktree exists
    const char* min_age;
    long walks;
  };
  const std::vector<Case> cases = {
      {"worktree candidates only", false, "--min-age=1d", 0},
      {"a branch-only candidate", true, "--min-age=1d", 1},
      {"a branch-only candidate, no age guard", true, "--min-age=0s", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.branch_only) sb.git({"branch", "-f", "old", "main"}, repo);
    git.take();
    auto r = sb.qv({"step", "prune", "--dry-run", c.min_age}, repo);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto calls = git.take();
    auto started = [&](std::string_view prefix) {
      return std::count_if(calls.begin(), calls.end(), [&](const std::string& call) { return call.starts_with(prefix); });
    };
    EXPECT_EQ(started("log --walk-reflogs"), c.walks) << qvtest::CountingGit::joined(calls);
    EXPECT_EQ(started("reflog"), 0) << qvtest::CountingGit::joined(calls);
    // The candidate's reflog alone: neither main's nor the worktree's branch.
    if (c.walks)
      EXPECT_EQ(std::count(calls.begin(), calls.end(),
                           "log --walk-reflogs --no-show-signature --date=unix --format=%gD refs/heads/old --"),
                1)
          << qvtest::CountingGit::joined(calls);
    bool guarded = std::string_view(c.min_age) != "--min-age=0s";
    EXPECT_EQ(contains(r.err, "Skipped merged"), guarded) << r.err;
    if (c.branch_only && guarded) EXPECT_TRUE(contains(r.err, "Skipped merged, old (younger than 1d)")) << r.err;
  }
}

// Hundreds of branches without a worktree are read by a few walks side by side, each branch
// by one of them: all of these were made a moment ago (their ref files say three days), so
// each is skipped as young only when its reflog was read.
TEST_F(PruneTest, ManyBranchReflogsAreSplitOverAFewWalks) {
  constexpr int kBranches = 300;
  std::string create;
  for (int i = 0; i < kBranches; ++i) create += "create refs/heads/young-" + std::to_string(i) + " main\n";
  qvtest::write_file(sb.root() / "create.txt", create);
  auto made = sb.run({"sh", "-c", "git update-ref --stdin < " + qvtest::sh_quote((sb.root() / "create.txt").string())}, repo);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(72);
  for (int i = 0; i < kBranches; ++i)
    fs::last_write_time(repo / ".git" / "refs" / "heads" / ("young-" + std::to_string(i)), old_time);

  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  auto r = sb.qv({"step", "prune", "--dry-run", "--min-age=1d"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto calls = git.take();
  EXPECT_FALSE(contains(r.out, "young-")) << r.out;
  EXPECT_TRUE(contains(r.err, "○ Skipped young-0, young-1, young-10, ")) << r.err;
  EXPECT_TRUE(contains(r.err, "young-99 (younger than 1d)")) << r.err;
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("log --walk-reflogs"); }),
            2)
      << qvtest::CountingGit::joined(calls);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("reflog"); }), 0);
}

// Candidates that compare trees find them in one git process for all, asked before the checks.
TEST_F(PruneTest, TreesOfTheCandidatesAreReadInOneProcess) {
  for (const std::string name : {"one", "two", "three"}) {
    sb.git({"switch", "-q", "-c", name, "main"}, repo);
    sb.commit_file(repo, name + ".txt", name + "\n", "add " + name);
  }
  sb.git({"switch", "-q", "main"}, repo);
  // The three changes land on main squashed into one commit.
  for (const std::string name : {"one", "two", "three"}) qvtest::write_file(repo / (name + ".txt"), name + "\n");
  sb.git({"add", "."}, repo);
  sb.git({"commit", "-qm", "squashed"}, repo);
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  auto r = sb.qv({"step", "prune", "--dry-run", "--min-age=0s"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const std::string name : {"one", "two", "three"})
    EXPECT_TRUE(contains(r.out, "○ " + name + " (branch only) — all changes in main")) << r.out;
  auto calls = git.take();
  size_t batches = 0;
  for (const auto& call : calls) {
    EXPECT_FALSE(call.ends_with("^{tree}")) << qvtest::CountingGit::joined(calls);
    if (call.starts_with("log --no-walk")) ++batches;
  }
  EXPECT_EQ(batches, 1u) << qvtest::CountingGit::joined(calls);
}

// Judging a worktree on a branch costs the dry run one git process (its status), whatever
// its index version and whether it is young, clean or refused: the index facts come from the
// index file, the branches' ages from one walk for all. The rest is fixed.
TEST_F(PruneTest, DryRunStartsOneGitProcessPerWorktreeCandidate) {
  for (const char* branch : {"idle-a", "idle-b", "idle-c"}) sb.git({"branch", branch}, repo);
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  auto dry_run = [&](const char* min_age) {
    git.take();
    auto r = sb.qv({"step", "prune", "--dry-run", min_age}, repo);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return git.take();
  };
  const auto fixed_young = dry_run("--min-age=1d");
  const auto fixed_old = dry_run("--min-age=0s");

  fs::path versioned = add_worktree("versioned");
  sb.git({"update-index", "--index-version", "4"}, versioned);
  fs::path third = add_worktree("third");
  sb.git({"update-index", "--index-version", "3"}, third);
  fs::path dirty = add_worktree("dirty");
  qvtest::write_file(dirty / "notes.txt", "unsaved\n");
  add_worktree("plain");
  constexpr size_t kWorktrees = 4;
  for (auto [min_age, fixed] : {std::pair{"--min-age=1d", &fixed_young}, std::pair{"--min-age=0s", &fixed_old}}) {
    SCOPED_TRACE(min_age);
    auto calls = dry_run(min_age);
    EXPECT_LE(calls.size(), fixed->size() + kWorktrees)
        << "without worktrees:\n" << qvtest::CountingGit::joined(*fixed) << "with them:\n"
        << qvtest::CountingGit::joined(calls);
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const auto& c) { return c.starts_with("-c core.fsmonitor=false status"); }),
              static_cast<long>(kWorktrees))
        << qvtest::CountingGit::joined(calls);
  }
}

// The worktree list is read once, in the start-up batch, before the refs are listed.
TEST_F(PruneTest, TheWorktreeListComesWithTheStartUpBatch) {
  make_mix();
  qvtest::CountingGit git(sb, qvtest::CountingGit::For::SandboxRuns);
  auto r = sb.qv({"step", "prune", "--dry-run", "--min-age=0s"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto calls = git.take();
  std::vector<size_t> listings;
  std::optional<size_t> refs;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].starts_with("worktree list")) listings.push_back(i);
    if (calls[i].starts_with("for-each-ref") && !refs) refs = i;
  }
  ASSERT_EQ(listings.size(), 1u) << qvtest::CountingGit::joined(calls);
  ASSERT_TRUE(refs) << qvtest::CountingGit::joined(calls);
  EXPECT_LT(listings.front(), *refs) << qvtest::CountingGit::joined(calls);
}

TEST_F(PruneTest, LiveRunRemovesWhatIsIntegratedAndReports) {
  make_mix();
  auto r = sb.qv({"step", "prune", "--min-age=0s", "--format=json"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), 3u) << r.out;
  std::map<std::string, nlohmann::json> by_branch;
  for (const auto& e : doc) by_branch[e["branch"]] = e;
  // The worktree's branch is deleted by the detached child that empties the trash.
  EXPECT_EQ(by_branch["merged"].dump(), nlohmann::json({{"branch", "merged"}, {"path", merged.string()},
                                                         {"kind", "worktree"}, {"branch_outcome", "deferred"}})
                                            .dump());
  EXPECT_EQ(by_branch["gone"]["kind"], "branch_only");
  EXPECT_EQ(by_branch["gone"]["branch_outcome"], "deleted");
  EXPECT_EQ(doc[2]["branch"], "old");
  EXPECT_EQ(doc[2]["branch_outcome"], "deleted");
  EXPECT_FALSE(fs::exists(merged));
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("merged"); }));
  EXPECT_FALSE(branch_exists("old"));
  EXPECT_FALSE(branch_exists("gone"));
  // What is not integrated, locked or dirty stays.
  EXPECT_TRUE(branch_exists("wip"));
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_TRUE(fs::exists(dirty / "README.md"));
  EXPECT_TRUE(branch_exists("locked"));

  auto again = sb.qv({"step", "prune", "--min-age=0s"}, repo);
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "○ No merged worktrees to remove")) << again.err;
}

TEST_F(PruneTest, TextSummaryAndTheCurrentWorktreeLast) {
  fs::path a = add_worktree("a");
  fs::path here = add_worktree("here");
  sb.git({"branch", "b1"}, repo);
  fs::path cd_file = sb.root() / "cd";
  qvtest::write_file(cd_file, "");
  sb.set_env("QUORVEL_DIRECTIVE_CD_FILE", cd_file.string());
  auto r = sb.qv({"step", "prune", "--min-age=0s", "--format=json"}, here);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc.size(), 3u) << r.out;
  EXPECT_EQ(doc[2]["kind"], "current");
  EXPECT_EQ(doc[2]["branch"], "here");
  EXPECT_EQ(qvtest::read_file(cd_file).value_or(""), repo.string());
  EXPECT_FALSE(fs::exists(a));
  // The current worktree's branch goes with the detached child; the next run must not see it.
  EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("here"); }));

  fs::path c = add_worktree("c");
  sb.git({"branch", "b2"}, repo);
  sb.git({"branch", "b3"}, repo);
  auto t = sb.qv({"step", "prune", "--min-age=0s", "--foreground"}, repo);
  ASSERT_EQ(t.exit_code, 0) << t.err;
  EXPECT_TRUE(contains(t.err, "✓ Pruned 1 worktree & branch, 2 branches")) << t.err;
  EXPECT_FALSE(fs::exists(c));
}

// An unapproved project removal hook and no --yes: every worktree candidate is skipped and
// named in the notes; a branch without a worktree runs no hooks and still goes.
TEST_F(PruneTest, UnapprovedProjectHooksSkipWorktreesAndYesRunsThem) {
  fs::path a = add_worktree("pa");
  fs::path b = add_worktree("pb");
  sb.git({"branch", "loose"}, repo);
  fs::path log = sb.root() / "hooks";
  sb.set_env("QUORVEL_APPROVALS_PATH", (sb.root() / "approvals.toml").string());
  qvtest::write_file(repo / ".config" / "qv.toml",
                     "[pre-remove]\nsave = " + qv::toml::format_string("echo pre {{ branch }} >> " + qvtest::sh_quote(log.string())) +
                         "\n[post-remove]\ndone = " +
                         qv::toml::format_string("echo post {{ branch }} >> " + qvtest::sh_quote(log.string())) + "\n");
  auto r = sb.qv({"step", "prune", "--min-age=0s"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Skipped pa (approval required)")) << r.err;
  EXPECT_TRUE(contains(r.err, "○ Skipped pb (approval required)")) << r.err;
  EXPECT_TRUE(contains(r.err, "✓ Pruned 1 branch")) << r.err;
  EXPECT_TRUE(contains(r.err, "↳ Pre-approve hooks for the current worktree with qv config approvals add:\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "pre-remove: echo pre {{ branch }} >> " + qvtest::sh_quote(log.string()))) << r.err;
  EXPECT_TRUE(contains(r.err, "post-remove: echo post {{ branch }} >> " + qvtest::sh_quote(log.string()))) << r.err;
  EXPECT_TRUE(contains(r.err, "↳ Or remove specific worktrees individually:\n")) << r.err;
  // The worktrees have no project file of their own: their hooks differ from this one's.
  EXPECT_TRUE(contains(r.err, "qv -C " + qv::path::format_path_for_command(a) + " remove (different hooks on branch)")) << r.err;
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_FALSE(branch_exists("loose"));
  EXPECT_FALSE(fs::exists(log));

  auto yes = sb.qv({"--yes", "step", "prune", "--min-age=0s"}, repo);
  ASSERT_EQ(yes.exit_code, 0) << yes.err;
  EXPECT_TRUE(contains(yes.err, "✓ Pruned 2 worktrees & branches")) << yes.err;
  EXPECT_FALSE(contains(yes.err, "approval required")) << yes.err;
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  // The pre-remove lines were written before prune returned; post-remove comes afterwards.
  auto has = [&](const std::string& line) {
    auto lines = qvtest::split_lines(qvtest::read_file(log).value_or(""));
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("pre pa") && has("pre pb")) << qvtest::read_file(log).value_or("");
  EXPECT_TRUE(qvtest::eventually([&] { return has("post pa") && has("post pb"); })) << qvtest::read_file(log).value_or("");
  EXPECT_FALSE(fs::exists(sb.root() / "approvals.toml"));
}

TEST_F(PruneTest, FailingPreRemoveStopsPruneAndKeepsTheWorktree) {
  fs::path a = add_worktree("kept");
  qvtest::write_file(sb.user_config_path(), "[pre-remove]\nguard = \"exit 4\"\n");
  auto r = sb.qv({"step", "prune", "--min-age=0s"}, repo);
  // The hook's own exit code is the command's.
  EXPECT_EQ(r.exit_code, 4) << r.err;
  EXPECT_TRUE(contains(r.err, "pre-remove user:guard failed (exit code 4)")) << r.err;
  EXPECT_FALSE(contains(r.err, "--no-hooks")) << r.err;  // prune has no such flag
  EXPECT_TRUE(fs::exists(a / "README.md"));
  EXPECT_TRUE(branch_exists("kept"));
}

TEST_F(PruneTest, BadInputAndClosedPipes) {
  auto bad = sb.qv({"step", "prune", "--min-age=soon"}, repo);
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_TRUE(contains(bad.err, "Invalid --min-age duration")) << bad.err;

  auto empty = sb.qv({"step", "prune", "--dry-run", "--format=json"}, repo);
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "[]\n");

  for (int i = 0; i < 6; ++i) add_worktree("p" + std::to_string(i));
  // A reader that stops after one line: the rest of the output ends quietly.
  auto piped = sb.run({"bash", "-c",
                       "set -o pipefail; " + qvtest::sh_quote(QV_BINARY_PATH) +
                           " step prune --dry-run --min-age=0s | head -1; echo \"status ${PIPESTATUS[0]}\""},
                      repo);
  EXPECT_EQ(piped.out.rfind("○ p", 0), 0u) << piped.out;
  EXPECT_EQ(std::count(piped.out.begin(), piped.out.end(), '\n'), 2) << piped.out;
  EXPECT_TRUE(contains(piped.out, "status 0")) << piped.out << piped.err;
  EXPECT_FALSE(contains(piped.err, "failed printing")) << piped.err;

  // A live run whose stderr reader has gone still removes everything and succeeds.
  auto closed = sb.run({"bash", "-c",
                        "" + qvtest::sh_quote(QV_BINARY_PATH) +
                            " step prune --min-age=0s 2>&1 >/dev/null | (exec 0<&-; true); "
                            "echo \"status ${PIPESTATUS[0]}\""},
                       repo);
  EXPECT_TRUE(contains(closed.out, "status 0")) << closed.out << closed.err;
  // The branches go with the detached children that empty the trash.
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(qvtest::eventually([&] { return !branch_exists("p" + std::to_string(i)); })) << i;
}

// A worktree whose path is no UTF-8 is kept as its bytes: it is a candidate like any other,
// and the live run removes it.
TEST_F(PruneTest, NonUtf8WorktreePathIsPrunedLikeAnyOther) {
  fs::path odd = sb.root() / std::string("repo.\xff");
  sb.git({"worktree", "add", "-q", "-b", "odd", odd.string()}, repo);
  auto dry = sb.qv({"step", "prune", "--dry-run", "--min-age=0s"}, repo);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_TRUE(contains(dry.out, "odd")) << dry.out << dry.err;
  EXPECT_TRUE(fs::exists(odd));
  auto live = sb.qv({"step", "prune", "--min-age=0s"}, repo);
  EXPECT_EQ(live.exit_code, 0) << live.err;
  EXPECT_TRUE(contains(live.err, "Removing odd worktree & branch")) << live.err;
  EXPECT_TRUE(qvtest::eventually([&] { return !fs::exists(odd) && !branch_exists("odd"); }));
}

}  // namespace
