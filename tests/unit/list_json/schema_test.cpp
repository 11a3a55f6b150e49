// The JSON Schema of the schema-2 list document: its definitions, required lists, nullable
// forms and key order; and the writer of the records: members left out, null or written.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/writer.hpp"
#include "list_json/records.hpp"

namespace qv::list_json {
namespace {

// A row as the document writes it: inside the items of an envelope.
Json to_json(const JsonItemV2& item) {
  // Wrapping the row in an envelope and taking it out again sends it through the same code as the
  // whole document.
  JsonEnvelope env;
  env.items.push_back(item);
  return list_json::to_json(env)["items"][0];
}

// Gives the keys in the order the object yields them, so comparing the result checks the order as
// well as the names.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [k, v] : object.items()) out.push_back(k);
  return out;
}

TEST(ListSchema, DocumentShape) {
  Json doc = envelope_schema();
  // The schema's keys come in byte order, which puts the `$` names before the letters.
  EXPECT_EQ(keys(doc), (std::vector<std::string>{"$defs", "$id", "$schema", "description", "oneOf", "title"}));
  EXPECT_EQ(doc["title"], "qv list --format=json (schema 2)");
  EXPECT_EQ(doc["$schema"], "https://json-schema.org/draft/2020-12/schema");
  // Only the end of the identifier is checked, so the part before the path may change freely.
  EXPECT_TRUE(doc["$id"].get<std::string>().ends_with("/schema/list-v2.json"));
  // The list of one repository, the document of every recorded one, or the line of a watched
  // repository that is gone.
  EXPECT_EQ(doc["oneOf"], (Json{{{"$ref", "#/$defs/JsonEnvelope"}},
                                {{"$ref", "#/$defs/JsonAllRepos"}},
                                {{"$ref", "#/$defs/JsonUnreadable"}}}));
  const Json& envelope = doc["$defs"]["JsonEnvelope"];
  // Properties are sorted by name, while the required list follows the order in which the record
  // is written: `collected` comes first in one, `schema` in the other.
  EXPECT_EQ(keys(envelope["properties"]), (std::vector<std::string>{"collected", "items", "repo", "schema"}));
  EXPECT_EQ(envelope["required"], (Json{"schema", "repo", "collected", "items"}));
  const Json& all = doc["$defs"]["JsonAllRepos"];
  EXPECT_EQ(all["required"], (Json{"schema", "repositories"}));
  EXPECT_EQ(all["properties"]["repositories"]["items"]["$ref"], "#/$defs/JsonRepositoryItems");
  const Json& repository = doc["$defs"]["JsonRepositoryItems"];
  EXPECT_EQ(repository["required"], (Json{"path", "items"}));
  EXPECT_EQ(repository["properties"]["items"]["items"]["$ref"], "#/$defs/JsonItemV2");
  // `error` is a property but not in the required list above, so a repository that was read can
  // leave it out.
  EXPECT_EQ(keys(repository["properties"]), (std::vector<std::string>{"error", "items", "path"}));
  EXPECT_EQ(doc["$defs"]["JsonUnreadable"]["required"], (Json{"schema", "path", "error"}));
  // The full set of definitions is pinned, so a new record or nullable form has to be added here
  // too. `Nullable_string` follows `Nullable_JsonUpstream` because capitals sort before small
  // letters.
  EXPECT_EQ(keys(doc["$defs"]),
            (std::vector<std::string>{
                "CiSource",          "Collected",         "GitRepoInfo",          "GitRepoProvider",
                "JsonAllRepos",      "JsonChanges",       "JsonCheckStatus",      "JsonChecks",
                "JsonDefaultBranch", "JsonDevServer",     "JsonDiff",             "JsonDisplay",
                "JsonEnvelope",      "JsonHead",          "JsonIntegration",      "JsonIntegrationReason",
                "JsonItemV2",        "JsonMainState",     "JsonOperation",        "JsonPr",
                "JsonReason",        "JsonRepo",          "JsonRepositoryItems",  "JsonUnreadable",
                "JsonUpstream",
                "JsonWorktreeV2",    "Nullable_JsonChecks", "Nullable_JsonDefaultBranch",
                "Nullable_JsonIntegration", "Nullable_JsonOperation", "Nullable_JsonPr", "Nullable_JsonUpstream",
                "Nullable_string",   "ReviewState"}));
  // Two separate builds of the schema must give the same bytes, or the published text could change
  // from run to run.
  EXPECT_EQ(json::write(doc, json::Layout::Pretty).value(), json::write(envelope_schema(), json::Layout::Pretty).value());
}

TEST(ListSchema, RequiredListsAndMemberForms) {
  // Held by value, so the lookups below do not depend on the life of the document it is cut from.
  Json defs = envelope_schema()["$defs"];
  struct Case {
    const char* type;
    Json required;  // null: no "required" key
  } cases[] = {
      {"JsonRepo", nullptr},
      {"JsonDisplay", nullptr},
      {"Collected", {"ci", "summary"}},
      {"JsonItemV2", {"branch", "head", "display"}},
      {"JsonHead", {"sha", "short_sha", "subject", "committed_at"}},
      {"JsonWorktreeV2",
       {"path", "main", "current", "previous", "detached", "branch_mismatch", "duplicate_branch", "changes"}},
      {"JsonChanges", {"staged", "modified", "untracked", "renamed", "deleted", "conflicted", "diff"}},
      {"JsonReason", {"reason"}},
      {"JsonDiff", {"added", "deleted"}},
      {"JsonDefaultBranch", {"ahead", "behind", "diff", "orphan", "merge_conflicts"}},
      {"JsonIntegration", {"reason"}},
      {"JsonUpstream", {"remote", "branch", "ahead", "behind"}},
      {"JsonPr", {"number", "url", "mergeable"}},
      {"JsonChecks", {"status", "source", "stale"}},
      {"JsonDevServer", {"url", "listening"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const Json& d = defs[c.type];
    if (c.required.is_null()) {
      // A record without required members has no such key at all, which differs from having an
      // empty list.
      EXPECT_FALSE(d.contains("required"));
    } else {
      // Arrays compare element by element, so the order of the names counts too.
      EXPECT_EQ(d["required"], c.required);
    }
  }
  const Json& item = defs["JsonItemV2"]["properties"];
  // These members are not in the required list, so they may be left out, and their Nullable_
  // definition also admits null: three states in all.
  EXPECT_EQ(item["default_branch"]["$ref"], "#/$defs/Nullable_JsonDefaultBranch");
  EXPECT_EQ(item["summary"]["$ref"], "#/$defs/Nullable_string");
  // `head` is always written but may be null; its null form stands in place instead of in a shared
  // definition.
  EXPECT_EQ(item["head"]["anyOf"], (Json{{{"$ref", "#/$defs/JsonHead"}}, {{"type", "null"}}}));
  // Any key is allowed in `vars`, but each value must be a string.
  EXPECT_EQ(item["vars"]["additionalProperties"], (Json{{"type", "string"}}));
  // A nullable scalar lists both types, while a nullable record needs anyOf, because a reference
  // cannot stand in a type list.
  EXPECT_EQ(defs["Nullable_string"], (Json{{"type", {"string", "null"}}}));
  EXPECT_EQ(defs["Nullable_JsonPr"], (Json{{"anyOf", {{{"$ref", "#/$defs/JsonPr"}}, {{"type", "null"}}}}}));
  // Comparing the written text pins the key order along with the content.
  EXPECT_EQ(json::write(defs["JsonPr"]["properties"]["number"], json::Layout::Compact).value(),
            R"({"description":"Forge number; null when the forge reported none.","format":"uint64","minimum":0,)"
            R"("type":["integer","null"]})");
  EXPECT_EQ(defs["JsonMainState"]["enum"], (Json{"is_main", "would_conflict", "empty", "same_commit", "integrated",
                                                 "orphan", "diverged", "ahead", "behind"}));
  EXPECT_EQ(defs["JsonOperation"]["enum"], (Json{"merge", "rebase", "cherry_pick", "revert", "bisect"}));
  EXPECT_EQ(defs["JsonDiff"]["description"], "Line diff statistics");
  // The record is described but this field is not, and then the key is absent rather than empty.
  EXPECT_FALSE(defs["JsonDiff"]["properties"]["added"].contains("description"));
}

TEST(ListRecords, MembersLeftOutNullOrWritten) {
  JsonItemV2 item;
  // All optional facts missing: only the always-written members.
  EXPECT_EQ(json::write(to_json(item), json::Layout::Compact).value(), R"({"branch":null,"head":null,"display":{}})");
  item.branch = "b";
  // A Tri left at its default is omitted, null() writes the member as null, and of() writes its
  // value.
  item.summary = Tri<std::string>::null();
  item.marker = Tri<std::string>::of("m");
  // A default JsonPr is still a value, so the member appears with its own fields written as null.
  item.pr = Tri<JsonPr>::of({});
  item.vars = {{"b", "2"}, {"a", "1"}};
  // The order is the record's, not that of the assignments: `pr` is set after `marker` but written
  // before it. The vars come out sorted by key.
  EXPECT_EQ(json::write(to_json(item), json::Layout::Compact).value(),
            R"({"branch":"b","head":null,"pr":{"number":null,"url":null,"mergeable":null},"summary":null,)"
            R"("marker":"m","vars":{"a":"1","b":"2"},"display":{}})");
  JsonEnvelope env;
  EXPECT_EQ(json::write(to_json(env), json::Layout::Pretty).value(),
            "{\n  \"schema\": 2,\n  \"repo\": {},\n  \"collected\": {\n    \"ci\": false,\n    \"summary\": false\n"
            "  },\n  \"items\": []\n}");
  JsonWorktreeV2 wt;
  // The bad byte passes through to_json and is only refused by write, where one path in one row
  // fails the whole document.
  wt.path = "/w/\xff";
  item.worktree = wt;
  env.items.push_back(item);
  auto failed = json::write(to_json(env), json::Layout::Pretty);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace qv::list_json
