// The section and key migrations on the format-preserving document: each old text against
// the migrated text byte for byte and the records the migration reported.

#include <gtest/gtest.h>

#include <functional>

#include "config/deprecation/migrate.hpp"
#include "config/deprecation/migrations.hpp"
#include "toml/document.hpp"

using namespace qv::config::deprecation;
using Change = DeprecationChange;

namespace {

using Migration = std::function<std::vector<Change>(qv::toml::Document&)>;

// One row of a migration table. `before` is parsed and handed to the migration, and the edited
// document is then held against `after`, which must therefore spell out comments, blank lines and
// spacing as well as keys.
struct Case {
  const char* name;
  std::string before;
  std::string after;  // the same text when nothing may change
  // Compared as a vector, so order counts: the record of a moved section stands before the records
  // of the keys it dropped, and dropped keys follow their order in the file. An empty list means
  // the migration must report nothing.
  std::vector<Change> changes;
};

// The migration edits the parsed document in place and returns its records, so text and records
// are checked separately and a fault in one cannot hide behind the other.
void run_cases(const Migration& migrate, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    // Names the row in a failure message, since the line number alone would point into this loop,
    // which the tables share.
    SCOPED_TRACE(c.name);
    auto doc = qv::toml::parse(c.before);
    // A failed parse has no document to dereference below. ASSERT returns from `run_cases`, so the
    // rows after a text that does not parse are not run.
    ASSERT_TRUE(doc) << doc.error().message();
    auto changes = migrate(*doc);
    EXPECT_EQ(doc->text(), c.after);
    EXPECT_EQ(changes, c.changes);
    // A second run over its own output finds nothing.
    auto again = migrate(*doc);
    EXPECT_TRUE(again.empty());
    // The text is compared again because a second run that rewrote something without reporting it
    // would pass the check on the records.
    EXPECT_EQ(doc->text(), c.after);
  }
}

// The section is given as the old header stands in the file, brackets and quotes included, for
// example `[projects."a.b/c".select]`, and not as the name the table moved to.
Change dropped(std::string section, std::string key) { return Change{Change::DroppedKey{std::move(section), std::move(key)}}; }

}  // namespace

// SelectSection carries the project entries that were moved and a flag for the top-level section:
// `{{}, true}` is the top level alone, `{{"a.b/c", "z"}, false}` two entries in one record. A move
// is reported only when a known key is left to move. With just `foo` and `bar` the section
// disappears and the records name the two keys, with no SelectSection.
TEST(SectionMigrations, SelectToSwitchPicker) {
  // Nothing is moved when `[switch.picker]` already exists, when `[select]` is empty, or when
  // `switch` is a string and cannot hold a subtable. Layout follows the container: an inline
  // `select` below the header `[projects.z]` becomes a table with its own header, while a
  // `projects` value that is inline throughout stays inline.
  run_cases(migrate_select_section, {
      {"standard table keeps its place and comments",
       "cd = 1\n\n# picker settings\n[select]\npager = \"less\" # pager\n\n[list]\nfull = true\n",
       "cd = 1\n\n# picker settings\n[switch.picker]\npager = \"less\" # pager\n\n[list]\nfull = true\n",
       {Change{Change::SelectSection{{}, true}}}},
      {"existing picker wins", "[select]\npager = \"a\"\n[switch.picker]\npager = \"b\"\n",
       "[select]\npager = \"a\"\n[switch.picker]\npager = \"b\"\n", {}},
      {"empty select", "[select]\n", "[select]\n", {}},
      {"switch holding a string", "switch = \"x\"\n[select]\npager = \"a\"\n",
       "switch = \"x\"\n[select]\npager = \"a\"\n", {}},
      {"only unknown keys", "a = 1\n[select]\nfoo = 1\nbar = 2\n", "a = 1\n",
       {dropped("[select]", "foo"), dropped("[select]", "bar")}},
      {"unknown keys beside known ones", "[select]\nfoo = 1\npreview = true\n", "[switch.picker]\npreview = true\n",
       {Change{Change::SelectSection{{}, true}}, dropped("[select]", "foo")}},
      {"inline switch becomes standard", "switch = { cd = false }\n[select]\npager = \"p\"\n",
       "[switch]\ncd = false\n\n[switch.picker]\npager = \"p\"\n", {Change{Change::SelectSection{{}, true}}}},
      {"project entries, standard and inline",
       "[projects.\"a.b/c\"]\nx = 1\n[projects.\"a.b/c\".select]\npager = \"p\"\nmodel = 2\n"
       "[projects.z]\nselect = { preview = false }\n",
       "[projects.\"a.b/c\"]\nx = 1\n[projects.\"a.b/c\".switch.picker]\npager = \"p\"\n"
       "[projects.z]\n\n[projects.z.switch.picker]\npreview = false\n",
       {Change{Change::SelectSection{{"a.b/c", "z"}, false}}, dropped("[projects.\"a.b/c\".select]", "model")}},
      {"inline projects table", "projects = { p = { select = { pager = \"x\" } } }\n",
       "projects = { p = { switch = { picker = { pager = \"x\" } } } }\n",
       {Change{Change::SelectSection{{"p"}, false}}}},
  });
}

// The old section held `command` and `args` apart, and the new one has a single command line.
// Arguments are therefore joined to the command with spaces, quoted only where the shell needs it:
// `-m` stays bare and `fast model` becomes `'fast model'`. In `it's!` the quotes are closed around
// the `'` and the `!`, each escaped with a backslash, giving `'it'\''s'\!''`. The backslashes are
// doubled once more for the TOML string and again for the C++ literal.
TEST(SectionMigrations, CommitGenerationToCommitGeneration) {
  // `args` goes away in each row, but a dropped record appears only when its content is lost: a
  // list with a non-string element, or no string `command` to join it to. An empty list loses
  // nothing and is not reported. An empty command takes the arguments without a leading space, so
  // the result is `'a b'`.
  run_cases(migrate_commit_generation_section, {
      {"args folded into command, shell-quoted",
       "# llm\n[commit-generation]\ncommand = \"llm\"\nargs = [\"-m\", \"fast model\", \"it's!\"]\n",
       "# llm\n[commit.generation]\ncommand = \"llm -m 'fast model' 'it'\\\\''s'\\\\!''\"\n",
       {Change{Change::CommitGenerationSection{{}, true}}}},
      {"args not all strings are dropped", "[commit-generation]\ncommand = \"llm\"\nargs = [\"a\", 1]\n",
       "[commit.generation]\ncommand = \"llm\"\n",
       {Change{Change::CommitGenerationSection{{}, true}}, dropped("[commit-generation]", "args")}},
      {"empty args", "[commit-generation]\ncommand = \"llm\"\nargs = []\n", "[commit.generation]\ncommand = \"llm\"\n",
       {Change{Change::CommitGenerationSection{{}, true}}}},
      {"empty command", "[commit-generation]\ncommand = \"\"\nargs = [\"a b\"]\n",
       "[commit.generation]\ncommand = \"'a b'\"\n", {Change{Change::CommitGenerationSection{{}, true}}}},
      {"args without a string command stay and are dropped", "[commit-generation]\ntemplate = \"t\"\nargs = [\"a\"]\n",
       "[commit.generation]\ntemplate = \"t\"\n",
       {Change{Change::CommitGenerationSection{{}, true}}, dropped("[commit-generation]", "args")}},
      {"beside an existing [commit]", "[commit]\nstage = \"all\"\n\n[commit-generation]\ntemplate-append = \"x\"\n",
       "[commit]\nstage = \"all\"\n\n[commit.generation]\ntemplate-append = \"x\"\n",
       {Change{Change::CommitGenerationSection{{}, true}}}},
      {"in a project entry", "[projects.\"github.com/a/b\".commit-generation]\ncommand = \"c\"\nmodel = \"m\"\n",
       "[projects.\"github.com/a/b\".commit.generation]\ncommand = \"c\"\n",
       {Change{Change::CommitGenerationSection{{"github.com/a/b"}, false}},
        dropped("[projects.\"github.com/a/b\".commit-generation]", "model")}},
  });
}

// One function serves both flags, given the section, the old key, the new key and the record to
// report. The new key takes the negated value, so `no-ff = true` becomes `ff = false`.
TEST(SectionMigrations, InvertedFlags) {
  // The lambdas bind these arguments, leaving the one-parameter shape that `run_cases` calls.
  auto merge = [](qv::toml::Document& d) { return migrate_inverted_flag(d, "merge", "no-ff", "ff", Change{Change::MergeNoFf{}}); };
  auto sw = [](qv::toml::Document& d) { return migrate_inverted_flag(d, "switch", "no-cd", "cd", Change{Change::SwitchNoCd{}}); };
  // When `ff` is already set, its value stays and only the old key is removed: `no-ff = true`
  // beside `ff = true` leaves `ff = true`, not the inverted `false`, and the removal still counts
  // as a change. A value that is not a boolean cannot be negated, so the line stays and nothing is
  // reported.
  run_cases(merge, {
      {"inverted in place with its comments", "[merge]\n# why\n# and why not\nno-ff = true # keep merges\nsquash = false\n",
       "[merge]\n# why\n# and why not\nff = false # keep merges\nsquash = false\n", {Change{Change::MergeNoFf{}}}},
      {"existing new key wins", "[merge]\nno-ff = true\nff = true\n", "[merge]\nff = true\n", {Change{Change::MergeNoFf{}}}},
      {"not a boolean", "[merge]\nno-ff = \"yes\"\n", "[merge]\nno-ff = \"yes\"\n", {}},
      {"dotted keys stay dotted", "merge.no-ff = false\n", "merge.ff = true\n", {Change{Change::MergeNoFf{}}}},
  });
  // The spacing before a trailing comment survives along with the comment. A flag inside a project
  // entry gives the same record as one at the top level, with no entry name in it.
  run_cases(sw, {
      {"comments stay", "[switch]\n# stay put\nno-cd = false   # for scripts\n", "[switch]\n# stay put\ncd = true   # for scripts\n",
       {Change{Change::SwitchNoCd{}}}},
      {"inline project entry", "[projects]\nx = { switch = { no-cd = true } }\n",
       "[projects]\nx = { switch = { cd = false } }\n", {Change{Change::SwitchNoCd{}}}},
  });
}

// Only the key is removed, and what happens to the emptied table depends on where it sits: the
// top-level `[list]` header stays, while `[projects.a.list]` goes with its last key. The entry
// `[projects.a]` itself is kept, as it still has `x`.
TEST(SectionMigrations, ListTaskTimeout) {
  run_cases(migrate_list_task_timeout, {
      {"top level keeps an empty [list]", "[list]\ntask-timeout-ms = 5\n", "[list]\n", {Change{Change::ListTaskTimeout{}}}},
      {"other keys stay", "[list]\nfull = true\ntask-timeout-ms = 5\n", "[list]\nfull = true\n",
       {Change{Change::ListTaskTimeout{}}}},
      {"a project entry loses its emptied list", "[projects.a]\nx = 1\n[projects.a.list]\ntask-timeout-ms = 5\n",
       "[projects.a]\nx = 1\n", {Change{Change::ListTaskTimeout{}}}},
  });
}

TEST(SectionMigrations, CiToForge) {
  // Without a `[forge]`, the header is renamed in place. With one, `platform` is added after its
  // existing keys and the emptied `[ci]` is removed, unless a comment stands above it, which would
  // otherwise be lost. An empty platform, an inline `ci` or a forge with its own platform stops
  // the migration before it changes anything.
  run_cases(migrate_ci_section, {
      {"ci becomes forge with its comments", "a = 1\n\n# forge\n[ci] # here\nplatform = \"github\"\n\n[list]\nfull = true\n",
       "a = 1\n\n# forge\n[forge] # here\nplatform = \"github\"\n\n[list]\nfull = true\n", {Change{Change::CiSection{}}}},
      {"empty platform", "[ci]\nplatform = \"\"\n", "[ci]\nplatform = \"\"\n", {}},
      {"inline ci", "ci = { platform = \"github\" }\n", "ci = { platform = \"github\" }\n", {}},
      {"forge already has platform", "[ci]\nplatform = \"a\"\n[forge]\nplatform = \"b\"\n",
       "[ci]\nplatform = \"a\"\n[forge]\nplatform = \"b\"\n", {}},
      {"into an existing forge; the commented empty ci stays",
       "# old\n[ci]\nplatform = \"gitlab\"\n\n[forge]\nhost = \"h\"\n",
       "# old\n[ci]\n\n[forge]\nhost = \"h\"\nplatform = \"gitlab\"\n", {Change{Change::CiSection{}}}},
      {"into an existing forge; a bare empty ci goes", "[ci]\nplatform = \"gitlab\"\n\n[forge]\nhost = \"h\"\n",
       "[forge]\nhost = \"h\"\nplatform = \"gitlab\"\n", {Change{Change::CiSection{}}}},
  });
}

TEST(SectionMigrations, ApprovedCommands) {
  // An entry left without keys is removed, together with the blank line before it. An empty list
  // is not a reason to migrate: `[projects.y]` keeps `approved-commands = []` in the same file
  // where `[projects.x]` loses its filled list.
  run_cases(migrate_approved_commands, {
      {"only entry removed with [projects]", "a = 1\n\n[projects.\"g/a\"]\napproved-commands = [\"make\"]\n", "a = 1\n",
       {Change{Change::ApprovedCommands{}}}},
      {"other keys keep the entry",
       "[projects.x]\nworktree-path = \"p\"\napproved-commands = [\"make\"]\n[projects.y]\napproved-commands = []\n",
       "[projects.x]\nworktree-path = \"p\"\n[projects.y]\napproved-commands = []\n", {Change{Change::ApprovedCommands{}}}},
      {"inline entries left alone", "[projects]\nx = { approved-commands = [\"make\"] }\n",
       "[projects]\nx = { approved-commands = [\"make\"] }\n", {}},
  });
}

// `migrate_hook_names` returns only whether it changed something and gives no records, so these
// rows have their own loop instead of going through `run_cases`.
TEST(SectionMigrations, HookNames) {
  struct HookCase {
    std::string before, after;
    // False goes with an unchanged text: if `pre-start` already exists, `pre-create` is left
    // beside it and neither value is lost.
    bool changed;
  } cases[] = {
      {"pre-create = \"a\" # c\npost-create = \"b\"\n", "pre-start = \"a\" # c\npost-start = \"b\"\n", true},
      {"pre-create = \"a\"\npre-start = \"b\"\n", "pre-create = \"a\"\npre-start = \"b\"\n", false},
      {"[pre-create]\nbuild = \"make\"\n", "[pre-start]\nbuild = \"make\"\n", true},
      {"[projects.p]\npost-create = \"x\"\n", "[projects.p]\npost-start = \"x\"\n", true},
      // Quoted and dotted keys, an entry written with dotted keys, and a hook table under an
      // entry's header.
      {"\"pre-create\" = \"a\"\n[projects]\nq.post-create = \"b\"\n[projects.r.pre-create]\nx = \"c\"\n",
       "pre-start = \"a\"\n[projects]\nq.post-start = \"b\"\n[projects.r.pre-start]\nx = \"c\"\n", true},
      // An inline entry is rewritten in the editor's layout, beside a standard one.
      {"[projects]\ni = { post-create = \"x\" }\n[projects.s]\npre-create = \"y\"\n",
       "[projects]\ni = { post-start = \"x\" }\n[projects.s]\npre-start = \"y\"\n", true},
  };
  for (const auto& c : cases) {
    auto doc = qv::toml::parse(c.before).value();
    // The old text is printed on a mismatch because the rows have no names.
    EXPECT_EQ(migrate_hook_names(doc), c.changed) << c.before;
    EXPECT_EQ(doc.text(), c.after);
  }
}

// A file of thousands of entries goes through every migration: the renamed hooks, and the
// rest of the file byte for byte.
TEST(SectionMigrations, LargeFileOfProjectEntries) {
  // Both texts grow side by side from the same first line and differ only in the hook key, so the
  // expected result never depends on the code under test.
  std::string before = "worktree-path = \"../{{ branch }}\"\n", after = before;
  for (int i = 0; i < 4000; ++i) {
    std::string head = "\n[projects.\"github.com/o/r" + std::to_string(i) + "\"]\nworktree-path = \"w" + std::to_string(i) + "\"\n";
    std::string list = "[projects.\"github.com/o/r" + std::to_string(i) + "\".list]\nfull = false\n";
    // Entries 0, 3, 6 up to 3999 get the old hook, 1334 of the 4000. The renames are thus spread
    // among entries that must come through untouched.
    bool old_hook = i % 3 == 0;
    before += head + (old_hook ? "post-create = \"echo\"\n" : "") + list;
    after += head + (old_hook ? "post-start = \"echo\"\n" : "") + list;
  }
  auto doc = qv::toml::parse(before).value();
  std::vector<Change> changes;
  // The return value covers more than the records do: hook renames make it true while `changes`
  // stays empty.
  EXPECT_TRUE(migrate_document(doc, true, changes));
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(doc.text(), after);
  // The document is now in its new form, so a second pass must report no change, as in
  // `run_cases`.
  EXPECT_FALSE(migrate_document(doc, true, changes));
}
