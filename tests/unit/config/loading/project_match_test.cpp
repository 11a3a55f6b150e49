// Which per-project entries apply and how their settings combine with the global ones.

#include <gtest/gtest.h>

#include "config/loading/project_match.hpp"
#include "toml/document.hpp"

namespace {

using namespace qv::config;
namespace pm = qv::config::user::project_match;
using qv::errors::HookType;

// Drives per-project matching from single keys up to whole configurations. The first tests feed
// keys and plain maps straight into the matcher, and the later ones parse TOML and ask UserConfig
// for the combined result. Matching entries come back from least to most specific, so a later
// single value replaces an earlier one while hooks, aliases and exclude lists accumulate. The
// helper records a parse failure with its message but returns an empty configuration, so the
// calling test continues instead of reading a missing value.
UserConfig config(const std::string& text) {
  auto r = UserConfig::from_text(text);
  EXPECT_TRUE(r.ok()) << r.error().display();
  return r.ok() ? r.value() : UserConfig{};
}

TEST(ProjectMatch, KeyMatching) {
  struct Row {
    std::string key, id;
    bool match;
  };
  const Row rows[] = {
      {"github.com/o/r", "github.com/o/r", true}, {"github.com/o/R", "github.com/o/r", false},
      {"*", "anything/at/all", true},           {"*", "", true},
      {"forge1/*", "forge1/a/b", true},          {"forge1*", "forge10/a/b", true},
      {"forge1/*", "forge10/a/b", false},        {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},                  {"a.c", "abc", false},
      {"*/r", "h/o/r", true},                    {"**", "x", true},
      {"", "", true},                            {"a*", "", false},
  };
  for (const auto& row : rows) EXPECT_EQ(pm::key_matches(row.key, row.id), row.match) << row.key << " ~ " << row.id;
  // Specificity counts the characters other than `*`: "forge1/" has 7, and "platform/" adds 9 to
  // make 16.
  EXPECT_EQ(pm::specificity("forge1/*"), 7u);
  EXPECT_EQ(pm::specificity("forge1/platform/*"), 16u);
  // The count is in characters, not bytes: the letter here takes two bytes in UTF-8 but counts
  // once.
  EXPECT_EQ(pm::specificity("ü*"), 1u);
}

TEST(ProjectMatch, Order) {
  std::map<std::string, int> table{{"*", 0}, {"h/o/r", 1}, {"h/o/r*", 2}, {"h/*", 3}, {"h/o/*", 4}, {"x/*", 5}};
  std::vector<int> order;
  for (const int* v : pm::matching_overrides(table, ProjectIdentity{"h/o/r", {}})) order.push_back(*v);
  EXPECT_EQ(order, (std::vector<int>{0, 3, 4, 2, 1}));
  // Alternate matches rank below every match of the identifier.
  std::map<std::string, int> alt{{"alt/long/specific", 0}, {"*", 1}};
  order.clear();
  for (const int* v : pm::matching_overrides(alt, ProjectIdentity{"h/o/r", "alt/long/specific"})) order.push_back(*v);
  // The alternate key has 17 literal characters and "*" has none, yet "*" comes later because it
  // matches the identifier itself.
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  // No patterns: one exact lookup.
  std::map<std::string, int> literal{{"a", 0}, {"b", 1}};
  EXPECT_EQ(pm::matching_keys(literal, "b").size(), 1u);
  EXPECT_TRUE(pm::matching_keys(literal, "c").empty());
}

// The entries a load keeps unread, with literal keys and with patterns, and the same after a
// change makes them a map of their own: the entries that apply, in the order of a plain map.
TEST(ProjectMatch, KeptEntriesMatchAsAMapDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    ProjectIdentity id;
  } cases[] = {
      {"the identifier", {"a/b", "c/d"}, {"a/b", {}}},
      {"neither", {"a/b", "c/d"}, {"x/y", "x/z"}},
      {"the alternate form alone", {"a/b", "c/d"}, {"x/y", "c/d"}},
      {"both forms", {"a/b", "c/d"}, {"a/b", "c/d"}},
      {"an alternate form like the identifier", {"a/b"}, {"a/b", "a/b"}},
      {"patterns", {"a/*", "a/b", "*", "c/d"}, {"a/b", "c/d"}},
  };
  for (const auto& c : cases) {
    std::string text;
    std::map<std::string, int> plain;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      // The index ties the two forms together: key i gets path "w" plus i in the TOML and the
      // value i in the plain map, so one result can be translated into the other.
      text += "[projects.\"" + c.keys[i] + "\"]\nworktree-path = \"w" + std::to_string(i) + "\"\n";
      plain[c.keys[i]] = static_cast<int>(i);
    }
    std::vector<std::string> expected;
    for (const int* v : pm::matching_overrides(plain, c.id)) expected.push_back("w" + std::to_string(*v));
    auto doc = qv::toml::parse(text);
    ASSERT_TRUE(doc) << c.name;
    auto kept = UserConfig::deserialize_keeping(std::make_shared<const qv::toml::Document>(std::move(doc).value()));
    ASSERT_TRUE(kept) << c.name;
    UserConfig changed = kept.value();
    changed.projects["zz/unmatched"].worktree_path = "new";
    // The kept original is checked along with its changed copy, so a change to the copy must leave
    // the original's entries intact.
    for (const UserConfig* config : {&kept.value(), &changed}) {
      std::vector<std::string> got;
      for (const auto* entry : pm::matching_overrides(config->projects, c.id)) got.push_back(*entry->worktree_path);
      EXPECT_EQ(got, expected) << c.name << (config == &changed ? " (changed)" : "");
    }
  }
}

TEST(ProjectMatch, Resolution) {
  auto c = config(R"(
worktree-path = "g"
post-start = "global"
aliases.go = "g1"
[list]
columns = ["a"]
full = true
[list.custom-columns.x]
template = "gx"
[merge]
squash = true
rebase = true
[commit.generation]
command = "llm"
template = "T"
[step.copy-ignored]
exclude = ["p", "p"]
[projects."forge1/*"]
post-start = "first"
worktree-path = "one"
aliases.go = "e1"
[projects."forge1/*".step.copy-ignored]
exclude = ["q", "q", "p"]
[projects."forge1/platform/*"]
post-start = "second"
[projects."forge1/platform/*".list]
columns = []
[projects."forge1/platform/*".list.custom-columns.x]
template = "ex"
width = 4
[projects."forge1/platform/*".merge]
squash = false
[projects."forge1/platform/*".commit.generation]
command = "other"
)");
  ProjectIdentity id{"forge1/platform/repo", {}};
  auto r = c.resolved(id);
  EXPECT_EQ(r.merge.squash, false);
  EXPECT_EQ(r.merge.rebase, true);  // the other flags stay global
  EXPECT_EQ(r.list.columns, std::vector<std::string>{"a"});  // an empty list clears nothing
  EXPECT_EQ(r.list.full, true);
  EXPECT_EQ(r.list.custom_columns.at("x").template_, "ex");
  EXPECT_EQ(r.list.custom_columns.at("x").width, 4u);
  EXPECT_EQ(r.commit_generation.command, "other");
  EXPECT_EQ(r.commit_generation.template_, "T");  // kept from before
  // The global list keeps its own duplicate. From the entry's q, q, p only values not yet present
  // are added, which leaves a single q.
  EXPECT_EQ(r.copy_ignored_exclude, (std::vector<std::string>{"p", "p", "q"}));
  auto hooks = c.effective_hooks(id).get(HookType::PostStart);
  ASSERT_TRUE(hooks);
  // Hooks add up instead of replacing each other: the global step runs first, then one step per
  // matching entry in order of specificity.
  ASSERT_EQ(hooks->steps.size(), 3u);
  EXPECT_EQ(hooks->steps[1].commands()[0].template_, "first");
  EXPECT_EQ(hooks->steps[2].commands()[0].template_, "second");
  auto aliases = c.effective_aliases(id);
  ASSERT_EQ(aliases.at("go").steps.size(), 2u);
  EXPECT_EQ(aliases.at("go").steps[1].commands()[0].template_, "e1");
  // Without an identity only the global values apply.
  auto global = c.resolved(std::nullopt);
  EXPECT_EQ(global.merge.squash, true);
  EXPECT_EQ(global.copy_ignored_exclude, (std::vector<std::string>{"p", "p"}));
  EXPECT_EQ(c.effective_hooks(std::nullopt).get(HookType::PostStart)->steps.size(), 1u);
}

// With no global list to join, the entry's list is taken as it stands and its duplicate survives.
// When no entry matches either, the result is no value, not an empty list.
TEST(ProjectMatch, FirstEntryListContributesUnchanged) {
  auto c = config("[projects.x.step.copy-ignored]\nexclude = [\"a\", \"a\"]\n");
  EXPECT_EQ(c.copy_ignored_excludes(ProjectIdentity{"x", {}}), (std::vector<std::string>{"a", "a"}));
  EXPECT_EQ(c.copy_ignored_excludes(ProjectIdentity{"y", {}}), std::nullopt);
}

}  // namespace
