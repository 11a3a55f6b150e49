// The first `qv list` in a repository where history walks are slow: a wrapper on PATH holds
// every git command whose words hold GATE_ON until the gate file exists. Without a budget the
// table ends at the probe bound with every other fact, its footer names what is still being
// computed, and a background run of the same listing keeps those answers for the next run,
// which then shows them without asking git again.

#include <gtest/gtest.h>

#include <string>

#include "support/git_wrapper.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

class ListProbeBound : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = sb.make_repo();
    sb.git({"worktree", "add", "-q", "-b", "feature", feature().string()}, repo);
    qvtest::write_file(feature() / "feature.txt", "feature\n");
    sb.git({"add", "feature.txt"}, feature());
    sb.git({"commit", "-q", "-m", "feature"}, feature());
    qvtest::write_file(feature() / "untracked.txt", "x\n");
    sb.set_env("NO_COLOR", "1");
    sb.set_env("QUORVEL_TEST_PROBE_BOUND_MS", "300");
    // Held for at most a minute, so that a failed test leaves nothing waiting.
    qvtest::install_git_wrapper(sb, "gate-bin",
                                "case \"$*\" in *\"$GATE_ON\"*)\n"
                                "  echo \"$*\" >> '" + held().string() + "'\n"
                                "  for i in $(seq 600); do [ -e '" + gate().string() + "' ] && break; sleep 0.1; done;;\n"
                                "esac\n");
  }
  void TearDown() override { qvtest::write_file(gate(), ""); }

  fs::path feature() const { return sb.root() / "repo.feature"; }
  fs::path gate() const { return sb.root() / "gate"; }
  fs::path held() const { return sb.root() / "held"; }
  fs::path fill_log() const { return repo / ".git" / "qv" / "logs" / "internal-list-fill.log"; }

  qvtest::Sandbox sb;
  fs::path repo;
};

TEST_F(ListProbeBound, SlowHistoryWalksAreLeftToABackgroundRunThatKeepsThemForTheNext) {
  struct Case {
    const char* gate_on;
    const char* still_computing;  // the footer's list
  };
  const Case cases[] = {
      // Merges that take long: only the cells of the two checks that merge wait.
      {"merge-tree", " ahead; still being computed: merge-simulation check, merge-conflict check\n"},
      // Counts that take long: every answer that needs them waits; the statuses come.
      {"ahead-behind", " with changes; still being computed: ahead/behind counts, trees-match check, file-changes check, "
                       "merge-simulation check, ancestor check, branch diff, merge-conflict check, working-tree "
                       "conflict check\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gate_on);
    fs::remove_all(repo / ".git" / "qv" / "cache");
    fs::remove(fill_log());
    fs::remove(gate());
    fs::remove(held());
    sb.set_env("GATE_ON", c.gate_on);

    auto first = sb.qv({"list"}, repo);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    // The footer, on stderr, says what is missing; the rows show its placeholders.
    EXPECT_TRUE(qvtest::contains(first.err, c.still_computing)) << first.err;
    EXPECT_TRUE(qvtest::contains(first.out, "·")) << first.out;
    // The worktree's own state is there: its untracked file.
    EXPECT_TRUE(qvtest::contains(first.out, "?")) << first.out;

    // The background run waits at the gate like the first did; once through, it ends.
    ASSERT_TRUE(qvtest::eventually([&] { return fs::exists(fill_log()); }));
    qvtest::write_file(gate(), "");
    ASSERT_TRUE(qvtest::eventually(
        [&] { return qvtest::contains(qvtest::read_file(fill_log()).value_or(""), "Showing 2 worktrees"); }));
    EXPECT_FALSE(qvtest::contains(qvtest::read_file(fill_log()).value_or(""), "still being computed"));

    fs::remove(held());
    fs::remove(gate());
    auto next = sb.qv({"list"}, repo);
    ASSERT_EQ(next.exit_code, 0) << next.err;
    EXPECT_FALSE(qvtest::contains(next.err, "still being computed")) << next.err;
    EXPECT_FALSE(qvtest::contains(next.out, "·")) << next.out;
    EXPECT_FALSE(fs::exists(held())) << qvtest::read_file(held()).value_or("");
  }
}

}  // namespace
