// `qv step for-each` on real repositories: one worktree after another with the worktree
// labels, template arguments, the context JSON on stdin, failing and missing programs, and
// the JSON report.

#include <gtest/gtest.h>

#include <map>

#include "e2e/step_fixture.hpp"

namespace {

using qvtest::contains;
using Json = nlohmann::ordered_json;
namespace fs = qvtest::fs;

class StepForEach : public qvtest::StepFixture {
 protected:
  void SetUp() override {
    StepFixture::SetUp();
    feature = add_worktree("feature");
    elsewhere = at("elsewhere");
    git({"worktree", "add", "-q", "-b", "moved", elsewhere.string()}, repo);
    detached = at("detached");
    git({"worktree", "add", "-q", "--detach", detached.string()}, repo);
  }
  qvtest::RunResult for_each(std::vector<std::string> program, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"step", "for-each"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("--");
    args.insert(args.end(), program.begin(), program.end());
    return sb.qv(args, repo);
  }
  fs::path feature, elsewhere, detached;
};

TEST_F(StepForEach, RunsEverywhereWithLabelsTemplatesAndTheContextOnStdin) {
  auto r = for_each({"sh", "-c", "echo \"out $0\"; cat > ctx.json", "{{ worktree_path }}"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");  // the program's stdout goes to stderr
  EXPECT_TRUE(contains(r.err, "◎ Running in feature...\nout " + feature.string() + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running in moved @ " + elsewhere.string() + "...\nout " + elsewhere.string() + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running in " + detached.string() + " (detached)...\nout " + detached.string() + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "\n✓ Completed in 4 worktrees\n")) << r.err;
  auto ctx = Json::parse(qvtest::read_file(feature / "ctx.json").value_or(""));
  EXPECT_EQ(ctx["worktree_path"], feature.string());
  for (const auto& [key, value] : ctx.items()) EXPECT_TRUE(value.is_string()) << key;
}

TEST_F(StepForEach, FailuresAreCountedAndTheLoopGoesOn) {
  auto failing = for_each({"sh", "-c", "test \"$0\" != \"$1\" || exit 3", "{{ worktree_path }}", feature.string()});
  EXPECT_EQ(failing.exit_code, 1);
  EXPECT_TRUE(contains(failing.err, "✗ Failed in feature (exit code 3)\n")) << failing.err;
  EXPECT_TRUE(contains(failing.err, "◎ Running in moved @ ")) << failing.err;  // later worktrees still run
  EXPECT_TRUE(contains(failing.err, "▲ 1 of 4 worktrees failed\n")) << failing.err;

  auto missing = for_each({"qv-no-such-program"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_TRUE(contains(missing.err, "✗ Failed in feature\n")) << missing.err;
  EXPECT_TRUE(contains(missing.err, "▲ 4 of 4 worktrees failed\n")) << missing.err;
}

TEST_F(StepForEach, JsonRecordsEveryWorktree) {
  auto r = for_each({"sh", "-c", "test \"$0\" != \"$1\" || exit 3", "{{ worktree_path }}", feature.string()}, {"--format=json"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  auto doc = Json::parse(r.out);
  ASSERT_EQ(doc.size(), 4u) << r.out;
  std::map<std::string, Json> by_path;
  for (const auto& record : doc) by_path[record["path"].get<std::string>()] = record;
  EXPECT_EQ(by_path[feature.string()], Json({{"branch", "feature"},
                                              {"path", feature.string()},
                                              {"exit_code", 3},
                                              {"success", false},
                                              {"error", "exit code 3"}}));
  EXPECT_EQ(by_path[detached.string()],
            Json({{"branch", nullptr}, {"path", detached.string()}, {"exit_code", 0}, {"success", true}}));
}

}  // namespace
