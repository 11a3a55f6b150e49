// `qv config state` key groups, branch variables and hints through the built qv, in real
// repositories: values on stdout, one message on stderr, git config as the store.

#include <gtest/gtest.h>

#include "path/path.hpp"
#include "support/fake_forge.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using V = std::vector<std::string>;

// Handed to qv through QUORVEL_TEST_EPOCH by the sandbox constructor. The expected set_at values
// further down spell the same number out, so changing it here means changing those literals as
// well.
constexpr const char* kEpoch = "1700000000";

// Returns a whole line with its newline, so a test builds the full expected stderr by appending
// the command's own message: the notice comes first, the result after it. Groups that print
// nothing else on stderr expect this string alone.
std::string deprecated(const std::string& group) {
  return "▲ qv config state " + group + " is deprecated; use qv config state cache instead\n";
}

// One command and everything it must answer.
struct Step {
  // Only the words after `qv config state`; state() puts those two in front.
  V args;
  int exit_code;
  std::string out;
  std::string err;
};

// A repository in a sandbox with a fixed clock. Each test builds its own, so the git config it
// reads holds just what that test or the qv runs in it stored.
struct StateSandbox : qvtest::Sandbox {
  fs::path repo;
  StateSandbox() {
    // run_steps compares stderr byte for byte, so values taken over from the caller's environment
    // are dropped before the first command runs.
    unset_env("QV_LOG");
    unset_env("QUORVEL_VERBOSE");
    set_env("QUORVEL_TEST_EPOCH", kEpoch);
    // Resolved once here, so the paths later built from repo contain no symlinks.
    repo = fs::canonical(make_repo());
  }
  // `qv config state <args>` in `dir` (the repository by default).
  qvtest::RunResult state(V args, const fs::path& dir = {}, const std::string& input = "") {
    // args is a copy, so the insertion leaves the caller's Step untouched: {"marker"} runs as `qv
    // config state marker`, while the label in run_steps still shows the short form.
    args.insert(args.begin(), {"config", "state"});
    return qv(args, dir.empty() ? repo : dir, input);
  }
  // Runs the steps in order against one repository, so each step sees what the earlier ones stored
  // and their order is part of the test. The checks are EXPECTs: after a mismatch the remaining
  // steps still run, and one wrong step can make later ones fail too. Look at the first failure
  // first.
  void run_steps(const std::vector<Step>& steps, const fs::path& dir = {}) {
    for (const auto& s : steps) {
      auto r = state(s.args, dir);
      // Names the step in the failure text, since all of them fail at the same source lines.
      std::string label = ::testing::PrintToString(s.args);
      EXPECT_EQ(r.exit_code, s.exit_code) << label << "\n" << r.err;
      EXPECT_EQ(r.out, s.out) << label;
      EXPECT_EQ(r.err, s.err) << label;
    }
  }
  // Asks git rather than qv, so a test sees the stored form itself. The newline git prints is
  // kept: a stored `feature` comes back as "feature\n" and an empty value as "\n", while "(unset)"
  // has no newline and so cannot be mistaken for either. It stands for every failing exit of git.
  std::string config(const std::string& key) {
    auto r = run({"git", "config", "--get", key}, repo);
    return r.exit_code == 0 ? r.out : "(unset)";
  }
  // Writes past qv, to plant values that qv itself would not store or that a test needs
  // beforehand.
  void set_config(const std::string& key, const std::string& value) { git({"config", key, value}, repo); }
  // Creates the branch together with its worktree, so the name must be new to the repository: `-b`
  // fails for an existing branch. The path is made canonical only after the add, because
  // fs::canonical needs an existing directory.
  fs::path worktree(const std::string& branch) {
    fs::path dir = root() / ("repo." + branch);
    git({"worktree", "add", "-q", "-b", branch, dir.string()}, repo);
    return fs::canonical(dir);
  }
};

// The first line of stderr.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Follows one record through its life: none, set, read as text and as JSON, cleared, cleared
// again. With no marker the text form is an empty line and the JSON form is null, and clearing
// what is not there still exits with 0.
TEST(ConfigStateMarker, SetReadAndClearTheRecord) {
  StateSandbox sb;
  sb.run_steps({
      {{"marker"}, 0, "\n", ""},
      {{"marker", "--format", "json"}, 0, "null\n", ""},
      {{"marker", "set", "🚧"}, 0, "", "✓ Set marker for main to 🚧\n"},
      {{"marker"}, 0, "🚧\n", ""},
      {{"marker", "get", "--format=json"}, 0, "{\n  \"branch\": \"main\",\n  \"marker\": \"🚧\",\n  \"set_at\": 1700000000\n}\n",
       ""},
      {{"marker", "clear"}, 0, "", "✓ Cleared marker for main\n"},
      {{"marker", "clear"}, 0, "", "○ No marker set for main\n"},
  });
  // The steps ended with the record cleared, so another is stored for the look at the raw config
  // value.
  sb.state({"marker", "set", "🤖"});
  // Compact, marker first, the text as UTF-8.
  EXPECT_EQ(sb.config("quorvel.state.main.marker"), "{\"marker\":\"🤖\",\"set_at\":1700000000}\n");
}

// Plants values of varying quality with git and reads each in both formats. The two fields are
// judged separately: for {"marker":7,"set_at":42,"extra":true} the marker is no string and becomes
// null, the number 42 is kept, the extra field is ignored, and the text form prints an empty line.
TEST(ConfigStateMarker, ReadersAreLenient) {
  StateSandbox sb;
  // marker_json and set_at_json are pieces of JSON pasted into the expected object, so a string
  // carries its own quotes and null has none.
  struct Case {
    std::string stored, text, marker_json, set_at_json;
  };
  // A set_at that is missing, negative or fractional gives null without costing the marker its
  // text. Plain text yields an object with two nulls, not a bare null: something is stored, though
  // no field can be read from it.
  const std::vector<Case> cases = {
      {"plain text", "\n", "null", "null"},
      {R"({"marker":"x"})", "x\n", "\"x\"", "null"},
      {R"({"marker":"x","set_at":-5})", "x\n", "\"x\"", "null"},
      {R"({"marker":"x","set_at":1.5})", "x\n", "\"x\"", "null"},
      {R"({"marker":7,"set_at":42,"extra":true})", "\n", "null", "42"},
      {"{\"marker\":\"y\"}   ", "y\n", "\"y\"", "null"},
  };
  // Each round overwrites the same key, so nothing has to be cleared in between.
  for (const auto& c : cases) {
    sb.set_config("quorvel.state.main.marker", c.stored);
    EXPECT_EQ(sb.state({"marker"}).out, c.text) << c.stored;
    EXPECT_EQ(sb.state({"marker", "--format", "json"}).out,
              "{\n  \"branch\": \"main\",\n  \"marker\": " + c.marker_json + ",\n  \"set_at\": " + c.set_at_json + "\n}\n")
        << c.stored;
  }
  // An empty stored value is no marker at all.
  sb.set_config("quorvel.state.main.marker", "");
  // A bare null here, against the object with two null fields that "plain text" gave above.
  EXPECT_EQ(sb.state({"marker", "--format", "json"}).out, "null\n");
}

TEST(ConfigStateMarker, OutsideARepositoryOnlySetAndClearSucceedSilently) {
  // The directory used here has to lie outside any repository, which is why it is created next to
  // the repository under the sandbox root and not within it.
  StateSandbox sb;
  fs::path outside = sb.root() / "outside";
  fs::create_directories(outside);
  sb.run_steps({{{"marker", "set", "🤖"}, 0, "", ""}, {{"marker", "clear"}, 0, "", ""}, {{"marker", "clear", "--all"}, 0, "", ""}},
               outside);
  // One command from each of several groups. `default-branch set` is among them to show that
  // silent success belongs to the marker writers and not to writing in general. Just the error
  // sign is checked, not the wording, which may differ between groups.
  for (const V& args : {V{"marker"}, V{"vars", "list"}, V{"get"}, V{"cache"}, V{"logs"}, V{"default-branch", "set", "x"}}) {
    auto r = sb.state(args, outside);
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    EXPECT_TRUE(r.err.starts_with("✗ ")) << r.err;
  }
}

// Markers are stored per branch, not per worktree, so this test moves between three worktrees of
// one repository and checks which branch each command picks, or that it finds none.
TEST(ConfigStateMarker, DetachedHeadOtherWorktreesAndAll) {
  StateSandbox sb;
  fs::path feature = sb.worktree("feature");
  fs::path detached = sb.root() / "repo.detached";
  sb.git({"worktree", "add", "-q", "--detach", detached.string()}, sb.repo);
  // The key alone is ambiguous: quorvel.state.x.vars.marker can be the marker of a branch "x.vars"
  // or the variable "marker" of a branch "x". Only the value tells them apart, and `clear --all`
  // further down has to decide it for four such keys.
  sb.set_config("quorvel.state.x.vars.marker", R"({"marker":"m"})");  // the marker of branch "x.vars"
  sb.set_config("quorvel.state.y.vars.marker", "plain");               // branch y's variable "marker"
  // Variables named "marker" whose values are JSON but no marker record.
  sb.set_config("quorvel.state.n.vars.marker", "42");
  sb.set_config("quorvel.state.o.vars.marker", R"({"a":1})");
  sb.run_steps({
      // A branch of another worktree, by name and by path.
      {{"marker", "set", "A", "--branch", "feature"}, 0, "", "✓ Set marker for feature to A\n"},
      {{"marker", "get", "--branch", feature.string()}, 0, "A\n", ""},
  });
  // No --branch here: the branch comes from the worktree the command runs in, and the record set
  // from the main one is found because linked worktrees share the repository's config.
  EXPECT_EQ(sb.state({"marker"}, feature).out, "A\n");
  // A path is turned into the branch checked out there, and this worktree has none. Only the first
  // line of the message is pinned.
  auto other = sb.state({"marker", "get", "--branch", detached.string()});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_EQ(first_line(other.err), "✗ Cannot get marker — " + qv::path::format_path_for_terminal(detached) +
                                       " is detached: not on a branch (detached HEAD)");

  // Run inside the detached worktree, where the current branch cannot be worked out but a named
  // one still can. The second step adds main's marker, so --all finds three: main, feature and
  // x.vars.
  sb.run_steps({
      {{"marker", "set", "X"}, 1, "", "✗ Cannot set marker: not on a branch (detached HEAD)\n↳ To switch to a branch, run git switch <branch>\n"},
      {{"marker", "set", "X", "--branch", "main"}, 0, "", "✓ Set marker for main to X\n"},
      // --all resolves no branch: the two markers and x.vars's, not the variables of y, n, o.
      {{"marker", "clear", "--all"}, 0, "", "✓ Cleared 3 markers\n"},
      {{"marker", "clear", "--all"}, 0, "", "○ No markers to clear\n"},
      {{"ci-status", "clear", "--all"}, 0, "", deprecated("ci-status") + "○ No CI cache entries to clear\n"},
  }, detached);
  // The count of 3 alone would not show which entries went. These reads prove that the three
  // variables kept their values and that the record of x.vars is gone.
  EXPECT_EQ(sb.config("quorvel.state.y.vars.marker"), "plain\n");
  EXPECT_EQ(sb.config("quorvel.state.n.vars.marker"), "42\n");
  EXPECT_EQ(sb.config("quorvel.state.o.vars.marker"), "{\"a\":1}\n");
  EXPECT_EQ(sb.config("quorvel.state.x.vars.marker"), "(unset)");
}

TEST(ConfigStateBranches, DefaultAndPreviousBranch) {
  StateSandbox sb;
  // Planted before the steps, so that the check after them can show that it did not outlive the
  // changes to the previous branch.
  sb.set_config("quorvel.history-path", "/somewhere");
  // An unknown default branch is only warned about: it is stored, the exit code is 0, and the next
  // get returns it. For both groups a second clear finds nothing and says so without failing.
  sb.run_steps({
      {{"default-branch"}, 0, "main\n", ""},
      {{"default-branch", "set", "nope"}, 0, "", "▲ Branch nope does not exist locally\n✓ Set default branch to nope\n"},
      {{"default-branch", "get"}, 0, "nope\n", ""},
      {{"default-branch", "clear"}, 0, "", "✓ Cleared default branch cache\n"},
      {{"default-branch", "clear"}, 0, "", "○ No default branch cache to clear\n"},
      {{"default-branch", "set", "main"}, 0, "", "✓ Set default branch to main\n"},
      {{"previous-branch"}, 0, "\n", deprecated("previous-branch")},
      {{"previous-branch", "set", "feature"}, 0, "", deprecated("previous-branch") + "✓ Set previous branch to feature\n"},
      {{"previous-branch", "get"}, 0, "feature\n", deprecated("previous-branch")},
      {{"previous-branch", "clear"}, 0, "", deprecated("previous-branch") + "✓ Cleared previous branch\n"},
      {{"previous-branch", "clear"}, 0, "", deprecated("previous-branch") + "○ No previous branch to clear\n"},
  });
  // The steps ended with a clear, so the branch is set again before the config is examined.
  sb.state({"previous-branch", "set", "feature"});
  // The stale path is gone, so "-" resolves the branch.
  EXPECT_EQ(sb.config("quorvel.history-path"), "(unset)");
  EXPECT_EQ(sb.config("quorvel.history"), "feature\n");
  // An empty stored value must read like no value: the same blank line that the unset case printed
  // in the steps.
  sb.set_config("quorvel.history", "");
  EXPECT_EQ(sb.state({"previous-branch"}).out, "\n");
}

TEST(ConfigStateCiStatus, CacheFilesAndTheRecordedNumber) {
  StateSandbox sb;
  fs::path cache = sb.repo / ".git" / "qv" / "cache";
  // This is the one entry that `clear --all` counts below. The first step has already removed
  // ci-status/main.json, so an entry in pr-number must be part of what --all clears for the
  // message to say 1.
  qvtest::write_file(cache / "pr-number" / "max.json", R"({"number":12})");
  // The null status still makes an entry: the first clear reports that it removed something, and
  // only the second finds nothing.
  qvtest::write_file(cache / "ci-status" / "main.json",
                     R"({"status":null,"checked_at":1700000000,"head":"abc","branch":"main"})");
  std::string dep = deprecated("ci-status");
  sb.run_steps({
      {{"ci-status", "clear"}, 0, "", dep + "✓ Cleared CI cache for main\n"},
      {{"ci-status", "clear", "--branch", "main"}, 0, "", dep + "○ No CI cache for main\n"},
      {{"ci-status", "clear", "--all"}, 0, "", dep + "✓ Cleared 1 CI cache entry\n"},
      {{"ci-status", "clear", "--all"}, 0, "", dep + "○ No CI cache entries to clear\n"},
  });
}

TEST(ConfigStateCiStatus, WithoutARemoteAndUnknownBranches) {
  StateSandbox sb;
  std::string dep = deprecated("ci-status");
  // Without a remote there is nothing to ask.
  sb.run_steps({
      {{"ci-status"}, 0, "no-ci\n", dep},
      {{"ci-status", "get", "--format", "json"}, 0, "null\n", dep},
  });
  // The deprecation notice precedes the error even on failure. Only the start of stderr is
  // compared, so further lines may follow the message.
  auto missing = sb.state({"ci-status", "get", "--branch", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_TRUE(missing.err.starts_with(dep + "✗ No branch named nope\n")) << missing.err;
}

// Asks for the status of a branch that has no local counterpart, with gh replaced by prepared
// replies, so the run does not depend on the network or on an account.
TEST(ConfigStateCiStatus, LocalAndRemoteTrackingBranchesThroughTheForge) {
  StateSandbox sb;
  qvtest::FakeForge forge(sb);
  // Put in front, so that the forge's directory is searched before any real gh on the machine.
  sb.set_env("PATH", forge.bin().string() + ":" + sb.env()["PATH"]);
  sb.git({"remote", "add", "origin", "https://github.com/team/app.git"}, sb.repo);
  std::string head = sb.git({"rev-parse", "HEAD"}, sb.repo);
  // git ends its output with a newline, which would break both the update-ref argument and the
  // JSON reply the hash is pasted into.
  head = head.substr(0, head.find('\n'));
  // origin/feature exists only as a remote-tracking branch.
  sb.git({"update-ref", "refs/remotes/origin/feature", head}, sb.repo);
  forge.reply("gh --version", "gh version 2.0.0\n");
  // The reply belongs to a query for the bare name `feature`, although the steps ask for
  // origin/feature: the remote prefix has to be removed before gh is called. A change to the
  // fields qv requests has to be repeated in this command line. The reply carries the hash the
  // tracking ref points to, and the JSON below expects "stale": false.
  forge.reply("gh pr list --head feature --state open --limit 20 --json "
              "number,title,body,author,comments,headRefOid,mergeStateStatus,statusCheckRollup,url,"
              "headRepositoryOwner,reviewDecision,isDraft,updatedAt",
              R"([{"number":12,"headRefOid":")" + head +
                  R"(","mergeStateStatus":"CLEAN","statusCheckRollup":[{"status":"COMPLETED","conclusion":"SUCCESS"}],)"
                  R"("url":"https://github.com/team/app/pull/12","headRepositoryOwner":{"login":"team"}}])");
  std::string dep = deprecated("ci-status");
  // The single check run, COMPLETED with SUCCESS, becomes `passed`, and number and url come from
  // the reply. The repo object matches the origin URL with its .git ending removed.
  sb.run_steps({
      {{"ci-status", "get", "--branch", "origin/feature"}, 0, "passed\n", dep},
      {{"ci-status", "get", "--branch", "origin/feature", "--format", "json"},
       0,
       "{\n  \"status\": \"passed\",\n  \"source\": \"pr\",\n  \"number\": 12,\n  \"stale\": false,\n"
       "  \"url\": \"https://github.com/team/app/pull/12\",\n  \"repo_url\": \"https://github.com/team/app\",\n"
       "  \"repo\": {\n    \"url\": \"https://github.com/team/app\",\n    \"provider\": \"github\",\n"
       "    \"host\": \"github.com\",\n    \"owner\": \"team\",\n    \"name\": \"app\"\n  }\n}\n",
       dep},
  });
}

// ---- Branch variables ----

TEST(ConfigStateVars, SetGetListAndClear) {
  StateSandbox sb;
  // An assignment is split at its first `=`, so a=b=c stores b=c under a, and e= stores an empty
  // value. Get tells the two empty results apart: a blank line for e, no output at all for a
  // missing key. The list is sorted by key, not by time of setting. Once env is cleared, a, e and
  // json remain, hence the 3.
  sb.run_steps({
      {{"vars", "list"}, 0, "", "○ No variables for main\n"},
      {{"vars", "list", "--format", "json"}, 0, "{}\n", ""},
      {{"vars", "set", "env=staging"}, 0, "", "✓ Set env for main\n"},
      {{"vars", "get", "env"}, 0, "staging\n", ""},
      {{"vars", "set", "a=b=c"}, 0, "", "✓ Set a for main\n"},
      {{"vars", "get", "a"}, 0, "b=c\n", ""},
      {{"vars", "set", "e="}, 0, "", "✓ Set e for main\n"},
      {{"vars", "get", "e"}, 0, "\n", ""},
      {{"vars", "get", "missing"}, 0, "", ""},
      {{"vars", "set", R"(json={"port":1})"}, 0, "", "✓ Set json for main\n"},
      {{"vars", "list"}, 0, "a\tb=c\ne\t\nenv\tstaging\njson\t{\"port\":1}\n", ""},
      {{"vars", "list", "--format=json"},
       0,
       "{\n  \"a\": \"b=c\",\n  \"e\": \"\",\n  \"env\": \"staging\",\n  \"json\": \"{\\\"port\\\":1}\"\n}\n",
       ""},
      {{"vars", "clear", "env"}, 0, "", "✓ Cleared env for main\n"},
      {{"vars", "clear", "env"}, 0, "", "○ No variable env for main\n"},
      {{"vars", "clear"}, 1, "", "✗ Specify a key to clear, or use --all to clear all keys\n"},
      {{"vars", "clear", "--all"}, 0, "", "✓ Cleared 3 variables for main\n"},
      {{"vars", "set", "one=1"}, 0, "", "✓ Set one for main\n"},
      {{"vars", "clear", "--all"}, 0, "", "✓ Cleared 1 variable for main\n"},
      {{"vars", "clear", "--all"}, 0, "", "○ No variables for main\n"},
  });
}

// Two kinds of refusal with different exit codes: a key with forbidden characters gives 1, an
// argument that is no assignment gives 2.
TEST(ConfigStateVars, KeysAndAssignmentsAreChecked) {
  StateSandbox sb;
  for (const std::string key : {"a_b", "a.b", "é", "tab\tkey"}) {
    // The tab comes back as the two characters \t in the message, while é is shown as it is. That
    // is why only this one key needs its own spelling in the expected text.
    std::string message = "✗ Invalid key \"" + (key == "tab\tkey" ? std::string("tab\\tkey") : key) +
                          "\": keys must contain only letters, digits, and hyphens\n";
    auto set = sb.state({"vars", "set", key + "=v"});
    EXPECT_EQ(set.exit_code, 1) << key;
    EXPECT_EQ(set.err, message);
    EXPECT_EQ(sb.state({"vars", "get", key}).err, message);
  }
  // Parse errors of the assignment (exit code 2), before anything runs.
  struct Bad {
    std::string assignment, text;
  };
  // The wording is searched for within stderr, not compared whole, as argument errors may come
  // with further text around them.
  for (const Bad& b : {Bad{"novalue", "invalid KEY=VALUE: no `=` found in `novalue`"},
                       Bad{"=value", "invalid KEY=VALUE: key cannot be empty"}}) {
    auto r = sb.state({"vars", "set", b.assignment});
    EXPECT_EQ(r.exit_code, 2) << b.assignment;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(b.text), std::string::npos) << r.err;
  }
  // No rejected assignment may leave anything behind: git prints nothing when no key matches the
  // pattern.
  EXPECT_EQ(sb.run({"git", "config", "--get-regexp", "^quorvel\\."}, sb.repo).out, "");
}

TEST(ConfigStateVars, OtherWorktreesAndDetachedHead) {
  StateSandbox sb;
  fs::path feature = sb.worktree("feature");
  // Both steps run in the feature worktree. The first names main explicitly, the second takes the
  // branch of the directory, so the two values of env must end up under different branches.
  sb.run_steps({{{"vars", "set", "env=prod", "--branch", "main"}, 0, "", "✓ Set env for main\n"},
                {{"vars", "set", "env=dev"}, 0, "", "✓ Set env for feature\n"}},
               feature);
  EXPECT_EQ(sb.config("quorvel.state.main.vars.env"), "prod\n");
  EXPECT_EQ(sb.state({"vars", "get", "env", "--branch", "feature"}).out, "dev\n");

  // Only the main worktree loses its branch. The branch main and its variables still exist, which
  // is why the last step can list them with --branch.
  sb.git({"checkout", "-q", "--detach"}, sb.repo);
  // Only the action differs between the commands. `vars clear --all` needs a branch as well,
  // unlike `marker clear --all`, because it clears the variables of one branch.
  auto detached = [](const std::string& action) {
    return "✗ Cannot " + action + ": not on a branch (detached HEAD)\n↳ To switch to a branch, run git switch <branch>\n";
  };
  sb.run_steps({
      {{"vars", "get", "env"}, 1, "", detached("get variable")},
      {{"vars", "set", "env=x"}, 1, "", detached("set variable")},
      {{"vars", "list"}, 1, "", detached("list variables")},
      {{"vars", "clear", "--all"}, 1, "", detached("clear variable")},
      // The key is checked first by get, after the branch by clear.
      {{"vars", "get", "bad_key"}, 1, "", "✗ Invalid key \"bad_key\": keys must contain only letters, digits, and hyphens\n"},
      {{"vars", "clear", "bad_key"}, 1, "", detached("clear variable")},
      {{"vars", "list", "--branch", "main"}, 0, "env\tprod\n", ""},
  });
}

// ---- Hints ----

TEST(ConfigStateHints, ListAndClear) {
  StateSandbox sb;
  std::string dep = deprecated("hints");
  sb.run_steps({
      {{"hints"}, 0, "", dep + "○ No hints have been shown\n"},
      {{"hints", "--format", "json"}, 0, "[]\n", dep},
  });
  // Stored out of alphabetical order on purpose, so that the sorted list expected below cannot
  // come from the order of storing.
  for (const char* name : {"worktree-path", "alpha", "shell-integration"}) sb.set_config(std::string("quorvel.hints.") + name, "1");
  // Clearing an unknown hint is a notice, not an error. After alpha is cleared by name two hints
  // remain, which the clear without a name removes together.
  sb.run_steps({
      {{"hints", "get"}, 0, "alpha\nshell-integration\nworktree-path\n", dep},
      {{"hints", "get", "--format=json"}, 0, "[\n  \"alpha\",\n  \"shell-integration\",\n  \"worktree-path\"\n]\n", dep},
      {{"hints", "clear", "never"}, 0, "", dep + "○ Hint never was not set\n"},
      {{"hints", "clear", "alpha"}, 0, "", dep + "✓ Cleared hint alpha\n"},
      {{"hints", "clear"}, 0, "", dep + "✓ Cleared 2 hints\n"},
      {{"hints", "clear"}, 0, "", dep + "○ No hints to clear\n"},
  });
  // A single hint, to check the singular wording.
  sb.set_config("quorvel.hints.alpha", "1");
  EXPECT_EQ(sb.state({"hints", "clear"}).err, dep + "✓ Cleared 1 hint\n");
}

}  // namespace
