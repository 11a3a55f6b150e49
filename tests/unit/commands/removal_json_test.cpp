// The `qv remove --format=json` record of one removal: key order, nulls, and paths that are
// not UTF-8, which are written with U+FFFD instead of ending the program.

#include <gtest/gtest.h>

#include <string>

#include "commands/removal/plan.hpp"

namespace {

using qv::commands::removal::BranchDeletionOutcome;
using qv::commands::removal::RemovalPlan;
using qv::commands::removal::SiblingCheckout;
using qv::commands::removal::removal_to_json;

TEST(RemovalJson, RecordsOfBothKindsWithBytesThatAreNotUtf8) {
  RemovalPlan::Worktree w;
  w.path = std::string("/tmp/wt.\xff");
  w.branch = std::string("feat\xfe");
  // The sibling's path becomes branch_checked_out_at, while its flag does not appear in the
  // record.
  w.sibling = SiblingCheckout{std::string("/tmp/other\xff"), false};
  // Whole strings are compared, so a change in key order fails too. Each invalid byte turns into
  // the three bytes EF BF BD.
  EXPECT_EQ(removal_to_json(RemovalPlan{w}, BranchDeletionOutcome::Deferred).dump(),
            "{\"kind\":\"worktree\",\"branch\":\"feat\xEF\xBF\xBD\",\"path\":\"/tmp/wt.\xEF\xBF\xBD\","
            "\"branch_outcome\":\"deferred\",\"branch_checked_out_at\":\"/tmp/other\xEF\xBF\xBD\"}");
  // A worktree without a branch still writes the branch and sibling keys, as null, so readers find
  // the same keys in both worktree records.
  RemovalPlan::Worktree detached;
  detached.path = "/tmp/d";
  EXPECT_EQ(removal_to_json(RemovalPlan{detached}, BranchDeletionOutcome::NotAttempted).dump(),
            "{\"kind\":\"worktree\",\"branch\":null,\"path\":\"/tmp/d\",\"branch_outcome\":\"not_attempted\","
            "\"branch_checked_out_at\":null}");

  RemovalPlan::BranchOnly b;
  b.branch = "old";
  // The pruned path is reduced to true. This kind has no path key, but it adds detached_worktree
  // at the end.
  b.pruned = std::string("/tmp/gone");
  b.detached_worktree = std::string("/tmp/det\xff");
  EXPECT_EQ(removal_to_json(RemovalPlan{b}, BranchDeletionOutcome::RetainedRaced).dump(),
            "{\"kind\":\"branch_only\",\"branch\":\"old\",\"pruned\":true,\"branch_outcome\":\"retained_raced\","
            "\"branch_checked_out_at\":null,\"detached_worktree\":\"/tmp/det\xEF\xBF\xBD\"}");
}

}  // namespace
