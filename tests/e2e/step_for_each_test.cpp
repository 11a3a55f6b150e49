// `qv step for-each` on real repositories: one worktree after another with the worktree
// labels, template arguments, the context JSON on stdin, failing and missing programs, the
// JSON report, and Ctrl-C.

#include <gtest/gtest.h>

#include <map>

#include "e2e/step_fixture.hpp"
#include "path/path.hpp"
#include "support/background_qv.hpp"
#include "support/shell_quote.hpp"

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
  EXPECT_TRUE(contains(r.err, "◎ Running in moved @ " + qv::path::format_path_for_display(elsewhere) + "...\nout " + elsewhere.string() + "\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "◎ Running in " + qv::path::format_path_for_display(detached) + " (detached)...\nout " + detached.string() + "\n")) << r.err;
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

// A branch name goes into a shell's script quoted for its place there, so that no part of
// it runs, with the hooks' refusals where no quoting is sound; the other arguments still get
// it as it is.
TEST_F(StepForEach, AShellsScriptGetsValuesQuotedForTheirPlaces) {
  const std::string hostile = "w;touch${IFS}PWNED";
  fs::path wt = add_worktree(hostile);
  sb.git({"worktree", "remove", "--force", detached.string()}, repo);  // it has no branch to print
  auto pwned = [&] {
    for (const auto& dir : {repo, feature, elsewhere, wt})
      if (fs::exists(dir / "PWNED")) return true;
    return false;
  };
  struct Case {
    std::vector<std::string> program;
    std::string seen;
  } cases[] = {
      {{"sh", "-c", "echo {{ branch }} > seen"}, hostile + "\n"},
      {{"bash", "-ec", "echo \"{{ branch }}\" > seen"}, hostile + "\n"},
      {{"/bin/dash", "-e", "-o", "nounset", "-c", "echo '{{ branch }}' > seen"}, hostile + "\n"},
      {{"zsh", "-f", "-c", "print -r -- {{ branch }}x > seen"}, hostile + "x\n"},
      {{"sh", "-c", "printf '%s|%s\\n' {{ branch }} \"$0\" > seen", "{{ branch }}"}, hostile + "|" + hostile + "\n"},
      // Not a shell's script: the values as they are.
      {{"sh", "-c", "printf '%s\\n' \"$1\" > seen", "sh", "{{ branch }}"}, hostile + "\n"},
  };
  for (const auto& c : cases) {
    if (!fs::exists(c.program.front()) && sb.run({"sh", "-c", "command -v " + c.program.front()}, repo).exit_code != 0)
      continue;
    SCOPED_TRACE(c.program.front() + " " + c.program[1]);
    fs::remove(wt / "seen");
    auto r = for_each(c.program);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(qvtest::read_file(wt / "seen"), c.seen);
    EXPECT_FALSE(pwned());
  }

  fs::remove(wt / "seen");
  auto refused = for_each({"sh", "-c", "cat <<EOF > seen\n{{ branch }}\nEOF"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(contains(refused.err, "Failed to expand for-each argument: cannot quote {{ branch }} inside a heredoc @ line 2"))
      << refused.err;
  EXPECT_FALSE(fs::exists(wt / "seen"));
  EXPECT_FALSE(pwned());
}

// Ctrl-C during the second worktree's program. At a terminal it reaches the whole foreground
// group (qv and the program): the program dies of it and qv stops there. Sent to qv alone,
// qv lets the program finish and stops after it. Either way the rest is skipped, the JSON
// holds the records so far, qv exits 130 and nothing of its group is left.
TEST_F(StepForEach, AnInterruptSkipsTheRemainingWorktrees) {
  fs::path visits = at("visits"), pid = at("pid"), go = at("go");
  // The second worktree's program notes its pid, then waits for `go` (or a signal).
  std::string script = "echo \"$0\" >> " + qvtest::sh_quote(visits.string()) + "; [ $(wc -l < " + qvtest::sh_quote(visits.string()) +
                       ") -eq 2 ] || exit 0; echo $$ > " + qvtest::sh_quote(pid.string() + ".tmp") + "; mv " + qvtest::sh_quote(pid.string() + ".tmp") + " " +
                       qvtest::sh_quote(pid.string()) + "; while [ ! -e " + qvtest::sh_quote(go.string()) + " ]; do sleep 0.02; done";
  struct Case {
    bool whole_group;
    bool json;
  };
  for (const Case& c : {Case{true, false}, Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(std::to_string(c.whole_group) + " " + std::to_string(c.json));
    for (const auto& f : {visits, pid, go}) fs::remove(f);
    std::vector<std::string> args{"step", "for-each"};
    if (c.json) args.push_back("--format=json");
    for (const char* a : {"--", "sh", "-c"}) args.push_back(a);
    args.push_back(script);
    args.push_back("{{ worktree_path }}");
    qvtest::BackgroundQv qv(sb, args, repo);
    ASSERT_TRUE(qvtest::eventually([&] { return fs::exists(pid); })) << qv.output();
    if (c.whole_group) {
      ::kill(-qv.pid(), SIGINT);
    } else {
      ::kill(qv.pid(), SIGINT);
      qvtest::write_file(go, "");
    }
    auto st = qv.wait();
    EXPECT_TRUE(qvtest::exited_with(st, 130)) << qvtest::describe_status(st) << "\n" << qv.output();
    EXPECT_EQ(qvtest::split_lines(qvtest::read_file(visits).value_or("")).size(), 2u);
    EXPECT_TRUE(qvtest::living_in_group(qv.pid()).empty());
    std::string err = qv.err();
    EXPECT_TRUE(contains(err, "\n▲ Interrupted — skipped remaining worktrees\n") != c.json) << err;
    EXPECT_EQ(contains(err, "✗ Failed in "), c.whole_group) << err;
    EXPECT_TRUE(c.whole_group || contains(err, "...\n\n▲ Interrupted")) << err;
    EXPECT_FALSE(contains(err, "Completed in")) << err;
    EXPECT_FALSE(contains(err, "worktrees failed")) << err;
    if (c.json) {
      auto doc = Json::parse(qv.out());
      ASSERT_EQ(doc.size(), 2u) << qv.out();
      EXPECT_EQ(doc[0]["success"], true);
      EXPECT_EQ(doc[1]["success"], false);
      EXPECT_EQ(doc[1]["exit_code"], 130);
      EXPECT_EQ(doc[1]["error"], "killed by signal 2");
    }
  }
}

}  // namespace
