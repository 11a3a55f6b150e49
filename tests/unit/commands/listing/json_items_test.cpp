// The list rows as list-document items: which member is left out, null or a value for each
// state of a row's facts, in both schemas.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/listing/json_output/build.hpp"
#include "commands/listing/json_v2/build.hpp"

namespace qv::commands::listing {
namespace {

using Json = nlohmann::ordered_json;
using model::ListItem;

// Forty digits, the length of a full SHA-1. The short form in settled_branch, "1111111", is its
// first seven, and the head test expects the two as sha and short_sha.
const std::string kSha = "1111111111111111111111111111111111111111";

// What a conversion needs besides the row. vars and headers stand before ctx because members are
// initialised in declaration order and ctx is built from them. The variables test fills vars after
// construction and still finds them in the output, so ctx refers to this object's own vars; a
// copied Items would leave its ctx looking at the source object.
struct Items {
  json_v2::BranchVars vars;
  std::vector<std::string> headers;
  // "main" is the default branch here, so a local row of that name gets no default_branch member.
  // The requests start switched on; a test that needs them off changes the fields of ctx.
  json_v2::ItemContext ctx{vars, std::string("main"), true, true, std::nullopt, headers};

  // A row as the document writes it: inside the items of an envelope.
  Json v2(const ListItem& row) {
    // The result is returned by value, so the item is copied out before the temporary document it
    // sits in is destroyed.
    list_json::JsonEnvelope env;
    env.items.push_back(json_v2::from_list_item(row, ctx));
    return list_json::to_json(env)["items"][0];
  }
  // Builds its own context on each call, from vars and headers alone. Changes to ctx, such as
  // switching off a request, therefore have no effect on schema 1.
  Json v1(const ListItem& row) {
    json_output::ItemContext c{vars, std::nullopt, std::nullopt, headers};
    return list_json::to_json(json_output::from_list_item(row, c));
  }
};

// A branch row whose every check has run: ahead 2, behind 1, nothing integrated.
ListItem settled_branch(const std::string& name = "topic") {
  // The default name differs from "main", which keeps the default_branch member in the output.
  // Tests start from this row and change single facts, so a changed result can be traced to that
  // one change.
  ListItem row = ListItem::local_branch(name, kSha);
  row.short_commit = "1111111";
  row.is_orphan = false;
  // Must not be 0 and 0, which would read as the same commit and put an integration reason on the
  // row.
  row.ahead_behind = std::make_pair(2, 1);
  row.branch_diff = model::LineDiff{3, 4};
  // The five integration facts do not share a polarity: is_ancestor, committed_trees_match and
  // patch_id_match give a reason when true, has_file_changes and would_merge_add when false. The
  // values here are the ones that give none.
  row.is_ancestor = false;
  row.has_file_changes = true;
  row.committed_trees_match = false;
  row.would_merge_add = true;
  row.patch_id_match = false;
  row.has_merge_tree_conflicts = false;
  // none() and absent() mean the question was answered and there is nothing. That differs from an
  // empty optional or unknown(), where the answer is still open.
  row.upstream = model::UpstreamStatus::none();
  row.marker = model::Fact<std::string>::absent();
  row.summary = model::Fact<std::string>::absent();
  row.ci = model::Fact<model::CiCell>::absent();
  return row;
}

TEST(JsonItems, DefaultBranchIntegrationStates) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; a lambda with
    // captures would not convert.
    void (*change)(ListItem&);
    Json integration;  // "absent" when left out
  } cases[] = {
      {"nothing matches", [](ListItem&) {}, "absent"},
      {"same commit", [](ListItem& r) { r.ahead_behind = std::make_pair(0, 0); }, Json{{"reason", "same_commit"}}},
      {"same commit wins over ancestor",
       [](ListItem& r) {
         // Two facts match at once, which fixes the precedence: same_commit is reported, not
         // ancestor.
         r.ahead_behind = std::make_pair(0, 0);
         r.is_ancestor = true;
       },
       Json{{"reason", "same_commit"}}},
      {"ancestor", [](ListItem& r) { r.is_ancestor = true; }, Json{{"reason", "ancestor"}}},
      {"no added changes", [](ListItem& r) { r.has_file_changes = false; }, Json{{"reason", "no_added_changes"}}},
      {"trees match", [](ListItem& r) { r.committed_trees_match = true; }, Json{{"reason", "trees_match"}}},
      {"merge adds nothing", [](ListItem& r) { r.would_merge_add = false; }, Json{{"reason", "merge_adds_nothing"}}},
      {"patch id", [](ListItem& r) { r.patch_id_match = true; }, Json{{"reason", "patch_id_match"}}},
      {"patch id unresolved", [](ListItem& r) { r.patch_id_match.reset(); }, nullptr},
      {"checks skipped", [](ListItem& r) { r.integration_skipped = true; }, nullptr},
      {"a later match despite an unresolved one",
       [](ListItem& r) {
         // An open check does not hide a match found by another one: the reason is still
         // patch_id_match. An open check decides the outcome only when nothing matches.
         r.is_ancestor.reset();
         r.patch_id_match = true;
       },
       Json{{"reason", "patch_id_match"}}},
      {"counts skipped, ancestor",
       [](ListItem& r) {
         // The counts cannot show the same commit when they were skipped, yet the ancestor fact
         // still yields its reason.
         r.ahead_behind_skipped = true;
         r.is_ancestor = true;
       },
       Json{{"reason", "ancestor"}}},
      {"orphan is never the same commit", [](ListItem& r) { r.is_orphan = true; }, "absent"},
  };
  Items items;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh row for each case keeps the change of one from leaking into the next.
    ListItem row = settled_branch();
    c.change(row);
    Json db = items.v2(row)["default_branch"];
    if (c.integration == "absent") {
      EXPECT_FALSE(db.contains("integration")) << db.dump();
    } else {
      EXPECT_EQ(db["integration"], c.integration);
    }
  }
}

TEST(JsonItems, DefaultBranchCountsAndConflicts) {
  Items items;
  ListItem row = settled_branch();
  // Comparing the whole object also shows that integration is left out. Objects of ordered_json
  // compare as sequences, so the order of the members counts too.
  EXPECT_EQ(items.v2(row)["default_branch"],
            (Json{{"ahead", 2}, {"behind", 1}, {"diff", {{"added", 3}, {"deleted", 4}}}, {"orphan", false},
                  {"merge_conflicts", false}}));
  // The row still holds the counts 2 and 1; being an orphan overrides them in the output.
  row.is_orphan = true;
  Json orphan = items.v2(row)["default_branch"];
  EXPECT_EQ(orphan["orphan"], true);
  EXPECT_EQ(orphan["ahead"], nullptr);
  EXPECT_EQ(orphan["behind"], nullptr);
  // Starts again from a settled row, since is_orphan is still true from the step above.
  row = settled_branch();
  // The row still holds the counts and is_orphan false, but the skip flag outranks them.
  // merge_tree_skipped does the same to the stored conflict result.
  row.ahead_behind_skipped = true;
  row.merge_tree_skipped = true;
  row.branch_diff.reset();
  Json skipped = items.v2(row)["default_branch"];
  EXPECT_EQ(skipped["orphan"], nullptr);
  EXPECT_EQ(skipped["ahead"], nullptr);
  EXPECT_EQ(skipped["diff"], nullptr);
  EXPECT_EQ(skipped["merge_conflicts"], nullptr);
  // The row of the default branch has no relation to itself.
  EXPECT_FALSE(items.v2(settled_branch("main")).contains("default_branch"));
}

TEST(JsonItems, UpstreamForms) {
  struct Case {
    // An empty optional is an open question and gives null, while none() is a known lack of an
    // upstream and leaves the member out. The branch is what follows the remote's name and a
    // slash: "origin/topic" under "origin" gives "topic". "origin" alone, "fork/topic" and a
    // missing ref give a null branch, with the remote and the counts kept.
    std::optional<model::UpstreamStatus> upstream;
    // Outranks a stored status: the skipped case holds a complete one and still expects null.
    bool skipped;
    Json expected;  // "absent" when left out
  } cases[] = {
      {std::nullopt, false, nullptr},
      {model::UpstreamStatus{"origin", "origin/topic", 1, 2}, true, nullptr},
      {model::UpstreamStatus::none(), false, "absent"},
      {model::UpstreamStatus{"origin", "origin/topic", 1, 2}, false,
       Json{{"remote", "origin"}, {"branch", "topic"}, {"ahead", 1}, {"behind", 2}}},
      {model::UpstreamStatus{"origin", "origin", 0, 0}, false,
       Json{{"remote", "origin"}, {"branch", nullptr}, {"ahead", 0}, {"behind", 0}}},
      {model::UpstreamStatus{"origin", "fork/topic", 0, 0}, false,
       Json{{"remote", "origin"}, {"branch", nullptr}, {"ahead", 0}, {"behind", 0}}},
      {model::UpstreamStatus{"origin", std::nullopt, 0, 0}, false,
       Json{{"remote", "origin"}, {"branch", nullptr}, {"ahead", 0}, {"behind", 0}}},
  };
  Items items;
  for (const auto& c : cases) {
    ListItem row = settled_branch();
    row.upstream = c.upstream;
    row.upstream_skipped = c.skipped;
    Json item = items.v2(row);
    if (c.expected == "absent") {
      EXPECT_FALSE(item.contains("upstream")) << item.dump();
    } else {
      EXPECT_EQ(item["upstream"], c.expected);
    }
  }
  // Schema 1 falls back to the row's own branch name.
  ListItem row = settled_branch();
  row.upstream = model::UpstreamStatus{"origin", "origin", 0, 0};
  EXPECT_EQ(items.v1(row)["remote"]["branch"], "topic");
}

TEST(JsonItems, SummaryMarkerAndTheirRequests) {
  Items items;
  ListItem row = settled_branch();
  // An open fact is written differently by the two schemas: null in schema 2, no member at all in
  // schema 1.
  row.summary = model::Fact<std::string>::unknown();
  row.marker = model::Fact<std::string>::unknown();
  Json pending = items.v2(row);
  EXPECT_EQ(pending["summary"], nullptr);
  EXPECT_EQ(pending["marker"], nullptr);
  EXPECT_FALSE(items.v1(row).contains("summary"));
  EXPECT_FALSE(items.v1(row).contains("marker"));
  row.summary = model::Fact<std::string>::of("Adds a thing");
  row.marker = model::Fact<std::string>::of("🔥");
  Json known = items.v2(row);
  EXPECT_EQ(known["summary"], "Adds a thing");
  EXPECT_EQ(known["marker"], "🔥");
  // Not requested this run: left out whatever the row holds.
  items.ctx.summary_requested = false;
  // One request governs two members, pr and checks.
  items.ctx.ci_requested = false;
  // Replaces the settled absent() with an open fact, so the missing members below come from the
  // request being off and not from a known lack of CI.
  row.ci = model::Fact<model::CiCell>::unknown();
  Json off = items.v2(row);
  EXPECT_FALSE(off.contains("summary"));
  EXPECT_FALSE(off.contains("pr"));
  EXPECT_FALSE(off.contains("checks"));
}

TEST(JsonItems, HeadAndBranchIdentity) {
  Items items;
  // The null commit stands for a branch without commits: schema 2 gives a null head, schema 1 an
  // empty sha string.
  ListItem unborn = ListItem::local_branch("fresh", std::string(model::kNullCommit));
  Json u = items.v2(unborn);
  EXPECT_EQ(u["head"], nullptr);
  EXPECT_EQ(items.v1(unborn)["commit"]["sha"], "");
  ListItem row = settled_branch();
  // The byte 0xff cannot occur in UTF-8, so it becomes the three bytes ef bf bd. Time 0 is a real
  // time, the start of 1970, and must not be taken for a missing one.
  row.commit_details = model::CommitDetails{"Subject \xff", 0};
  Json h = items.v2(row)["head"];
  // Text that is no UTF-8 takes U+FFFD where it enters.
  EXPECT_EQ(h, (Json{{"sha", kSha}, {"short_sha", "1111111"}, {"subject", "Subject \xef\xbf\xbd"},
                     {"committed_at", "1970-01-01T00:00:00Z"}}));
  // This is 10000-01-01T00:00:00Z, one second past the last time that a four-digit year can
  // express, hence the null.
  row.commit_details = model::CommitDetails{"Far", 253402300800};
  EXPECT_EQ(items.v2(row)["head"]["committed_at"], nullptr);
  row.commit_details.reset();
  EXPECT_EQ(items.v2(row)["head"]["subject"], nullptr);

  // Schema 2 splits a remote row into branch and remote, whereas schema 1 joins them as
  // "origin/feature" and still calls the kind "branch".
  ListItem remote = ListItem::from_remote_branch("origin", "feature", kSha);
  Json r = items.v2(remote);
  EXPECT_EQ(r["branch"], "feature");
  EXPECT_EQ(r["remote"], "origin");
  EXPECT_EQ(items.v1(remote)["branch"], "origin/feature");
  EXPECT_EQ(items.v1(remote)["kind"], "branch");
  // A remote row whose bare name is the default branch has no relation to it.
  EXPECT_FALSE(items.v2(ListItem::from_remote_branch("origin", "main", kSha)).contains("default_branch"));
}

// Every row of a branch carries its variables, the second worktree of a branch included.
TEST(JsonItems, VariablesOnEveryRowOfTheBranch) {
  Items items;
  // Given out of order on purpose. The output is sorted by byte value, which puts "B" (0x42)
  // before "a" (0x61).
  items.vars["topic"] = {{"b", "2"}, {"a", "1"}, {"B", "0"}};
  ListItem row = settled_branch();
  Json first = items.v2(row);
  Json second = items.v2(row);
  EXPECT_EQ(first.dump(), second.dump());
  EXPECT_EQ(first["vars"].dump(), R"({"B":"0","a":"1","b":"2"})");
  EXPECT_EQ(items.v1(row)["vars"], first["vars"]);
  // A branch without variables gets no vars member, not an empty object.
  EXPECT_FALSE(items.v2(settled_branch("other")).contains("vars"));
}

}  // namespace
}  // namespace qv::commands::listing
