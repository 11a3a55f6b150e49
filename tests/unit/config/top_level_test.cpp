// Whole user, system and project files read into their records on both paths: hooks under
// every spelling, per-project entries, aliases and custom columns, and the located and
// key-path errors of the top level.

#include <gtest/gtest.h>

#include <string>

#include "config/describe/messages.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "top_level_support.hpp"

namespace {

using namespace qv;
using namespace qv::config;
using namespace qv::config::testing;
using describe::kExpectedCommand;
using errors::HookType;

// The record for a hook or alias written as a plain string: one step that holds one command
// without a name.
CommandConfig command_config(std::string text) { return CommandConfig{{CommandStep::single({std::nullopt, std::move(text)})}}; }
// The record for a table with one entry, such as { server = "npm run dev" }: still one single
// step, with the key as the name of the command.
CommandConfig named_config(std::string name, std::string text) {
  return CommandConfig{{CommandStep::single({std::move(name), std::move(text)})}};
}

TEST(UserConfigFile, WholeFileOnBothPaths) {
  // Mixes known settings with keys that must leave no trace: the nested unknown-key, and Pre-Start
  // and pre_start, which differ from a hook name only in case or underscore. The expected record
  // below says nothing of them, so reading one of them as a hook would break the equality.
  const char* file = R"(worktree-path = "../{{ repo }}.{{ branch | sanitize }}"
skip-shell-integration-prompt = true
pre-create = "npm ci"
post-switch = { server = "npm run dev" }
unknown-key = { nested = [1, { deep = 2.5 }] }
Pre-Start = "not a hook"
pre_start = "not a hook"

[list]
full = true
[list.custom-columns.owner]
template = "{{ owner }}"
width = 12
[list.custom-columns.CI]
template = "{{ ci }}"
priority = 2

[commit]
stage = "tracked"
[commit.generation]
command = "llm -m claude-haiku-4.5"

[merge]
squash = false

[aliases]
zeta = "echo z"
alpha = ["echo a", { b = "echo b" }]

[projects."github.com/o/r"]
worktree-path = "../r-{{ branch }}"
approved-commands = ["npm ci", "npm ci"]
post-create = "make setup"
skip-commit-generation-prompt = true
ci = { platform = "gitlab" }
[projects."github.com/o/r".forge]
platform = "gitea"
hostname = "git.example.com"
[projects."github.com/o/r".list.custom-columns.due]
template = "{{ due }}"
[projects."github.com/o/r".aliases]
deploy = "make deploy"

[projects."*/scratch"]
pre-merge = "cargo test"

[[pre-remove]]
clean = "make clean"
)";
  // Starts from a default record and sets only what the file gives. As whole records are compared,
  // a field that the reader fills without cause fails just as a missing one does.
  UserConfig want;
  want.worktree_path = "../{{ repo }}.{{ branch | sanitize }}";
  want.skip_shell_integration_prompt = true;
  // The file says pre-create, which is a second name for the pre-start hook.
  want.hooks.get(HookType::PreStart) = command_config("npm ci");
  want.hooks.get(HookType::PostSwitch) = named_config("server", "npm run dev");
  // An array of tables holding one table with one key reads as the same single named step that an
  // inline table gives.
  want.hooks.get(HookType::PreRemove) = named_config("clean", "make clean");
  want.list.full = true;
  // The members are template, width and priority in that order, so 12 is the width here and the 2
  // of the CI column is its priority.
  want.list.custom_columns["owner"] = {"{{ owner }}", 12, std::nullopt};
  want.list.custom_columns["CI"] = {"{{ ci }}", std::nullopt, 2};
  want.commit.stage = StageMode::Tracked;
  want.commit.generation.emplace().command = "llm -m claude-haiku-4.5";
  want.merge.squash = false;
  want.aliases["zeta"] = command_config("echo z");
  // An array gives one step for each element, in file order: the bare string has no name, the
  // one-key table is named by its key.
  want.aliases["alpha"] = CommandConfig{{CommandStep::single({std::nullopt, "echo a"}), CommandStep::single({"b", "echo b"})}};
  // The entry in the file also holds skip-commit-generation-prompt and a ci table. Neither appears
  // in this record: both are dropped inside a project entry, and the platform comes from forge
  // alone.
  UserProjectOverrides& r = want.projects["github.com/o/r"];
  r.worktree_path = "../r-{{ branch }}";
  // The repeated command stays twice: the list is kept as written, without removing duplicates.
  r.approved_commands = {"npm ci", "npm ci"};
  r.hooks.get(HookType::PostStart) = command_config("make setup");
  r.forge = {"gitea", "git.example.com"};
  r.list.custom_columns["due"] = {"{{ due }}", std::nullopt, std::nullopt};
  r.aliases["deploy"] = command_config("make deploy");
  want.projects["*/scratch"].hooks.get(HookType::PreMerge) = command_config("cargo test");
  expect_document(file, want);

  // Keyed tables iterate in byte order: an upper-case key comes first.
  auto read = UserConfig::from_text(file);
  ASSERT_TRUE(read.ok());
  // "C" is byte 0x43 and comes before "o" (0x6F). Likewise "*" (0x2A) comes before "g" (0x67)
  // among the projects, and alpha before zeta although the file has zeta first.
  EXPECT_EQ(read.value().list.custom_columns.begin()->first, "CI");
  EXPECT_EQ(read.value().projects.begin()->first, "*/scratch");
  EXPECT_EQ(read.value().aliases.begin()->first, "alpha");
}

TEST(UserConfigFile, SystemFileAndEmptyFiles) {
  // A system file has the user file's form.
  const char* system = "# site defaults\nskip-commit-generation-prompt = true\n\n[remove]\ndelete-branch = false\n"
                       "[step.copy-ignored]\nexclude = [\".cache/\"]\n";
  UserConfig want;
  want.skip_commit_generation_prompt = true;
  want.remove.delete_branch = false;
  want.step.copy_ignored.emplace().exclude = {".cache/"};
  expect_document(system, want);

  // Each of these must read as the default record of both kinds of file: no text, a comment, a
  // byte order mark alone, unknown keys with tables below them, a key with an underscore for the
  // hyphen, an empty key, and an empty merge table. For the project file merge is itself an
  // unknown key.
  for (const char* empty : {"", "# only a comment\n", "\xEF\xBB\xBF", "only_unknown = 1\n[somewhere]\nelse = [true]\n",
                            "worktree_path = \"x\"\n", "\"\" = \"empty key\"\n", "merge = {}\n"}) {
    expect_document(empty, UserConfig{});
    expect_document(empty, ProjectConfig{});
  }
  // An empty string is a value: this record must differ from the default one that the loop above
  // expects.
  UserConfig empty_path;
  empty_path.worktree_path = "";  // set, not unset
  expect_document("worktree-path = \"\"\n", empty_path);
}

TEST(ProjectConfigFile, WholeFileOnBothPaths) {
  // Besides the settings that are kept, the text has keys a project file does not take:
  // worktree-path, merge, the token under forge and the stage under commit. They are dropped
  // without an error, even inside a table that is otherwise read.
  const char* file = R"(pre-start = "npm ci"
post-start = ["npm run build", { server = "npm run dev", docs = "mdbook serve" }]
worktree-path = "a user key, not a project one"
merge = { squash = true }

[list]
url = "http://localhost:{{ branch | hash_port }}"
[ci]
platform = "gitlab"
[forge]
platform = "github"
token = 1
[commit]
stage = "none"
[commit.generation]
template-append = "Mention the ticket."
[step.copy-ignored]
exclude = [".cache/", "node_modules/"]
[aliases]
zeta = "z"
alpha = "a"
)";
  ProjectConfig want;
  want.hooks.get(HookType::PreStart) = command_config("npm ci");
  // A table with two keys becomes one concurrent step. Its commands keep the order of the file,
  // server before docs, not the order of the alphabet.
  CommandStep::Concurrent both{{{"server", "npm run dev"}, {"docs", "mdbook serve"}}};
  want.hooks.get(HookType::PostStart) =
      CommandConfig{{CommandStep::single({std::nullopt, "npm run build"}), CommandStep{both}}};
  want.list.url = "http://localhost:{{ branch | hash_port }}";
  // At the top of a project file ci and forge are separate records and both are kept, unlike in a
  // project entry of the user file, where ci is dropped.
  want.ci.platform = "gitlab";
  want.forge.platform = "github";
  want.commit.generation.emplace().template_append = "Mention the ticket.";
  want.step.copy_ignored.emplace().exclude = {".cache/", "node_modules/"};
  want.aliases = {{"alpha", command_config("a")}, {"zeta", command_config("z")}};
  expect_document(file, want);
}

TEST(HookKeys, EverySpelling) {
  struct Spelling {
    std::string_view key;
    HookType hook;
  };
  // Twelve spellings for ten hooks: pre-create and post-create are further names of PreStart and
  // PostStart.
  const Spelling spellings[] = {
      {"pre-switch", HookType::PreSwitch},   {"post-switch", HookType::PostSwitch}, {"pre-create", HookType::PreStart},
      {"pre-start", HookType::PreStart},     {"post-create", HookType::PostStart},  {"post-start", HookType::PostStart},
      {"pre-commit", HookType::PreCommit},   {"post-commit", HookType::PostCommit}, {"pre-merge", HookType::PreMerge},
      {"post-merge", HookType::PostMerge},   {"pre-remove", HookType::PreRemove},   {"post-remove", HookType::PostRemove},
  };
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(std::string(s.key));
    HooksConfig hooks;
    hooks.get(s.hook) = command_config("run it");
    std::string line = fmt::format("{} = \"run it\"\n", s.key);
    UserConfig user;
    user.hooks = hooks;
    user.projects["p"].hooks = hooks;
    // The same line is read at the top and inside an entry, so both holders must accept each
    // spelling. The top-level line has to come first, because after the table heading it would
    // belong to the entry.
    expect_document(line + "[projects.p]\n" + line, user);
    ProjectConfig project;
    project.hooks = hooks;
    expect_document(line, project);
  }
  // Only the exact spellings are hooks; the others are dropped with the other unknown keys.
  for (const char* other : {"Pre-Start", "pre_start", "PRE-START", " pre-start", "pre-start ", "prestart", "hooks",
                            "pre-create-x"}) {
    // The key is quoted so that a leading or trailing space stays part of it. Such a near miss
    // must give the default record, not an error.
    expect_document(fmt::format("\"{}\" = \"x\"\n", other), UserConfig{});
  }
  // The description lists the hooks in HookType order, under the names people use.
  const auto& desc = describe::record_of<HooksConfig>();
  // Ten fields for twelve spellings, as the description lists each hook once. The loop turns the
  // field index into a HookType, so the enumerators must run from 0 in the order of the fields.
  ASSERT_EQ(desc.fields.size(), 10u);
  for (size_t i = 0; i < desc.fields.size(); ++i)
    EXPECT_EQ(desc.fields[i].key, errors::display_name(static_cast<HookType>(i)));
  // The hooks claim no key of the records that hold them.
  EXPECT_EQ(describe::record_of<UserConfig>().match_field("pre-start"), std::nullopt);
  EXPECT_EQ(describe::record_of<UserConfig>().match_field(""), std::nullopt);
  // A positional record can be read from an array, element by element. That is why an empty array
  // for list is refused for its length, with 9 elements expected, and not for its type.
  EXPECT_FALSE(describe::record_of<UserConfig>().positional);
  EXPECT_TRUE(describe::record_of<ListConfig>().positional);
}

TEST(HookKeys, BothNamesOfOneHookAreADuplicate) {
  // The order of the two keys does not matter, and the message names the hook by its start
  // spelling either way. At the top the path and the marked text are empty. Inside an entry the
  // error carries the path of the entry and marks its heading, or the whole inline table.
  const ErrorRow rows[] = {
      {"pre-create = \"a\"\npre-start = \"b\"\n", "duplicate field `pre-start`", "", ""},
      {"pre-start = \"b\"\npre-create = \"a\"\n", "duplicate field `pre-start`", "", ""},
      {"post-start = \"b\"\n\n\npost-create = \"a\"\n", "duplicate field `post-start`", "", ""},
      {"[projects.p]\npost-create = \"a\"\npost-start = \"b\"\n", "duplicate field `post-start`", "projects.p",
       "[projects.p]"},
      {"projects.p = { pre-create = \"a\", pre-start = \"b\" }\n", "duplicate field `pre-start`", "projects.p",
       "{ pre-create = \"a\", pre-start = \"b\" }"},
  };
  expect_document_errors<UserConfig>(rows);
  const ErrorRow project[] = {{"pre-create = \"a\"\npre-start = \"b\"\n", "duplicate field `pre-start`", "", ""}};
  expect_document_errors<ProjectConfig>(project);
}

TEST(UserConfigFile, Errors) {
  const std::string five = "invalid type: integer `5`, expected " + std::string(kExpectedCommand);
  // The number is 2^64, one more than an unsigned 64-bit integer can hold.
  const std::string i128 = "invalid type: integer `18446744073709551616` as i128, expected any value";
  const std::string i128_body = "invalid type: integer `18446744073709551616` as i128, expected " + std::string(kExpectedCommand);
  const std::string step = "invalid type: integer `1`, expected " + std::string(describe::kExpectedPipelineStep);
  // The fifth column is filled only where the tree path differs. The plain copy holds a date as a
  // string, so a string setting reads it and a boolean setting refuses it as a string, while the
  // text path calls it a map. The rows for colour show that even an unknown key can fail on the
  // text path, while the tree path reads past it.
  const ErrorRow rows[] = {
      {"\nworktree-path = 5\n", "invalid type: integer `5`, expected a string", "worktree-path", "5"},
      {"worktree-path = true\n", "invalid type: boolean `true`, expected a string", "worktree-path", "true"},
      {"worktree-path = 1979-05-27\n", "invalid type: map, expected a string", "worktree-path", "1979-05-27", kReads},
      {"skip-shell-integration-prompt = \"yes\"\n", "invalid type: string \"yes\", expected a boolean",
       "skip-shell-integration-prompt", "\"yes\""},
      {"skip-commit-generation-prompt = 1\n", "invalid type: integer `1`, expected a boolean",
       "skip-commit-generation-prompt", "1"},
      {"skip-shell-integration-prompt = 1979-05-27\n", "invalid type: map, expected a boolean",
       "skip-shell-integration-prompt", "1979-05-27", "invalid type: string \"1979-05-27\", expected a boolean"},
      {"list = 3\n", "invalid type: integer `3`, expected struct ListConfig", "list", "3"},
      {"list = []\n", "invalid length 0, expected struct ListConfig with 9 elements", "list", "[]"},
      {"aliases = \"x\"\n", "invalid type: string \"x\", expected a map", "aliases", "\"x\""},
      {"aliases = [1]\n", "invalid type: sequence, expected a map", "aliases", "[1]"},
      // A date-time where a map is wanted is named by its text, on both paths.
      {"aliases = 2024-05-01\n", "invalid type: string \"2024-05-01\", expected a map", "aliases", "2024-05-01"},
      {"projects = []\n", "invalid type: sequence, expected a map", "projects", "[]"},
      {"projects = 2024-05-01\n", "invalid type: string \"2024-05-01\", expected a map", "projects", "2024-05-01"},
      {"projects.a = 1\n", "invalid type: integer `1`, expected struct UserProjectOverrides", "projects.a", "1"},
      {"projects.a = [{}]\n", "invalid type: sequence, expected struct UserProjectOverrides", "projects.a", "[{}]"},
      {"[list.custom-columns.Owner]\nwidth = 3\n", "missing field `template`", "list.custom-columns.Owner",
       "[list.custom-columns.Owner]"},
      // A hook body is read after every other key, and shown at the table that holds it.
      {"# first line\n\npre-start = 5\n", five, "", ""},
      {"pre-start = 5\nlist = 3\n", "invalid type: integer `3`, expected struct ListConfig", "list", "3"},
      {"pre-start = [1]\n", step, "", ""},
      {"[[post-start]]\ntest = 5\n", "invalid type: integer `5`, expected a string", "", ""},
      // A value set aside for the hooks cannot hold a 128-bit integer; the tree holds it.
      {"colour = 18446744073709551616\n", i128, "colour", "18446744073709551616", kReads},
      {"colour = { deep = [1e999] }\n", "floating-point number overflowed", "colour.deep", "1e999", kReads},
  };
  expect_document_errors<UserConfig>(rows);

  // On the text path the wide number fails where it is set aside, before a later faulty key;
  // the tree holds it, so there the later key's fault comes first and the hook body's after.
  const char* wide_first = "pre-start = 18446744073709551616\nlist = 3\n";
  // The same document gives two different errors: the text path stops at the first line, the tree
  // path reports list on the second.
  auto text = UserConfig::from_text(wide_first);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().text_message, i128);
  EXPECT_EQ(tree_read_document<UserConfig>(wide_first).error().display(),
            "invalid type: integer `3`, expected struct ListConfig\nin `list`\n");
  // With no other fault in the document the tree path does reach the hook body. The error has no
  // key path, so the display is the message and a line break, without an "in" line.
  EXPECT_EQ(tree_read_document<UserConfig>("pre-start = 18446744073709551616\n").error().display(), i128_body + "\n");
}

// What the text reads and the plain tree refuses (a date-time for a record, elements after a
// record's last field) reads the same from the layer the load merges, which takes the file as
// its own read took it; a number past the signed range reads the same on both.
TEST(UserConfigFile, TheMergedLayerIsTheFileAsItsReadTookIt) {
  struct Row {
    std::string_view toml;
    std::string_view tree;  // the plain tree's refusal, or empty
  };
  // In the list row the array has ten elements for nine fields, and column T has four for three.
  // The tree path reports the column, because that element is read before the surplus at the end
  // of the outer array. In the picker row the overflowing 1e999 lies past the last field and does
  // not stop the text path. The last row uses 2^64 - 1 and 2^63, both above the signed 64-bit
  // maximum, and reads everywhere.
  const Row rows[] = {
      {"remove = 1979-05-27\n", "invalid type: string \"1979-05-27\", expected struct RemoveConfig\nin `remove`\n"},
      {"projects.a = 1979-05-27\n",
       "invalid type: string \"1979-05-27\", expected struct UserProjectOverrides\nin `projects.a`\n"},
      {"[projects.a]\nforge = [\"gitlab\", \"gl.example.com\", \"x\"]\n",
       "invalid length 3, expected fewer elements in array\nin `projects.a.forge`\n"},
      {"[commit]\nstage = \"all\"\ngeneration = 1979-05-27\n[projects.b.switch]\npicker = [\"less\", true, 1e999]\n",
       "invalid type: string \"1979-05-27\", expected struct CommitGenerationConfig\nin `commit.generation`\n"},
      {"list = [true, false, true, false, 2, 3, [], { T = [\"t\", 1, 2, 3] }, true, 0]\n",
       "invalid length 4, expected fewer elements in array\nin `list.T`\n"},
      {"[list]\ntimeout-ms = 18446744073709551615\n[list.custom-columns.W]\ntemplate = \"w\"\n"
       "width = 9223372036854775808\n",
       ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.toml));
    auto text = UserConfig::from_text(row.toml);
    ASSERT_TRUE(text.ok()) << text.error().display();
    auto doc = toml::parse(std::string(row.toml));
    ASSERT_TRUE(doc.ok());
    toml::Table layer = toml::plain(doc->root());
    // Must run before as_text_read, which changes the layer in place: afterwards the refusal
    // expected by the row could no longer be seen.
    auto tree = UserConfig::deserialize_value(layer);
    if (row.tree.empty()) {
      ASSERT_TRUE(tree.ok()) << tree.error().display();
    } else {
      ASSERT_FALSE(tree.ok());
      EXPECT_EQ(tree.error().display(), row.tree);
    }
    // Rewrites the layer, guided by the description of the record, into the form that the text
    // path took. The second read of the same layer must then succeed and equal the text record,
    // also in rows the plain tree refused.
    describe::as_text_read(describe::record_of<UserConfig>(), layer);
    auto merged = UserConfig::deserialize_value(layer);
    ASSERT_TRUE(merged.ok()) << merged.error().display();
    EXPECT_TRUE(merged.value() == text.value());
  }
}

TEST(UserConfigFile, PerProjectEntryErrors) {
  const std::string five = "invalid type: integer `5`, expected " + std::string(kExpectedCommand);
  // The expected path is the keys joined by dots, so the dot inside a quoted project name looks
  // like a separator. For a faulty array element the path ends at the array, and only the marked
  // text shows which element it was.
  const ErrorRow rows[] = {
      {"[projects.\"github.com/o/r\"]\nworktree-path = 5\n", "invalid type: integer `5`, expected a string",
       "projects.github.com/o/r.worktree-path", "5"},
      {"[projects.a.list]\ntimeout-ms = -1\n", "invalid value: integer `-1`, expected u64",
       "projects.a.list.timeout-ms", "-1"},
      {"[projects.a.merge]\nsquash = \"yes\"\n", "invalid type: string \"yes\", expected a boolean",
       "projects.a.merge.squash", "\"yes\""},
      {"[projects.a]\napproved-commands = \"x\"\n", "invalid type: string \"x\", expected a sequence",
       "projects.a.approved-commands", "\"x\""},
      {"[projects.a]\napproved-commands = [\"a\", 5]\n", "invalid type: integer `5`, expected a string",
       "projects.a.approved-commands", "5"},
      {"[projects.a.forge]\nplatform = 1\n", "invalid type: integer `1`, expected a string",
       "projects.a.forge.platform", "1"},
      {"[projects.a.aliases]\nx = 5\n", five, "projects.a.aliases.x", "5"},
      // A hook body's error names the entry only, and is shown at the entry's table.
      {"[projects.a]\npost-start = 5\n", five, "projects.a", "[projects.a]"},
      {"[projects.a]\npost-start = 5\nmerge.squash = 1\n", "invalid type: integer `1`, expected a boolean",
       "projects.a.merge.squash", "1"},
      // The second entry's fault is reported though the first read.
      {"[projects.a]\nworktree-path = \"x\"\n[projects.b]\nworktree-path = 5\n",
       "invalid type: integer `5`, expected a string", "projects.b.worktree-path", "5"},
  };
  expect_document_errors<UserConfig>(rows);
}

TEST(UserConfigFile, PerProjectEntryOnItsOwn) {
  // The last three keys stand below the heading of the due column and so belong to that column,
  // not to the top of the file. The column takes priority = 3 and drops the other two, though
  // their names are valid at the top level.
  auto user = tree_read_document<UserConfig>(
      "[projects.p.switch.picker]\npreview = false\n[projects.p.list.custom-columns.due]\ntemplate = \"{{ due }}\"\n"
      "priority = 3\nskip-shell-integration-prompt = true\nprojects = { nested = {} }\n");
  ASSERT_TRUE(user.ok()) << user.error().display();
  UserProjectOverrides want;
  want.switch_.picker.emplace().preview = false;
  want.list.custom_columns["due"] = {"{{ due }}", std::nullopt, 3};
  EXPECT_TRUE(user.value().projects.at("p") == want);
  // Even an empty array is refused by its type here. An entry is not read by position, so no
  // element count is mentioned, in contrast to an empty array for list.
  auto array = tree_read_document<UserConfig>("projects = { p = [] }\n");
  ASSERT_FALSE(array.ok());
  EXPECT_NE(array.error().display().find("invalid type: sequence, expected struct UserProjectOverrides"),
            std::string::npos)
      << array.error().display();
}

TEST(ProjectConfigFile, Errors) {
  const std::string boolean = "invalid type: boolean `true`, expected " + std::string(kExpectedCommand);
  // A fault in a hook body is reported without a path and at the start of the file, however many
  // blank lines come before it. In the last row the url under list is reported although the faulty
  // hook stands first, since hook bodies are read after the other keys.
  const ErrorRow rows[] = {
      {"list = 3\n", "invalid type: integer `3`, expected struct ProjectListConfig", "list", "3"},
      {"ci = true\n", "invalid type: boolean `true`, expected struct ProjectCiConfig", "ci", "true"},
      {"[forge]\nplatform = 1\n", "invalid type: integer `1`, expected a string", "forge.platform", "1"},
      {"[commit]\ngeneration = \"x\"\n", "invalid type: string \"x\", expected struct ProjectCommitGenerationConfig",
       "commit.generation", "\"x\""},
      {"aliases = 5\n", "invalid type: integer `5`, expected a map", "aliases", "5"},
      {"\n\npre-merge = true\n", boolean, "", ""},
      {"pre-merge = true\n[list]\nurl = 1\n", "invalid type: integer `1`, expected a string", "list.url", "1"},
  };
  expect_document_errors<ProjectConfig>(rows);
}

TEST(UserConfigFile, OutsideTextInMessagesIsEscaped) {
  // The doubled backslash leaves the escape for the TOML parser, so the key really contains the
  // control character. The display must show it as visible text again, in the braced form.
  auto alias = tree_read_document<UserConfig>("[aliases]\n\"a\\u001b[31m\" = 5\n");
  ASSERT_FALSE(alias.ok());
  EXPECT_NE(alias.error().display().find("in `aliases.a\\u{1b}[31m`"), std::string::npos);
  // Here the key contains a real line break, which must appear as a backslash and an n. Printed
  // raw, it would split the "in" line of the display.
  auto project = tree_read_document<UserConfig>("[projects.\"h\\nx\"]\nworktree-path = 5\n");
  ASSERT_FALSE(project.ok());
  EXPECT_NE(project.error().display().find("in `projects.h\\nx.worktree-path`"), std::string::npos);
  // The colon makes the hook name invalid, and the message quotes the name, so the bell character
  // in it has to be escaped there too.
  auto colon = UserConfig::from_text("post-start = { \"a\\u0007:b\" = \"x\" }\n");
  ASSERT_FALSE(colon.ok());
  EXPECT_EQ(colon.error().text_message, "hook name 'a\\u{7}:b' cannot contain colons");
  // The cast matters where char is signed: the bytes of non-ASCII text would be negative and fail
  // the comparison. The line break is the one control character below 0x20 that a display may
  // contain.
  for (const auto& text : {alias.error().display(), project.error().display(), colon.error().display()})
    for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << text;
}

TEST(UserConfigFile, DocumentEntryPointAttachesTheText) {
  auto doc = toml::parse("[merge]\nsquash = 1\n");
  ASSERT_TRUE(doc.ok());
  // Starts from a parsed document instead of a string. The display still quotes the source line,
  // so the error must have received the text from the document.
  auto r = UserConfig::deserialize(*doc);
  ASSERT_FALSE(r.ok());
  // Column 10 counts from 1: "squash" takes 1 to 6, the equals sign is at 8 and the value at 10,
  // where the caret stands.
  EXPECT_EQ(r.error().display(),
            "TOML parse error at line 2, column 10\n  |\n2 | squash = 1\n  |          ^\n"
            "invalid type: integer `1`, expected a boolean\n");
  // A syntax fault comes back through the same error type as a wrong value. The key is not a known
  // setting, but the repeat is refused by the TOML rules before unknown keys could be dropped.
  auto syntax = UserConfig::from_text("a = 1\na = 2\n");
  ASSERT_FALSE(syntax.ok());
  EXPECT_EQ(syntax.error().text_message, "duplicate key");
}

}  // namespace
