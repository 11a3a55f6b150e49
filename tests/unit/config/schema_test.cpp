// The JSON Schema generator and the known-key lists (the documents themselves are compared
// with their goldens by config.schema_documents), and the layering of commit-generation
// settings.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/records/project.hpp"
#include "config/records/repo_info.hpp"
#include "config/records/user.hpp"
#include "config/schema/known_keys.hpp"
#include "config/schema/schema.hpp"

namespace {

using namespace qv::config;
using schema::Json;

// The order matters as well as the names, since the lists are compared as vectors.
std::vector<std::string> hook_keys() {
  return {"pre-switch", "post-switch", "pre-start", "post-start", "pre-commit",
          "post-commit", "pre-merge", "post-merge", "pre-remove", "post-remove"};
}

// Takes the first list by value so the caller's copy stays unchanged, and keeps duplicates, which
// the commit-generation list relies on.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The keys of a record as its description declares them, the flattened hooks in place.
std::vector<std::string> described_keys(const describe::RecordDesc& r) {
  std::vector<std::string> keys;
  for (const auto& f : r.fields) {
    // A flattened record has its keys at the parent's own level, so the recursion adds those keys
    // in place and leaves out the field's own name. For the user record this gives `projects`,
    // then the ten hook keys, then `worktree-path`. Such a field must have its record pointer set.
    if (f.rule == describe::Rule::Flattened) {
      for (auto& k : described_keys(*f.record)) keys.push_back(k);
    } else {
      keys.emplace_back(f.key);
    }
  }
  return keys;
}

// Checks the same lists against three sources: names written out by hand, the record descriptions
// and the generated schemas. A new key must therefore be added to the literals here too, at the
// position where the record declares it.
TEST(KnownKeys, ListsAreTheRootDocumentsProperties) {
  auto user = joined(joined({"projects"}, hook_keys()),
                     {"worktree-path", "list", "commit", "merge", "remove", "switch", "step", "aliases",
                      "skip-shell-integration-prompt", "skip-commit-generation-prompt"});
  auto project = joined(hook_keys(), {"list", "ci", "forge", "commit", "step", "aliases"});
  auto overrides = joined(joined({"approved-commands"}, hook_keys()),
                          {"worktree-path", "list", "commit", "merge", "remove", "switch", "step", "forge", "aliases"});
  EXPECT_EQ(schema::USER_CONFIG_KEYS.keys(), user);
  EXPECT_EQ(schema::PROJECT_CONFIG_KEYS.keys(), project);
  EXPECT_EQ(schema::PROJECT_OVERRIDES_KEYS.keys(), overrides);
  // The hook keys, as the layering recognises them (the older names are none of them).
  EXPECT_EQ(described_keys(describe::record_of<HooksConfig>()), hook_keys());
  EXPECT_EQ(schema::SWITCH_PICKER_KEYS.keys(), (std::vector<std::string>{"pager", "preview"}));
  // `template-append` appears twice on purpose: the list joins the four keys of the user record
  // with the single key of the project record, as the last check in this test spells out.
  EXPECT_EQ(schema::COMMIT_GENERATION_KEYS.keys(),
            (std::vector<std::string>{"command", "template", "squash-template", "template-append", "template-append"}));

  // The same as the record descriptions, so a key added to a record is known at once.
  EXPECT_EQ(schema::USER_CONFIG_KEYS.keys(), described_keys(describe::record_of<UserConfig>()));
  EXPECT_EQ(schema::PROJECT_CONFIG_KEYS.keys(), described_keys(describe::record_of<ProjectConfig>()));
  EXPECT_EQ(schema::PROJECT_OVERRIDES_KEYS.keys(), described_keys(describe::record_of<UserProjectOverrides>()));
  EXPECT_EQ(schema::SWITCH_PICKER_KEYS.keys(), described_keys(describe::record_of<SwitchPickerConfig>()));

  // And the property names of each record's JSON Schema root document.
  EXPECT_EQ(schema::USER_CONFIG_KEYS.keys(), schema::schema_keys<UserConfig>());
  EXPECT_EQ(schema::PROJECT_CONFIG_KEYS.keys(), schema::schema_keys<ProjectConfig>());
  EXPECT_EQ(schema::PROJECT_OVERRIDES_KEYS.keys(), schema::schema_keys<UserProjectOverrides>());
  EXPECT_EQ(schema::SWITCH_PICKER_KEYS.keys(), schema::schema_keys<SwitchPickerConfig>());
  EXPECT_EQ(schema::COMMIT_GENERATION_KEYS.keys(),
            joined(schema::schema_keys<CommitGenerationConfig>(), schema::schema_keys<ProjectCommitGenerationConfig>()));
}

TEST(KnownKeys, MembershipIsByteForByte) {
  EXPECT_TRUE(schema::USER_CONFIG_KEYS.contains("worktree-path"));
  EXPECT_TRUE(schema::USER_CONFIG_KEYS.contains("pre-switch"));
  // Near misses cover letter case, underscore for hyphen, surrounding spaces, the empty string and
  // a mere prefix. Lookup must not normalise or trim the key.
  for (std::string_view near : {"Worktree-path", "worktree_path", " worktree-path", "worktree-path ", "", "worktree"})
    EXPECT_FALSE(schema::USER_CONFIG_KEYS.contains(near)) << near;
  for (const auto* list : {&schema::USER_CONFIG_KEYS, &schema::PROJECT_CONFIG_KEYS, &schema::PROJECT_OVERRIDES_KEYS}) {
    EXPECT_FALSE(list->contains("pre-create"));
    EXPECT_FALSE(list->contains("post-create"));
  }
  // These keys are valid in the user file but not in the project file, so the two lists cannot be
  // swapped for one another.
  for (std::string_view user_only : {"worktree-path", "merge", "remove", "switch", "projects"})
    EXPECT_FALSE(schema::PROJECT_CONFIG_KEYS.contains(user_only)) << user_only;
  EXPECT_TRUE(schema::COMMIT_GENERATION_KEYS.contains("template-append"));
}

TEST(KnownKeys, FirstReadFromManyThreadsBuildsOneList) {
  // Sized up front so that each thread writes its own slot without a lock and the vector does not
  // reallocate under them.
  std::vector<const std::vector<std::string>*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&seen, i] { seen[i] = &schema::PROJECT_OVERRIDES_KEYS.keys(); });
  // The joins must come before the slots are read; they order the threads' writes before the
  // checks below.
  for (auto& t : threads) t.join();
  for (const auto* list : seen) {
    // Comparing addresses, not contents, shows that the threads got one shared list; two equal
    // copies would fail here.
    EXPECT_EQ(list, seen[0]);
    // 20 is `approved-commands`, the ten hook keys and the nine other override keys, so a new
    // override key changes this number.
    EXPECT_EQ(list->size(), 20u);
  }
}

TEST(SchemaGenerator, MakingNullable) {
  struct Row {
    std::string_view schema, nullable;
  };
  // A schema that already admits null stays as it is, `true` included. A `type` gains "null" in
  // its list, and a schema without one, such as a bare `$ref`, is wrapped in `anyOf`. Values
  // listed by `enum` or `const` need null added as well, because both keywords must hold: widening
  // `type` alone would still reject null. Thus `"const":"all"` becomes `"enum":["all",null]`.
  const Row rows[] = {
      {"true", "true"},
      {"false", R"({"type":"null"})"},
      {R"({"type":"string"})", R"({"type":["string","null"]})"},
      {R"({"type":"null"})", R"({"type":"null"})"},
      {R"({"type":["integer","string"],"format":"uint8","minimum":0})",
       R"({"type":["integer","string","null"],"format":"uint8","minimum":0})"},
      {R"({"type":["integer","null"]})", R"({"type":["integer","null"]})"},
      {R"({"$ref":"#/$defs/X"})", R"({"anyOf":[{"$ref":"#/$defs/X"},{"type":"null"}]})"},
      {R"({"oneOf":[{"type":"string"}]})", R"({"anyOf":[{"oneOf":[{"type":"string"}]},{"type":"null"}]})"},
      {R"({"anyOf":[{"$ref":"#"},{"type":"null"}]})", R"({"anyOf":[{"$ref":"#"},{"type":"null"}]})"},
      {R"({"anyOf":[{"$ref":"#"}]})", R"({"anyOf":[{"anyOf":[{"$ref":"#"}]},{"type":"null"}]})"},
      {R"({"type":"string","const":"all"})", R"({"type":["string","null"],"enum":["all",null]})"},
      {R"({"const":null})", "{}"},
      {R"({"type":"string","enum":["a","b"]})", R"({"type":["string","null"],"enum":["a","b",null]})"},
      {R"({"enum":["a",null]})", R"({"enum":["a",null]})"},
  };
  // The dumped text is compared, so the order of the keywords is pinned along with their values.
  for (const Row& row : rows)
    EXPECT_EQ(schema::make_nullable(Json::parse(row.schema)).dump(), row.nullable) << row.schema;
}

// Every "$ref" names "#" or a definition of the same document.
void expect_references_resolve(const Json& doc, const Json& at) {
  // `doc` stays the root through the recursion, because references are looked up there, while `at`
  // moves down the tree.
  if (at.is_object()) {
    for (const auto& [key, value] : at.items()) {
      if (key == "$ref") {
        std::string ref = value.get<std::string>();
        if (ref == "#") continue;
        ASSERT_EQ(ref.rfind("#/$defs/", 0), 0u) << ref;
        // The prefix `#/$defs/` is 8 characters, so `#/$defs/GitRepoInfo` leaves `GitRepoInfo`.
        // The rest is looked up without decoding, which suits names that need no JSON Pointer
        // escapes.
        EXPECT_TRUE(doc["$defs"].contains(ref.substr(8))) << ref;
      } else {
        expect_references_resolve(doc, value);
      }
    }
  } else if (at.is_array()) {
    for (const Json& v : at) expect_references_resolve(doc, v);
  }
}

TEST(SchemaGenerator, DocumentsReferenceTheirOwnDefinitions) {
  for (const Json& doc : {schema::schema_for<UserConfig>(), schema::schema_for<ProjectConfig>(),
                          schema::schema_for<UserProjectOverrides>(), schema::schema_for<HooksConfig>()})
    expect_references_resolve(doc, doc);
  Json picker = schema::schema_for<SwitchPickerConfig>();
  std::vector<std::string> members;
  for (const auto& [key, value] : picker.items()) members.push_back(key);
  // The exact member list, order included, also shows that a document without shared definitions
  // carries no `$defs` member.
  EXPECT_EQ(members, (std::vector<std::string>{"type", "properties", "description", "title", "$schema"}));
  EXPECT_EQ(picker["title"], "SwitchPickerConfig");
  EXPECT_EQ(picker["$schema"], "https://json-schema.org/draft/2020-12/schema");
}

// Which keys each contract lists as required.
TEST(SchemaGenerator, RequiredByContract) {
  // Gives "none" when the keyword is absent, which keeps that case apart from an empty list, "[]".
  auto required = [](schema::Contract contract, const describe::RecordDesc& r) {
    Json s = schema::Generator(contract).record_schema(r);
    return s.contains("required") ? s["required"].dump() : std::string("none");
  };
  using schema::Contract;
  EXPECT_EQ(required(Contract::Reading, describe::record_of<UserConfig>()), "none");
  EXPECT_EQ(required(Contract::Writing, describe::record_of<UserConfig>()), R"(["projects"])");
  // These fields may be unset in the record, so a reader accepts a file without them, yet the
  // writing contract below lists the four as required.
  EXPECT_EQ(required(Contract::Reading, describe::record_of<CommitGenerationConfig>()), "none");
  EXPECT_EQ(required(Contract::Writing, describe::record_of<CommitGenerationConfig>()),
            R"(["command","template","squash-template","template-append"])");
  EXPECT_EQ(required(Contract::Writing, describe::record_of<ProjectForgeConfig>()), R"(["platform","hostname"])");
  EXPECT_EQ(required(Contract::Writing, describe::record_of<ProjectConfig>()), "none");
  // The writing contract does not require each optional field: `generation` may be unset in the
  // commit record and is still not listed, unlike `platform` and `hostname` above.
  EXPECT_EQ(required(Contract::Writing, describe::record_of<ProjectCommitConfig>()), "none");
  // Keys listed under both contracts must be present in the input as well as in the output.
  for (Contract c : {Contract::Reading, Contract::Writing}) {
    EXPECT_EQ(required(c, describe::record_of<ListColumnConfig>()), R"(["template"])");
    EXPECT_EQ(required(c, describe::record_of<HooksConfig>()), "none");
    EXPECT_EQ(required(c, describe::record_of<GitRepoInfo>()), R"(["url","provider","host","owner","name"])");
  }
}

// A custom column's width has the minimum that `qv list` holds it to; other integers start at 0.
TEST(SchemaGenerator, IntegerMinimumsMatchWhatTheProgramAccepts) {
  Json column = schema::Generator(schema::Contract::Reading).record_schema(describe::record_of<ListColumnConfig>());
  EXPECT_EQ(column["properties"]["width"]["minimum"], 1);
  // The minimum can stand beside a nullable type because JSON Schema applies `minimum` to numbers
  // and ignores it for null.
  EXPECT_EQ(column["properties"]["width"]["type"].dump(), R"(["integer","null"])");
  EXPECT_EQ(column["properties"]["priority"]["minimum"], 0);
}

// A record that holds itself refers to the root being built; two types of one name get two
// definitions; names are escaped as JSON Pointer tokens.
describe::FieldDesc node_fields[1];
// The node's field has to point back at the node, so the array is declared first and filled in by
// the test below. The description must refer to this array rather than hold a copy, or those later
// assignments would not be seen.
const describe::RecordDesc node{"Node", node_fields};
describe::FieldDesc other_fields[1];
// Both descriptions share a name and a field array, so the only thing that tells them apart is
// which object they are.
const describe::RecordDesc first_same{"a/b~c", other_fields};
const describe::RecordDesc second_same{"a/b~c", other_fields};

TEST(SchemaGenerator, ReferencesAndDefinitionNames) {
  node_fields[0].key = "child";
  node_fields[0].rule = describe::Rule::Record;
  node_fields[0].record = &node;
  other_fields[0].key = "x";
  Json root = schema::Generator(schema::Contract::Reading).root_document(node);
  // While the node is the root, a reference to it is `#`, which ends the recursion without a
  // definition. The `anyOf` with null is there because the child may be absent.
  EXPECT_EQ(root["properties"]["child"].dump(), R"({"anyOf":[{"$ref":"#"},{"type":"null"}]})");
  EXPECT_FALSE(root.contains("$defs"));

  schema::Generator g(schema::Contract::Reading);
  // In a JSON Pointer `~` is written `~0` and `/` is written `~1`, so `a/b~c` becomes `a~1b~0c`.
  // The second type of that name gets the suffix 2, and asking for the first again returns its old
  // reference instead of adding a third definition.
  EXPECT_EQ(g.subschema_for(first_same).dump(), R"({"$ref":"#/$defs/a~1b~0c"})");
  EXPECT_EQ(g.subschema_for(second_same).dump(), R"({"$ref":"#/$defs/a~1b~0c2"})");
  EXPECT_EQ(g.subschema_for(first_same).dump(), R"({"$ref":"#/$defs/a~1b~0c"})");
  // Outside the root it is a definition like any other.
  EXPECT_EQ(g.subschema_for(node).dump(), R"({"$ref":"#/$defs/Node"})");
  // finish() attaches the definitions gathered by the calls above, so it has to come after them.
  // They appear in order of first use and under their unescaped names.
  Json doc = g.finish(Json{{"type", "object"}}, "Doc");
  std::vector<std::string> names;
  for (const auto& [key, value] : doc["$defs"].items()) names.push_back(key);
  EXPECT_EQ(names, (std::vector<std::string>{"a/b~c", "a/b~c2", "Node"}));
  // Inside this document `#` would mean Doc, so the node must refer to itself through its own
  // definition.
  EXPECT_EQ(doc["$defs"]["Node"]["properties"]["child"].dump(),
            R"({"anyOf":[{"$ref":"#/$defs/Node"},{"type":"null"}]})");
}

// The list output's document uses the forge record twice: one definition, the provider right
// after it.
TEST(SchemaGenerator, ForgeRecordInAWritingDocument) {
  schema::Generator g(schema::Contract::Writing);
  Json forge = schema::make_nullable(g.subschema_for(describe::record_of<GitRepoInfo>()));
  Json pr_repo = schema::make_nullable(g.subschema_for(describe::record_of<GitRepoInfo>()));
  EXPECT_EQ(forge, pr_repo);
  EXPECT_EQ(forge.dump(), R"({"anyOf":[{"$ref":"#/$defs/GitRepoInfo"},{"type":"null"}]})");
  Json doc = g.finish(Json{{"type", "object"}, {"properties", {{"forge", forge}}}}, "Envelope");
  std::vector<std::string> names;
  for (const auto& [key, value] : doc["$defs"].items()) names.push_back(key);
  // The provider was not asked for directly; building the forge record's definition brought it in.
  EXPECT_EQ(names, (std::vector<std::string>{"GitRepoInfo", "GitRepoProvider"}));
  // The provider is a bare reference without the null alternative, in line with its place among
  // the required keys.
  EXPECT_EQ(doc["$defs"]["GitRepoInfo"]["properties"]["provider"]["$ref"], "#/$defs/GitRepoProvider");
}

TEST(CommitGenerationLayering, FieldByField) {
  // The initialisers run command, template, squash-template, template-append. The overlay's empty
  // template is deliberate: "" counts as set and replaces "base-tpl", while nullopt lets the base
  // value through.
  CommitGenerationConfig base{"base-cmd", "base-tpl", std::nullopt, "base-append"};
  CommitGenerationConfig over{std::nullopt, "", "over-squash", std::nullopt};
  CommitGenerationConfig merged = base.merged_with(over);
  EXPECT_EQ(merged, (CommitGenerationConfig{"base-cmd", "", "over-squash", "base-append"}));
  // merged_with returns a new record, so the base must still hold its old values and can be
  // layered again.
  EXPECT_EQ(base, (CommitGenerationConfig{"base-cmd", "base-tpl", std::nullopt, "base-append"}));
  EXPECT_EQ(CommitGenerationConfig{}.merged_with(CommitGenerationConfig{}), CommitGenerationConfig{});
  // Layered in order, the most specific entry last.
  CommitGenerationConfig global{"g", "g", "g", "g"};
  CommitGenerationConfig less{"l", std::nullopt, "l", std::nullopt};
  CommitGenerationConfig more{"m", std::nullopt, std::nullopt, std::nullopt};
  // Traced by field: command goes g, l, m; template stays g because neither layer sets it;
  // squash-template takes l and keeps it; template-append stays g.
  EXPECT_EQ(global.merged_with(less).merged_with(more), (CommitGenerationConfig{"m", "g", "l", "g"}));
}

}  // namespace
