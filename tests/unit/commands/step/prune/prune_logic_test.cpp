// The pure pieces of `step prune`: durations, reflog selectors, candidate gathering and the
// summary wording.

#include <gtest/gtest.h>

#include "commands/step/prune/ages.hpp"
#include "commands/step/prune/candidates.hpp"
#include "commands/step/prune/prune.hpp"
#include "git/repository/reflog_times.hpp"

namespace {

using namespace qv::commands::step::prune;

// The parts are added up: "2h30m" is 2 * 3600 + 30 * 60 = 9000 seconds. What is left below a
// second goes to nanos, so "1500ms" is 1 second and 500000000 nanoseconds.
TEST(PruneMinAge, ParsesHumanDurations) {
  struct Case {
    std::string text;
    uint64_t secs;
    uint32_t nanos;
  };
  for (const Case& c : std::vector<Case>{{"0s", 0, 0},
                                         {"1d", 86400, 0},
                                         {"2d", 172800, 0},
                                         {"2h30m", 9000, 0},
                                         {"1h 5min", 3900, 0},
                                         {"1500ms", 1, 500000000},
                                         {"1w", 604800, 0}}) {
    auto d = parse_min_age(c.text);
    ASSERT_TRUE(d) << c.text << ": " << d.error().full_message();
    EXPECT_EQ(d->secs, c.secs) << c.text;
    EXPECT_EQ(d->nanos, c.nanos) << c.text;
  }
  // A number needs a unit, and the unit must follow its number. The last text is well formed, but
  // its value does not fit in 64 bits and must fail instead of wrapping round.
  for (std::string bad : {"", "soon", "5", "1x", "-1d", "d1", "99999999999999999999s"}) {
    auto d = parse_min_age(bad);
    ASSERT_FALSE(d) << bad;
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // detail after it open.
    EXPECT_EQ(d.error().full_message().rfind("Invalid --min-age duration", 0), 0u) << d.error().full_message();
  }
}

// exceeds asks whether the minimum is larger than an age in whole seconds. A minimum of 10 seconds
// and 1 nanosecond is still larger than 10, but no longer larger than 11.
TEST(PruneMinAge, AnAgeEqualToTheMinimumIsOldEnough) {
  MinAge day{86400, 0};
  EXPECT_TRUE(day.exceeds(86399));
  EXPECT_FALSE(day.exceeds(86400));
  MinAge fraction{10, 1};
  EXPECT_TRUE(fraction.exceeds(10));
  EXPECT_FALSE(fraction.exceeds(11));
}

TEST(PruneReflog, SelectorTimes) {
  EXPECT_EQ(parse_reflog_selector("refs/heads/x@{1700000000}").value(), 1700000000u);
  // The last "@{" starts the selector, since a ref name may hold "@{b}" itself; a plus sign before
  // the number is accepted.
  EXPECT_EQ(parse_reflog_selector("refs/heads/a@{b}@{+42}").value(), 42u);
  auto entry = qv::git::parse_reflog_line("refs/heads/a@{b}@{42}");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->first, "refs/heads/a@{b}");
  // Refused are an empty number, a lone plus, a negative time, a missing selector, a number beyond
  // 64 bits and a missing closing brace.
  for (std::string bad : {"refs/heads/x@{}", "refs/heads/x@{+}", "refs/heads/x@{-5}", "refs/heads/x",
                          "refs/heads/x@{99999999999999999999}", "refs/heads/x@{12"}) {
    auto t = parse_reflog_selector(bad);
    ASSERT_FALSE(t) << bad;
    EXPECT_EQ(t.error().full_message().rfind("parsing reflog selector \"", 0), 0u) << t.error().full_message();
  }
  // The selector is quoted in the message, so a quote inside it is escaped with a backslash.
  EXPECT_EQ(parse_reflog_selector("a\"b@{x}").error().full_message(), "parsing reflog selector \"a\\\"b@{x}\"");
}

// Fills only path, branch and HEAD; a test that needs a locked, detached or prunable entry sets
// those fields afterwards.
qv::git::WorktreeInfo wt(std::string path, std::optional<std::string> branch, std::string head = "abc") {
  qv::git::WorktreeInfo w;
  w.path = path;
  w.branch = std::move(branch);
  w.head = std::move(head);
  return w;
}

// Of the seven entries, "/r" is skipped for its position, "/r.lock" for its lock, "/r.def" for
// being on the default branch and "/r.zero" for its null HEAD. That leaves "a", the detached one
// and the stale one. Of the branches only "loose" has no entry in the list, so it is the fourth
// candidate; "z" is not offered although its worktree was skipped.
TEST(PruneGather, CandidatesAndExclusions) {
  std::vector<qv::git::WorktreeInfo> list{wt("/r", "main"), wt("/r.a", "a"), wt("/r.lock", "locked"),
                                          wt("/r.def", "main"), wt("/r.zero", "z", std::string(40, '0')),
                                          wt("/r.det", std::nullopt, "deadbeef"), wt("/r.stale", "stale")};
  // These three lines address entries by position, so the indices must be kept in step with the
  // list above.
  list[2].locked = "";
  list[5].detached = true;
  list[6].prunable = "gitdir file points to non-existent location";
  auto got = gather_candidates(list, "main", false, {"main", "a", "locked", "loose", "z", "stale"});
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].kind, PruneCandidateKind::Worktree);
  EXPECT_EQ(got[0].label, "a");
  EXPECT_EQ(got[1].label, "deadbeef");  // detached: its HEAD
  EXPECT_EQ(got[2].kind, PruneCandidateKind::StaleEntry);
  // The index counts in the full worktree list, not among the candidates, where this one is at 2.
  EXPECT_EQ(got[2].worktree_index, 6u);
  EXPECT_EQ(got[3].kind, PruneCandidateKind::BranchOnly);
  EXPECT_EQ(got[3].label, "loose");  // a locked worktree's branch is never offered
  // In a bare repository the first entry is not skipped for its position.
  std::vector<qv::git::WorktreeInfo> bare{wt("/b.x", "x")};
  // The third argument says whether the repository is bare: the same single entry is a candidate
  // when it is, and is passed over as the main worktree when it is not.
  EXPECT_EQ(gather_candidates(bare, "main", true, {}).size(), 1u);
  EXPECT_TRUE(gather_candidates(bare, "main", false, {}).empty());
}

TEST(PruneSummary, CountsByGroup) {
  auto entry = [](PruneKind kind, bool removed) {
    PruneEntry e;
    e.kind = kind;
    e.branch_removed = removed;
    return e;
  };
  EXPECT_EQ(summarize_removals({entry(PruneKind::Worktree, true)}), "1 worktree & branch");
  // Worktree and Current entries whose branch went form the first group, 2. The Worktree,
  // StaleWorktree and BranchOnly entries whose branch stayed are counted together as 3 worktrees,
  // and the two BranchOnly entries with a removed branch make the last group.
  EXPECT_EQ(summarize_removals({entry(PruneKind::Worktree, true), entry(PruneKind::Current, true),
                                entry(PruneKind::Worktree, false), entry(PruneKind::StaleWorktree, false),
                                entry(PruneKind::BranchOnly, true), entry(PruneKind::BranchOnly, true),
                                entry(PruneKind::BranchOnly, false)}),
            "2 worktrees & branches, 3 worktrees, 2 branches");
  EXPECT_EQ(summarize_removals({}), "");
}

TEST(PruneJson, RecordsKeepKeyOrderAndReplaceBytesThatAreNotUtf8) {
  PruneEntry e;
  e.branch = "feature";
  // The byte 0xff cannot occur in UTF-8; the dump must carry U+FFFD (EF BF BD) in its place
  // instead of failing.
  e.path = std::filesystem::path(std::string("/tmp/x\xff"));
  e.kind = PruneKind::Current;
  e.branch_outcome = qv::commands::removal::BranchDeletionOutcome::Deferred;
  EXPECT_EQ(e.serialize().dump(),
            "{\"branch\":\"feature\",\"path\":\"/tmp/x\xEF\xBF\xBD\",\"kind\":\"current\",\"branch_outcome\":"
            "\"deferred\"}");
  // The plan's reason and target follow the entry's own keys. An unset branch or path is written
  // as null, whereas branch_outcome is left out when unset.
  PrunePlanEntry plan{PruneEntry{}, "ancestor of", "main"};
  plan.entry.branch_removed = true;
  plan.entry.kind = PruneKind::BranchOnly;
  EXPECT_EQ(plan.serialize().dump(),
            "{\"branch\":null,\"path\":null,\"kind\":\"branch_only\",\"branch_deleted\":true,\"reason\":"
            "\"ancestor of\",\"target\":\"main\"}");
}

}  // namespace
