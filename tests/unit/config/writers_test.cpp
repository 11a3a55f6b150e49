// The writers of the configuration records: which keys come back, in which order, in the
// TOML form (read back as the unknown-key check reads it) and in the JSON form, and round
// trips read → write → read on both forms.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/describe/write.hpp"
#include "config/records/project.hpp"
#include "config/records/toml_text.hpp"
#include "config/records/user.hpp"
#include "toml/document.hpp"
#include "toml/write.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qv::toml {
// Failures show the tree as TOML text.
void PrintTo(const Table& table, std::ostream* os) { *os << "\n" << to_toml(table); }
}  // namespace qv::toml

namespace {

using namespace qv;
using namespace qv::config;
using errors::HookType;

toml::Table parsed(std::string_view text) {
  auto doc = toml::parse(std::string(text));
  EXPECT_TRUE(doc) << "not TOML:\n" << text;
  return doc ? toml::plain(doc->root()) : toml::Table{};
}

template <class R>
R read(std::string_view text) {
  auto r = R::from_text(text);
  EXPECT_TRUE(r.ok()) << r.error().display();
  return r.ok() ? r.value() : R{};
}

// A file as read, then written: `toml` is the tree the written text reads back as (keys in
// write order), `json` the JSON form, compact.
struct WriteRow {
  std::string_view file;
  std::string_view toml;
  std::string_view json;
};

template <class R>
void expect_written(std::span<const WriteRow> rows) {
  for (const WriteRow& row : rows) {
    SCOPED_TRACE(std::string(row.file));
    R record = read<R>(row.file);
    std::string text = toml::to_toml(record_toml(record));
    EXPECT_EQ(parsed(text), parsed(row.toml)) << "written:\n" << text;
    EXPECT_EQ(record_json(record).dump(), row.json);
  }
}

TEST(ConfigWriters, UserConfigKeysAndSkipRules) {
  const WriteRow rows[] = {
      // Nothing set: only the empty `projects` map.
      {"", "[projects]", R"({"projects":{}})"},
      // Prompt flags come back only when true.
      {"skip-shell-integration-prompt = false\nskip-commit-generation-prompt = true\n",
       "skip-commit-generation-prompt = true\n[projects]",
       R"({"projects":{},"skip-commit-generation-prompt":true})"},
      // An empty [list] is left out; a set key, false and 0 included, keeps it.
      {"[list]\n", "[projects]", R"({"projects":{}})"},
      {"[list]\nfull = false\ntimeout-ms = 0\n", "[projects]\n[list]\nfull = false\ntimeout-ms = 0",
       R"({"projects":{},"list":{"full":false,"timeout-ms":0}})"},
      // Empty lists and maps are left out; a present copy-ignored table stays, empty.
      {"aliases = {}\n[list]\ncolumns = []\ncustom-columns = {}\n[step.copy-ignored]\nexclude = []\n"
       "[projects.\"a\"]\napproved-commands = []\n",
       "[projects.a]\n[step.copy-ignored]", R"({"projects":{"a":{}},"step":{"copy-ignored":{}}})"},
      {"[merge]\nff = false\n", "[projects]\n[merge]\nff = false", R"({"projects":{},"merge":{"ff":false}})"},
      {"[commit]\nstage = \"tracked\"\n", "[projects]\n[commit]\nstage = \"tracked\"",
       R"({"projects":{},"commit":{"stage":"tracked"}})"},
      // A present generation table with nothing set: empty in TOML, nulls in JSON.
      {"[commit.generation]\n", "[projects]\n[commit.generation]",
       R"({"projects":{},"commit":{"generation":{"command":null,"template":null,"squash-template":null,)"
       R"("template-append":null}}})"},
      {"[commit.generation]\ncommand = \"llm\"\n", "[projects]\n[commit.generation]\ncommand = \"llm\"",
       R"({"projects":{},"commit":{"generation":{"command":"llm","template":null,"squash-template":null,)"
       R"("template-append":null}}})"},
      // Maps in byte order of their keys, whatever the file's order.
      {"[projects.\"zeta\"]\nworktree-path = \"z\"\n[projects.\"Alpha\"]\nworktree-path = \"A\"\n"
       "[aliases]\nzeta = \"z\"\nalpha = \"a\"\n",
       "[projects.Alpha]\nworktree-path = \"A\"\n[projects.zeta]\nworktree-path = \"z\"\n[aliases]\nalpha = \"a\"\n"
       "zeta = \"z\"",
       R"({"projects":{"Alpha":{"worktree-path":"A"},"zeta":{"worktree-path":"z"}},"aliases":{"alpha":"a","zeta":"z"}})"},
      {"[list.custom-columns.b]\ntemplate = \"B\"\nwidth = 40\n[list.custom-columns.a]\ntemplate = \"A\"\npriority = 9\n"
       "[list]\njson-schema = 2\n",
       "[projects]\n[list]\njson-schema = 2\n[list.custom-columns.a]\ntemplate = \"A\"\npriority = 9\n"
       "[list.custom-columns.b]\ntemplate = \"B\"\nwidth = 40",
       R"({"projects":{},"list":{"json-schema":2,"custom-columns":{"a":{"template":"A","priority":9},)"
       R"("b":{"template":"B","width":40}}}})"},
      // Unknown keys never come back; older hook names come back under the current ones.
      {"worktree-pth = \"x\"\npre-create = \"a\"\npost-create = \"b\"\n[merge]\nsquahs = true\n",
       "pre-start = \"a\"\npost-start = \"b\"\n[projects]", R"({"projects":{},"pre-start":"a","post-start":"b"})"},
      // The hooks stand after `projects`, in hook order, before every other key.
      {"worktree-path = \"w\"\npost-remove = \"r\"\npre-switch = \"s\"\n",
       "pre-switch = \"s\"\npost-remove = \"r\"\nworktree-path = \"w\"\n[projects]",
       R"({"projects":{},"pre-switch":"s","post-remove":"r","worktree-path":"w"})"},
  };
  expect_written<UserConfig>(rows);
}

TEST(ConfigWriters, ProjectConfigKeysAndSkipRules) {
  const WriteRow rows[] = {
      {"", "", "{}"},
      {"pre-start = \"npm ci\"\n", "pre-start = \"npm ci\"", R"({"pre-start":"npm ci"})"},
      // Sections without their one setting are left out.
      {"[list]\n[ci]\n[forge]\n[commit]\n[step]\n", "", "{}"},
      {"[forge]\nplatform = \"github\"\n", "[forge]\nplatform = \"github\"",
       R"({"forge":{"platform":"github","hostname":null}})"},
      {"[commit.generation]\n", "[commit.generation]", R"({"commit":{"generation":{"template-append":null}}})"},
      {"post-merge = \"m\"\n[aliases]\nzeta = \"z\"\nalpha = \"a\"\n[list]\nurl = \"u\"\n[ci]\nplatform = \"gitlab\"\n",
       "post-merge = \"m\"\n[list]\nurl = \"u\"\n[ci]\nplatform = \"gitlab\"\n[aliases]\nalpha = \"a\"\nzeta = \"z\"",
       R"({"post-merge":"m","list":{"url":"u"},"ci":{"platform":"gitlab"},"aliases":{"alpha":"a","zeta":"z"}})"},
  };
  expect_written<ProjectConfig>(rows);
}

TEST(ConfigWriters, PerProjectEntryOrder) {
  auto entry = read<UserConfig>(
      "[projects.\"p\"]\nworktree-path = \"w\"\npost-start = \"s\"\napproved-commands = [\"npm ci\"]\n"
      "forge.hostname = \"h\"\n[projects.\"p\".commit.generation]\ncommand = \"llm\"\n")
                   .projects.at("p");
  EXPECT_EQ(record_json(entry).dump(),
            R"({"approved-commands":["npm ci"],"post-start":"s","worktree-path":"w",)"
            R"("commit":{"generation":{"command":"llm","template":null,"squash-template":null,"template-append":null}},)"
            R"("forge":{"platform":null,"hostname":"h"}})");
  EXPECT_EQ(record_json(UserProjectOverrides{}).dump(), "{}");

  // The TOML form: the same keys in the same order, the unset texts left out.
  toml::Table written = serialize_toml(entry);
  std::vector<std::string> keys;
  for (const auto& e : written) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"approved-commands", "post-start", "worktree-path", "commit", "forge"}));
  EXPECT_EQ(written, parsed("approved-commands = [\"npm ci\"]\npost-start = \"s\"\nworktree-path = \"w\"\n"
                            "[commit.generation]\ncommand = \"llm\"\n[forge]\nhostname = \"h\"\n"));
  EXPECT_EQ(serialize_toml(UserProjectOverrides{}), toml::Table{});
}

TEST(ConfigWriters, CommandBodies) {
  struct Row {
    std::string_view body;   // the value of post-start as written in the file
    std::string_view json;   // its JSON form
    std::string_view toml;   // how it reads back
  };
  const Row rows[] = {
      {"\"npm ci\"", R"("npm ci")", "post-start = \"npm ci\""},
      {"{ build = \"make\" }", R"({"build":"make"})", "post-start = { build = \"make\" }"},
      {"{ b = \"2\", a = \"1\" }", R"({"b":"2","a":"1"})", "post-start = { b = \"2\", a = \"1\" }"},
      {"[\"npm ci\", { build = \"make\" }]", R"(["npm ci",{"build":"make"}])",
       "post-start = [\"npm ci\", { build = \"make\" }]"},
      {"[{ a = \"1\" }, { b = \"2\", c = \"3\" }]", R"([{"a":"1"},{"b":"2","c":"3"}])",
       "[[post-start]]\na = \"1\"\n[[post-start]]\nb = \"2\"\nc = \"3\""},
      {"[]", "[]", "post-start = []"},
      {"{}", "[]", "post-start = []"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.body));
    auto project = read<ProjectConfig>("post-start = " + std::string(row.body) + "\n");
    EXPECT_EQ(serialize_command(*project.hooks.get(HookType::PostStart)).dump(), row.json);
    std::string text = serialize_toml(project);
    EXPECT_EQ(parsed(text), parsed(row.toml)) << text;
    EXPECT_EQ(read<ProjectConfig>(text), project);
  }
  // Steps of two one-key tables are sections of their own.
  EXPECT_NE(serialize_toml(read<ProjectConfig>("post-start = [{ a = \"1\" }, { b = \"2\" }]\n")).find("[[post-start]]"),
            std::string::npos);

  // Unnamed commands of a group are numbered among themselves, in group position.
  CommandStep::Concurrent group{{CommandEntry{"a", "A"}, CommandEntry{std::nullopt, "X"}, CommandEntry{"c", "C"},
                                 CommandEntry{std::nullopt, "Y"}}};
  CommandConfig body{{CommandStep{group}}};
  EXPECT_EQ(serialize_command(body).dump(), R"({"a":"A","_1":"X","c":"C","_2":"Y"})");
  CommandConfig two{{CommandStep{group}, CommandStep{CommandStep::Concurrent{{CommandEntry{std::nullopt, "Z"},
                                                                             CommandEntry{std::nullopt, "W"}}}}}};
  EXPECT_EQ(serialize_command(two).dump(), R"([{"a":"A","_1":"X","c":"C","_2":"Y"},{"_1":"Z","_2":"W"}])");
}

// Representative files: reading what was written gives the same record, from the TOML text
// (the text path) and from the JSON form taken as a value tree (the tree path).
constexpr std::string_view kUserFile = R"(worktree-path = "../{{ repo }}.{{ branch | sanitize }}"
post-start = ["npm ci", { server = "npm run dev", watch = "npm run watch" }]
pre-merge = [{ fmt = "cargo fmt" }, { test = "cargo test" }]
skip-shell-integration-prompt = true

[list]
full = true
json-schema = 1
timeout-ms = 2500
columns = ["branch", "Ticket"]

[list.custom-columns.Ticket]
template = "{{ vars.ticket }}"
width = 12
priority = 3

[commit]
stage = "none"

[commit.generation]
command = "llm -m haiku"
squash-template = ""

[merge]
squash = false
verify = true

[remove]
delete-branch = false

[switch]
picker = { pager = "delta", preview = false }

[step.copy-ignored]
exclude = [".env", "target/"]

[aliases]
"deploy all" = "make deploy"

[projects."github.com/o/r"]
approved-commands = ["npm ci", "make"]
pre-remove = "echo bye"
worktree-path = ".worktrees/{{ branch }}"
forge = { platform = "gitea", hostname = "git.example.com" }

[projects."github.com/o/r".list]
branches = true

[projects."git.example.com/*".switch]
cd = false
)";

constexpr std::string_view kProjectFile = R"(pre-start = "npm ci"
post-start = { server = "npm run dev" }
[[post-merge]]
a = "1"
[[post-merge]]
b = "2"
c = "3"

[list]
url = "http://localhost:{{ branch | hash_port }}"

[ci]
platform = "github"

[forge]
hostname = "ghe.example.com"

[commit.generation]
template-append = "Use conventional commits."

[step.copy-ignored]
exclude = []

[aliases]
lint = "npm run lint"
)";

template <class R>
void expect_round_trips(std::string_view file) {
  R first = read<R>(file);
  std::string text = serialize_toml(first);
  EXPECT_EQ(read<R>(text), first) << text;
  auto tree = describe::toml_from_json(record_json(first));
  // The TOML writer, which builds its tree directly, gives the JSON form without its nulls.
  ASSERT_TRUE(tree.is_table());
  EXPECT_EQ(record_toml(first), *tree.as_table());
  auto again = R::deserialize_value(*tree.as_table());
  ASSERT_TRUE(again.ok()) << again.error().display();
  EXPECT_EQ(again.value(), first) << record_json(first).dump(2);
}

TEST(ConfigWriters, RoundTripsOnBothForms) {
  expect_round_trips<UserConfig>(kUserFile);
  expect_round_trips<ProjectConfig>(kProjectFile);
  expect_round_trips<UserConfig>("");
  expect_round_trips<ProjectConfig>("");
}

// The unknown-key check's premise: a key comes back exactly when the record understood it.
TEST(ConfigWriters, EveryKeyOfAFullFileComesBack) {
  for (auto [file, text] : {std::pair{kUserFile, serialize_toml(read<UserConfig>(kUserFile))},
                            std::pair{kProjectFile, serialize_toml(read<ProjectConfig>(kProjectFile))}}) {
    toml::Table written = parsed(text);
    std::vector<std::string> path;
    auto walk = [&](auto& self, const toml::Table& t) -> void {
      for (const toml::Entry& e : t) {
        path.push_back(e.key);
        const toml::Value* back = written.get_path(path);
        // `exclude = []` is kept as an empty copy-ignored table; the list itself is left out.
        bool empty_list = e.value.is_array() && e.value.as_array()->empty();
        EXPECT_TRUE(back || empty_list) << fmt::format("{}", fmt::join(path, "."));
        if (const toml::Table* sub = e.value.as_table()) self(self, *sub);
        path.pop_back();
      }
    };
    walk(walk, parsed(file));
  }
}

}  // namespace
