// `qv list --format=json` in both schemas and `qv list --print-schema`, through the built
// program in real repositories: the members each row state gives, the CI shapes from cached
// statuses, and every schema-2 document checked against the printed schema.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cache/kinds.hpp"
#include "support/fake_forge.hpp"
#include "support/list_schema.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;
using Json = nlohmann::ordered_json;

// Serves as both the program's clock and, in SetUp, the commit date. As seconds since the Unix
// epoch it is 2023-11-14T22:13:20Z, the value the committed_at check expects. The cached CI
// records carry the same number in checked_at, so they are zero seconds old when read.
constexpr const char* kEpoch = "1700000000";

// Gives a case a fresh repository under a fixed clock and collects the schema-2 output it prints.
// The case itself checks values. TearDown then checks the collected text against the printed
// schema, so a case that calls the program directly has to push its output into `documents` to get
// that second check.
class ListJson : public ::testing::Test {
 protected:
  void SetUp() override {
    // Some cases compare stderr as a whole string, so the runs start without these two variables,
    // whatever the caller's environment holds.
    sb.unset_env("QV_LOG");
    sb.unset_env("QUORVEL_VERBOSE");
    sb.set_env("QUORVEL_TEST_EPOCH", kEpoch);
    // git takes both dates from the environment, so commits made through the sandbox have the same
    // timestamp in any run, and exact times can be expected.
    sb.set_env("GIT_COMMITTER_DATE", "1700000000 +0000");
    sb.set_env("GIT_AUTHOR_DATE", "1700000000 +0000");
    // Symbolic links are resolved here because the path is later compared as text with the one the
    // program prints.
    repo = fs::canonical(sb.make_repo());
  }
  // gtest runs this after a failed ASSERT too, so documents collected before the failure are still
  // validated. A case that kept none, such as the schema-1 one, skips the step.
  void TearDown() override {
    if (!documents.empty()) validate_all();
  }

  // Adds a linked worktree beside the repository on a new branch that starts at the main
  // worktree's current HEAD. The order of calls therefore matters: commits made on main afterwards
  // put the branch behind. With `commit` the branch is one commit ahead, and without it the branch
  // stays at the starting commit.
  fs::path worktree(const std::string& name, bool commit = true) {
    fs::path dir = sb.root() / ("repo." + name);
    sb.git({"worktree", "add", "-q", "-b", name, dir.string()}, repo);
    if (commit) sb.commit_file(dir, name + ".txt", name + "\n", "Work on " + name);
    return fs::canonical(dir);
  }
  std::string head_of(const fs::path& dir) {
    std::string h = sb.git({"rev-parse", "HEAD"}, dir);
    // Drops the newline git prints after the hash. Were there none, find would give npos and
    // substr would keep the whole text.
    return h.substr(0, h.find('\n'));
  }
  // The document of `qv list --format=json <extra>`; a schema-2 one is kept for validation.
  Json list(const std::vector<std::string>& extra = {}, bool schema2 = true) {
    std::vector<std::string> args{"list", "--format=json"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = sb.qv(args, repo);
    // EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
    // run the code goes on to the parse, which throws on empty or malformed output and so still
    // fails the case.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    // Keeps the raw text, before parsing, so the validation sees exactly what was printed.
    if (schema2) documents.push_back(r.out);
    return Json::parse(r.out);
  }
  // Returns the first row with this branch name. The reference points into `doc`, which must
  // outlive it, so callers keep the document in a variable. A detached row has a null branch and
  // cannot be found this way.
  static const Json& item(const Json& doc, const std::string& branch) {
    static const Json none;
    for (const auto& i : doc["items"])
      if (i["branch"] == branch) return i;
    ADD_FAILURE() << "no item " << branch;
    return none;
  }
  // The row's `pr` and `checks` members: each the value given, or left out for "absent".
  static void expect_ci(const Json& doc, const std::string& branch, const Json& pr, const Json& checks) {
    SCOPED_TRACE(branch);
    const Json& i = item(doc, branch);
    // Pointers keep the pairs from copying the JSON values. An expected nullptr differs from
    // "absent": the member must then be present and hold null.
    for (const auto& [member, expected] : {std::pair{"pr", &pr}, std::pair{"checks", &checks}}) {
      if (*expected == "absent") {
        EXPECT_FALSE(i.contains(member)) << i.dump();
      } else {
        // A missing member is replaced by a string, which does not compare equal to null. A row
        // that leaves out `pr` therefore fails where null is expected, and the message says why.
        EXPECT_EQ(i.contains(member) ? i.at(member) : Json("(left out)"), *expected) << i.dump();
      }
    }
  }
  // ordered_json keeps members in the order they were parsed, so comparing this list checks the
  // printed order as well as the names. Comparing two ordered objects with EXPECT_EQ is sensitive
  // to order too.
  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (const auto& [k, v] : object.items()) out.push_back(k);
    return out;
  }
  // Every document printed by the test validates against `qv list --print-schema`.
  void validate_all() { qvtest::validate_list_documents(sb, repo, documents); }

  qvtest::Sandbox sb;
  fs::path repo;
  // Raw schema-2 output waiting for TearDown. A schema-1 document must not get in here, which is
  // why list() takes a flag.
  std::vector<std::string> documents;
};

TEST_F(ListJson, EnvelopeAndMainWorktree) {
  auto doc = list();
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"schema", "repo", "collected", "items"}));
  EXPECT_EQ(doc["schema"], 2);
  // The comparison above would also accept 2.0, since the library compares numbers across types.
  // This demands a plain integer in the text.
  EXPECT_TRUE(doc["schema"].is_number_unsigned());
  // No remote: no forge record.
  EXPECT_EQ(doc["repo"], (Json{{"default_branch", "main"}}));
  EXPECT_EQ(doc["collected"], (Json{{"ci", false}, {"summary", false}}));
  ASSERT_EQ(doc["items"].size(), 1u);
  const Json& main = doc["items"][0];
  // Determined empty: no upstream, no marker.
  EXPECT_EQ(keys(main), (std::vector<std::string>{"branch", "head", "worktree", "display"})) << main.dump();
  EXPECT_EQ(main["head"]["sha"], head_of(repo));
  EXPECT_EQ(main["head"]["subject"], "Initial commit");
  EXPECT_EQ(main["head"]["committed_at"], "2023-11-14T22:13:20Z");
  EXPECT_EQ(main["worktree"]["path"], repo.string());
  // The full list also shows what is left out: a worktree that is neither locked nor prunable has
  // neither of those members.
  EXPECT_EQ(keys(main["worktree"]), (std::vector<std::string>{"path", "main", "current", "previous", "detached",
                                                              "branch_mismatch", "duplicate_branch", "changes"}));
  // A clean worktree reports zero counts rather than leaving the member out.
  EXPECT_EQ(main["worktree"]["changes"]["diff"], (Json{{"added", 0}, {"deleted", 0}}));
  EXPECT_EQ(main["worktree"]["changes"]["conflicted"], false);
  EXPECT_EQ(main["display"]["state"], "is_main");
}

// Parsing would hide indentation and line breaks, so the start and end of the text are compared as
// printed: two spaces a level and a single newline after the closing brace.
TEST_F(ListJson, PrettyLayoutBytes) {
  auto r = sb.qv({"list", "--format=json"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  documents.push_back(r.out);
  EXPECT_TRUE(r.out.starts_with("{\n  \"schema\": 2,\n  \"repo\": {\n    \"default_branch\": \"main\"\n  },\n"
                                "  \"collected\": {\n    \"ci\": false,\n    \"summary\": false\n  },\n"
                                "  \"items\": [\n    {\n      \"branch\": \"main\",\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\n  ]\n}\n")) << r.out;
}

// One repository with a row of each kind; each row's members checked against its state.
TEST_F(ListJson, RowStates) {
  sb.git({"remote", "add", "origin", "https://github.com/team/app.git"}, repo);
  // Taken before main moves on. The branches and remote refs below are placed at this commit to
  // get known distances from main.
  std::string base = head_of(repo);
  auto feature = worktree("feature");
  auto detached = sb.root() / "repo.detached";
  sb.git({"worktree", "add", "-q", "--detach", detached.string()}, repo);
  auto locked = worktree("locked", false);
  sb.git({"worktree", "lock", locked.string()}, repo);
  auto reasoned = worktree("reasoned", false);
  sb.git({"worktree", "lock", "--reason", "on a stick", reasoned.string()}, repo);
  auto gone = worktree("gone", false);
  // Only the directory goes. git's own record of the worktree remains, which is what makes the row
  // prunable.
  fs::remove_all(gone);
  // Branch-only rows: one at main's commit, one behind it after main moves on, an orphan.
  sb.git({"branch", "same", base}, repo);
  // Main gains one commit that the branches made so far lack. `feature`, with one commit of its
  // own, is now 1 ahead and 1 behind.
  sb.commit_file(repo, "next.txt", "next\n", "Next on main");
  sb.git({"branch", "behind", base}, repo);
  std::string tree = sb.git({"rev-parse", "HEAD^{tree}"}, repo);
  tree = tree.substr(0, tree.find('\n'));
  // commit-tree without a parent makes a root commit. It shares main's files but no history, so
  // there is no merge base to count from.
  std::string lone = sb.git({"commit-tree", tree, "-m", "Lone"}, repo);
  sb.git({"branch", "lone", lone.substr(0, lone.find('\n'))}, repo);
  // A remote-only branch and an upstream of the feature branch.
  sb.git({"update-ref", "refs/remotes/origin/elsewhere", base}, repo);
  // Writes the remote-tracking ref by hand, so nothing is fetched. It stands at the initial
  // commit, one before the feature branch's own, hence 1 ahead and 0 behind its upstream.
  sb.git({"update-ref", "refs/remotes/origin/feature", base}, repo);
  sb.git({"config", "branch.feature.remote", "origin"}, repo);
  sb.git({"config", "branch.feature.merge", "refs/heads/feature"}, repo);
  // Set in the order zone, area, the reverse of the order expected in the output, so the sorting
  // is visible.
  sb.git({"config", "quorvel.state.feature.vars.zone", "QV-42"}, repo);
  sb.git({"config", "quorvel.state.feature.vars.area", "core"}, repo);

  // The two flags bring in the rows without a worktree: local branches such as `lone`, and remote
  // ones such as `elsewhere`.
  auto doc = list({"--branches", "--remotes"});
  EXPECT_EQ(doc["repo"]["forge"], (Json{{"url", "https://github.com/team/app"},
                                        {"provider", "github"},
                                        {"host", "github.com"},
                                        {"owner", "team"},
                                        {"name", "app"},
                                        {"remote", "origin"}}));

  const Json& f = item(doc, "feature");
  EXPECT_EQ(f["upstream"], (Json{{"remote", "origin"}, {"branch", "feature"}, {"ahead", 1}, {"behind", 0}}));
  EXPECT_EQ(f["default_branch"]["ahead"], 1);
  EXPECT_EQ(f["default_branch"]["behind"], 1);
  EXPECT_EQ(f["default_branch"]["orphan"], false);
  EXPECT_EQ(f["default_branch"]["merge_conflicts"], false);
  EXPECT_FALSE(f["default_branch"].contains("integration")) << f.dump();
  EXPECT_EQ(f["display"]["state"], "diverged");
  // Variables in byte order of their keys.
  EXPECT_EQ(keys(f["vars"]), (std::vector<std::string>{"area", "zone"}));

  // The row has no branch name to look up, so it is found by its null `branch`. Only one worktree
  // here was added detached.
  const Json* detached_item = nullptr;
  for (const auto& i : doc["items"])
    if (i["branch"].is_null()) detached_item = &i;
  ASSERT_NE(detached_item, nullptr);
  EXPECT_EQ((*detached_item)["worktree"]["detached"], true);
  EXPECT_FALSE(detached_item->contains("remote"));
  EXPECT_FALSE(detached_item->contains("vars"));
  EXPECT_TRUE(detached_item->contains("default_branch"));

  // A lock without a reason is still an object, with a null reason. The member's presence says
  // locked, and its content says why.
  EXPECT_EQ(item(doc, "locked")["worktree"]["locked"], (Json{{"reason", nullptr}}));
  EXPECT_EQ(item(doc, "reasoned")["worktree"]["locked"], (Json{{"reason", "on a stick"}}));
  EXPECT_FALSE(item(doc, "locked")["worktree"].contains("prunable"));
  const Json& g = item(doc, "gone");
  EXPECT_TRUE(g["worktree"]["prunable"].is_object()) << g.dump();
  EXPECT_EQ(g["head"]["subject"], nullptr);

  // Main has moved on since this branch was made, so it also sits at the initial commit, an
  // ancestor of main, and gives the same integration reason as `behind`.
  const Json& same = item(doc, "same");
  EXPECT_FALSE(same.contains("worktree"));
  EXPECT_EQ(same["default_branch"]["integration"], (Json{{"reason", "ancestor"}}));
  const Json& behind = item(doc, "behind");
  EXPECT_EQ(behind["default_branch"]["behind"], 1);
  EXPECT_EQ(behind["default_branch"]["integration"], (Json{{"reason", "ancestor"}}));
  const Json& orphan = item(doc, "lone");
  EXPECT_EQ(orphan["default_branch"]["orphan"], true);
  // With no common history the counts are null, not zero, so an orphan cannot be mistaken for a
  // branch level with main.
  EXPECT_EQ(orphan["default_branch"]["ahead"], nullptr);
  EXPECT_EQ(orphan["default_branch"]["behind"], nullptr);
  EXPECT_EQ(orphan["display"]["state"], "orphan");

  const Json& remote = item(doc, "elsewhere");
  EXPECT_EQ(remote["remote"], "origin");
  EXPECT_FALSE(remote.contains("worktree"));
  // The remote row of the feature branch carries the same name; the local row comes first.
  EXPECT_EQ(keys(doc["items"][0]).front(), "branch");
}

// Uncommitted changes against the default branch, each through its own route: a file the
// default branch changed too conflicts; the branch's own file and a file neither side touched
// merge cleanly, the latter answered from the commits alone. A second run gives the same.
TEST_F(ListJson, UncommittedChangesConflictOnlyWhereTheDefaultBranchChangedTheFile) {
  sb.commit_file(repo, "shared.txt", "one\n", "Shared");
  sb.commit_file(repo, "quiet.txt", "quiet\n", "Quiet");
  struct Case {
    const char* branch;
    const char* file;
    const char* state;
  };
  // In `clash`, shared.txt starts as "one", main makes it "main" and the worktree makes it
  // "changed", so the two sides disagree. own.txt exists only on its branch, and quiet.txt is the
  // same in both histories. Those two rows keep the state their commits give.
  const Case cases[] = {
      {"clash", "shared.txt", "would_conflict"},
      {"own", "own.txt", "diverged"},
      {"calm", "quiet.txt", "diverged"},
  };
  std::vector<fs::path> dirs;
  // The worktrees must exist before main's next commit. That leaves them 1 ahead and 1 behind,
  // which is the "diverged" expected when no conflict is found.
  for (const auto& c : cases) dirs.push_back(worktree(c.branch));
  sb.commit_file(repo, "shared.txt", "main\n", "Main changes shared");
  // Written but not committed: the states have to come from the working files.
  for (size_t i = 0; i < std::size(cases); ++i) qvtest::write_file(dirs[i] / cases[i].file, "changed\n");
  for (int run = 0; run < 2; ++run) {
    auto doc = list();
    for (const auto& c : cases) EXPECT_EQ(item(doc, c.branch)["display"]["state"], c.state) << c.branch << " " << run;
  }
}

// An answer kept for changes of a file's content holds for any content only where neither side
// changed the file: here the default branch did, so new content is checked anew.
TEST_F(ListJson, ChangesOfAFileTheDefaultBranchChangedAreCheckedAgainWhenTheyChange) {
  sb.commit_file(repo, "shared.txt", "one\n", "Shared");
  fs::path dir = worktree("clash");
  // A second branch with commits of its own: the paths each side changed come in one batch.
  worktree("other");
  sb.commit_file(repo, "shared.txt", "main\n", "Main changes shared");
  // The order is the point. First the worktree holds the same text as main, so both sides made the
  // same change and it merges cleanly. Then the text differs and conflicts. Reusing the first
  // answer for the second run would give "diverged" again.
  const std::pair<const char*, const char*> runs[] = {{"main\n", "diverged"}, {"changed\n", "would_conflict"}};
  for (const auto& [content, state] : runs) {
    qvtest::write_file(dir / "shared.txt", content);
    auto doc = list();
    EXPECT_EQ(item(doc, "clash")["display"]["state"], state) << content;
  }
}

// Schema 1 is a bare array of rows with other member names, chosen through the user config.
// Passing false keeps it away from the schema-2 validation.
TEST_F(ListJson, SchemaOneDocument) {
  sb.git({"remote", "add", "origin", "https://github.com/team/app.git"}, repo);
  worktree("feature");
  sb.git({"config", "quorvel.state.feature.vars.ticket", "QV-42"}, repo);
  qvtest::write_file(sb.user_config_path(), "[list]\njson-schema = 1\n");
  auto doc = list({"--branches"}, false);
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 2u);
  const Json& main = doc[0];
  EXPECT_EQ(main["branch"], "main");
  EXPECT_EQ(main["kind"], "worktree");
  EXPECT_EQ(main["commit"]["message"], "Initial commit");
  EXPECT_EQ(main["commit"]["timestamp"], 1700000000);
  EXPECT_EQ(main["main_state"], "is_main");
  EXPECT_EQ(main["is_main"], true);
  EXPECT_EQ(main["repo_url"], "https://github.com/team/app");
  EXPECT_FALSE(main.contains("main"));
  const Json& f = doc[1];
  EXPECT_EQ(f["branch"], "feature");
  EXPECT_EQ(f["main"]["ahead"], 1);
  // Main has not moved since the worktree was made, so the one commit on the branch gives "ahead"
  // here rather than "diverged".
  EXPECT_EQ(f["main"]["behind"], 0);
  EXPECT_EQ(f["main_state"], "ahead");
  EXPECT_EQ(f["vars"], (Json{{"ticket", "QV-42"}}));
  EXPECT_EQ(f["worktree"], (Json{{"detached", false}}));
  EXPECT_EQ(f["is_current"], false);
}

TEST_F(ListJson, SchemaSettingOtherThanOneOrTwoWarnsOnce) {
  qvtest::write_file(sb.user_config_path(), "[list]\njson-schema = 3\n");
  auto r = sb.qv({"list", "--format=json"}, repo);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  documents.push_back(r.out);
  EXPECT_EQ(Json::parse(r.out)["schema"], 2);
  // Equality with the whole of stderr proves both the wording and that the warning comes once. The
  // run still succeeds and falls back to schema 2.
  EXPECT_EQ(r.err, "▲ [list] json-schema is 3, expected 1 or 2; using schema 2\n");
}

// Cached CI statuses, fresh at the fixed clock, give each shape of `pr` and `checks`.
TEST_F(ListJson, CiStates) {
  sb.git({"remote", "add", "origin", "https://github.com/team/app.git"}, repo);
  struct Case {
    std::string branch;
    std::string status;  // the cached status record, or "null" for none
    Json pr;             // nullptr: null; a string "absent": left out
    Json checks;
  };
  // A fragment spliced into the cached records that have a pull request. Records with source
  // "branch" go without it, and their rows expect no `pr` object.
  const std::string url = R"("url":"https://github.com/team/app/pull/7","number":{"number":7,"sigil":"#"})";
  const Json pr7{{"number", 7},
                 {"url", "https://github.com/team/app/pull/7"},
                 {"mergeable", nullptr},
                 {"repo",
                  {{"url", "https://github.com/team/app"},
                   {"provider", "github"},
                   {"host", "github.com"},
                   {"owner", "team"},
                   {"name", "app"}}}};
  Json conflicted = pr7;
  conflicted["mergeable"] = false;
  // `review` stands between `url` and `mergeable`.
  const Json reviewed{{"number", 7},
                      {"url", "https://github.com/team/app/pull/7"},
                      {"review", "approved"},
                      {"mergeable", nullptr},
                      {"repo", pr7["repo"]}};
  // Conflicts show up as mergeable false with a null check status, while other pull requests give
  // null for mergeable. A record with no CI leaves out `checks` but keeps `pr`. An error gives
  // null for both members, whereas a null status leaves both out, so a failed lookup can be told
  // from an empty one.
  const std::vector<Case> cases = {
      {"passing", R"({"ci_status":"passed","source":"pr","is_stale":false,)" + url + "}", pr7,
       Json{{"status", "passed"}, {"source", "pr"}, {"stale", false}}},
      {"running", R"({"ci_status":"running","source":"branch","is_stale":true})", "absent",
       Json{{"status", "running"}, {"source", "branch"}, {"stale", true}}},
      {"conflicting", R"({"ci_status":"conflicts","source":"pr","is_stale":false,)" + url + "}", conflicted,
       Json{{"status", nullptr}, {"source", "pr"}, {"stale", false}}},
      {"noci", R"({"ci_status":"no-c-i","source":"pr","is_stale":false,)" + url + R"(,"review_state":"approved"})",
       reviewed, "absent"},
      {"broken", R"({"ci_status":"error","source":"branch","is_stale":false})", nullptr, nullptr},
      {"nothing", "null", "absent", "absent"},
  };
  for (const auto& c : cases) {
    auto dir = worktree(c.branch);
    // The record goes where the program's own path function puts it. It names the branch's current
    // head and the fixed clock's time, so it describes the commit being listed.
    qvtest::write_file(qv::cache::ci_cache_path(repo / ".git", c.branch),
                       R"({"status":)" + c.status + R"(,"checked_at":1700000000,"head":")" + head_of(dir) +
                           R"(","branch":")" + c.branch + R"("})");
  }
  qvtest::write_file(qv::cache::ci_cache_path(repo / ".git", "main"),
                     R"({"status":null,"checked_at":1700000000,"head":")" + head_of(repo) + R"(","branch":"main"})");
  auto doc = list({"--full"});
  EXPECT_EQ(doc["collected"]["ci"], true);
  for (const auto& c : cases) expect_ci(doc, c.branch, c.pr, c.checks);
  // Without CI requested no row has either member.
  const Json plain = list();
  // The cached records are still in place, so the members are missing because --full was not
  // given, not for lack of data.
  for (const auto& i : plain["items"]) {
    EXPECT_FALSE(i.contains("pr"));
    EXPECT_FALSE(i.contains("checks"));
  }
}

// The same states as gh reports them: each row's pull request (or its branch's check runs)
// through the fake `gh` on PATH, read as `qv list --full --format=json` prints them.
TEST_F(ListJson, CiStatesThroughGh) {
  sb.git({"remote", "add", "origin", "https://github.com/team/app.git"}, repo);
  qvtest::FakeForge forge(sb);
  // The fake's directory comes first on PATH, so its gh is found before an installed one.
  sb.set_env("PATH", forge.bin().string() + ":" + sb.env()["PATH"]);
  forge.reply("gh --version", "gh version 2.0.0\n");
  // The field list is part of the command text a reply is registered under, so a change to the
  // fields the program asks for has to be made here too.
  const std::string fields =
      "number,title,body,author,comments,headRefOid,mergeStateStatus,statusCheckRollup,url,headRepositoryOwner,"
      "reviewDecision,isDraft,updatedAt";
  auto pr_list = [&](const std::string& branch) {
    return "gh pr list --head " + branch + " --state open --limit 20 --json " + fields;
  };
  auto check_runs = [](const std::string& commit) {
    return "gh api repos/team/app/commits/" + commit + "/check-runs --jq .check_runs | map({status, conclusion})";
  };
  const Json repo_info{{"url", "https://github.com/team/app"},
                       {"provider", "github"},
                       {"host", "github.com"},
                       {"owner", "team"},
                       {"name", "app"}};
  // Members are added one by one because their order counts in the comparison: `review`, when
  // given, must land before `mergeable`.
  auto pr = [&](int number, Json mergeable, std::optional<std::string> review = std::nullopt) {
    Json j{{"number", number}, {"url", "https://github.com/team/app/pull/" + std::to_string(number)}};
    if (review) j["review"] = *review;
    j["mergeable"] = std::move(mergeable);
    j["repo"] = repo_info;
    return j;
  };
  auto checks = [](Json status, const std::string& source, bool stale) {
    return Json{{"status", std::move(status)}, {"source", source}, {"stale", stale}};
  };
  // A pull request record of gh's: `extra` goes after its number, url and head.
  auto gh_pr = [](int number, const std::string& head, const std::string& extra) {
    // `extra` is pasted straight after the owner object, so it must begin with a comma to keep the
    // record valid JSON.
    return "[{\"number\":" + std::to_string(number) + ",\"url\":\"https://github.com/team/app/pull/" +
           std::to_string(number) + "\",\"headRefOid\":\"" + head + "\",\"headRepositoryOwner\":{\"login\":\"team\"}" +
           extra + "}]";
  };
  struct Case {
    std::string branch;
    // A function rather than a ready reply, because the commit hash exists only once the loop
    // below has made the branch's worktree.
    std::function<void(const std::string& head)> answer;
    Json pr;  // nullptr: null; "absent": left out
    Json checks;
  };
  const std::vector<Case> cases = {
      {"passing",
       [&](const std::string& head) {
         // Even a CLEAN merge state is expected as null for mergeable. Among these cases only
         // DIRTY yields a definite value, false.
         forge.reply(pr_list("passing"),
                     gh_pr(7, head, R"(,"mergeStateStatus":"CLEAN","statusCheckRollup":[{"status":"COMPLETED","conclusion":"SUCCESS"}])"));
       },
       pr(7, nullptr), checks("passed", "pr", false)},
      {"behind",
       [&](const std::string&) {
         // The pull request's head is "0000", not the branch's commit, so its failed result
         // belongs to another commit and is expected with stale true.
         forge.reply(pr_list("behind"), gh_pr(8, "0000", R"(,"statusCheckRollup":[{"status":"COMPLETED","conclusion":"FAILURE"}])"));
       },
       pr(8, nullptr), checks("failed", "pr", true)},
      {"conflicting",
       [&](const std::string& head) {
         forge.reply(pr_list("conflicting"), gh_pr(9, head, R"(,"mergeStateStatus":"DIRTY")"));
       },
       pr(9, false), checks(nullptr, "pr", false)},
      {"approved",
       [&](const std::string& head) {
         forge.reply(pr_list("approved"), gh_pr(10, head, R"(,"statusCheckRollup":[],"reviewDecision":"APPROVED")"));
       },
       pr(10, nullptr, "approved"), "absent"},
      {"running",
       [&](const std::string& head) {
         // An empty pull request list leads on to the check runs of the commit itself. The result
         // then has source "branch" and the row has no `pr`.
         forge.reply(pr_list("running"), "[]");
         forge.reply(check_runs(head), R"([{"status":"in_progress","conclusion":null}])");
       },
       "absent", checks("running", "branch", false)},
      {"broken",
       [&](const std::string&) { forge.reply(pr_list("broken"), "", "rate limited", 1); },
       nullptr, nullptr},
      {"nothing",
       [&](const std::string& head) {
         forge.reply(pr_list("nothing"), "[]");
         forge.reply(check_runs(head), "[]");
       },
       "absent", "absent"},
  };
  for (const auto& c : cases) {
    auto dir = worktree(c.branch);
    std::string head = head_of(dir);
    // The remote-tracking ref and the two settings make the branch look pushed without a real
    // remote. The main branch gets none of them, which the checks at the end rely on.
    sb.git({"update-ref", "refs/remotes/origin/" + c.branch, head}, repo);
    sb.git({"config", "branch." + c.branch + ".remote", "origin"}, repo);
    sb.git({"config", "branch." + c.branch + ".merge", "refs/heads/" + c.branch}, repo);
    c.answer(head);
  }
  auto doc = list({"--full"});
  EXPECT_EQ(doc["collected"]["ci"], true);
  for (const auto& c : cases) expect_ci(doc, c.branch, c.pr, c.checks);
  // The main branch was never pushed: no pull request, no checks, and no query for it.
  EXPECT_FALSE(item(doc, "main").contains("pr"));
  EXPECT_FALSE(item(doc, "main").contains("checks"));
  // The spaces on both sides match `main` only as a whole word of a recorded command, as in
  // `--head main --state`.
  for (const auto& call : forge.take()) EXPECT_EQ(call.find(" main "), std::string::npos) << call;
}

TEST_F(ListJson, AWorktreePathThatIsNoUtf8FailsTheDocument) {
  // The byte 0xff cannot occur in UTF-8, though a Linux file name may hold it. JSON text must be
  // Unicode, so this path has no faithful form in the document.
  fs::path odd = sb.root() / std::string("repo.\xff");
  sb.git({"worktree", "add", "-q", "-b", "odd", odd.string()}, repo);
  auto r = sb.qv({"list", "--format=json"}, repo);
  EXPECT_EQ(r.exit_code, 1);
  // Nothing at all on stdout: a reader gets no half-written document before the error.
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Failed to serialize to JSON"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("path contains invalid UTF-8 characters"), std::string::npos) << r.err;
}

TEST_F(ListJson, CustomColumnsKeyedByHeaderInByteOrder) {
  sb.git({"config", "quorvel.state.main.vars.ticket", "QV-1"}, repo);
  // The config names zeta before Alpha, but uppercase letters sort before lowercase ones in byte
  // order, so Alpha is expected first. The column whose template gives an empty value is left out.
  qvtest::write_file(sb.user_config_path(),
                     "[list.custom-columns.zeta]\ntemplate = \"{{ vars.ticket }}\"\n"
                     "[list.custom-columns.Alpha]\ntemplate = \"A\"\n"
                     "[list.custom-columns.empty]\ntemplate = \"\"\n");
  auto doc = list();
  EXPECT_EQ(doc["items"][0]["display"]["columns"], (Json{{"Alpha", "A"}, {"zeta", "QV-1"}}));
}

TEST_F(ListJson, PrintSchema) {
  auto a = sb.qv({"list", "--print-schema"}, repo);
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_EQ(a.err, "");
  // Two runs must agree byte for byte, and the text must equal the stored copy, so an intended
  // schema change means updating that file as well.
  auto b = sb.qv({"list", "--print-schema"}, repo);
  EXPECT_EQ(a.out, b.out);
  auto golden = qvtest::read_file(fs::path(QV_TEST_DATA_DIR) / "schema/list-v2.json");
  ASSERT_TRUE(golden);
  EXPECT_EQ(a.out, *golden);
  // No listing is made in this case, so this smallest document gives TearDown something to
  // validate. It holds the schema to accepting an empty `repo` and no items.
  documents.push_back(R"({"schema": 2, "repo": {}, "collected": {"ci": false, "summary": false}, "items": []})");

  struct Bad {
    std::vector<std::string> args;
    std::string err;
  } bad[] = {
      {{"switch", "--print-schema"}, "No JSON schema for 'switch'; commands with schemas: list\n"},
      {{"--print-schema"}, "Usage: qv <command> --print-schema\nCommands with schemas: list\n"},
  };
  // Both misuses end with code 2 and an empty stdout, so a caller that saves the output does not
  // store the message as a schema.
  for (const auto& c : bad) {
    auto r = sb.qv(c.args, repo);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

}  // namespace
