// The deprecation pass: template renames, the migration sequence, once-per-file notices and
// hints, unknown-key findings and their warning lines, and the update hint with its diff.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "config/deprecation/key_warnings.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/deprecation/notices.hpp"
#include "config/deprecation/template_vars.hpp"
#include "config/deprecation/unknown_tree.hpp"
#include "config/deprecation/update_hint.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "path/path.hpp"
#include "styling/ansi.hpp"
#include "toml/document.hpp"
#include "support/capture.hpp"
#include "support/sandbox.hpp"

using namespace qv::config;
using namespace qv::config::deprecation;
using qv::config::unknown_tree::KeyWarning;
namespace fs = std::filesystem;

namespace {

// Removes the colour codes, so that expected output can be written as bare text.
std::string plain(std::string_view s) { return qv::styling::ansi::strip(s); }

// The directory is made on the first call and shared by later ones. Notices come once per file, so
// a test that expects output needs a file name no other test has used; a repeated name overwrites
// the earlier file.
fs::path temp_file(const std::string& name, const std::string& text) {
  static const qvtest::TempDir dir("qv-deprecation-test-");
  fs::path p = dir.path() / name;
  // The unnamed stream closes at the end of this statement, so the text is on disk before the path
  // is returned.
  std::ofstream(p) << text;
  return p;
}

// The key warnings of a user or system file's text, as the loader has them checked: the tree
// as read and the migrated tree (one and the same here).
void warn_user_config_keys(const std::string& text, const fs::path& path, ConfigFileKind kind) {
  auto doc = qv::toml::parse(text);
  // A failed assertion leaves only this helper; the calling test goes on and is still marked as
  // failed.
  ASSERT_TRUE(doc);
  auto as_read = unknown_tree::as_read_user(doc->root());
  deprecation::warn_user_config_keys(unknown_tree::ReadFile{as_read, doc->root(), {}}, path, kind);
}

}  // namespace

// Only a free variable inside a complete template tag is renamed. Plain text (networktrees), an
// attribute (x.worktree) and an unclosed brace stay as they are, and a text with nothing to rename
// gives no result rather than a copy.
TEST(TemplateVarRenames, StructuralRenames) {
  // A name the template binds itself blocks the rename. With a loop over worktree even the use
  // after endfor stays, and where worktree_path is already set, renaming worktree would make it
  // read that other value.
  struct Case {
    std::string in;
    std::optional<std::string> out;
    // The order does not follow the text: {{ commits }} {{ repo_root }} lists repo_root first,
    // then commits.
    std::vector<std::string> renamed;  // old names, table order
  } cases[] = {
      {"{{ repo_root }}/../{{ repo }}.{{ branch | sanitize }}", "{{ repo_path }}/../{{ repo }}.{{ branch | sanitize }}",
       {"repo_root"}},
      {"cd {{worktree}} && ls {{ worktree | sanitize }}", "cd {{worktree_path}} && ls {{ worktree_path | sanitize }}",
       {"worktree"}},
      {"{% for worktree in xs %}{{ worktree }}{% endfor %}{{ worktree }}", std::nullopt, {}},
      {"{% set worktree_path = 1 %}{{ worktree }}", std::nullopt, {}},
      {"{{ x.worktree }}", std::nullopt, {}},
      {"{{ main_worktree_path }} {{ main_worktree }}", "{{ primary_worktree_path }} {{ repo }}",
       {"main_worktree", "main_worktree_path"}},
      {"networktrees are fun", std::nullopt, {}},
      {"{{ worktree", std::nullopt, {}},
      {"{{ commits }} {{ repo_root }}", "{{ commit_details }} {{ repo_path }}", {"repo_root", "commits"}},
      // Each old name alone, right after the braces: the search for old names misses none.
      {"{{repo_root}}", "{{repo_path}}", {"repo_root"}},
      {"{{worktree}}", "{{worktree_path}}", {"worktree"}},
      {"{{main_worktree}}", "{{repo}}", {"main_worktree"}},
      {"{{main_worktree_path}}", "{{primary_worktree_path}}", {"main_worktree_path"}},
      {"{{commits}}", "{{commit_details}}", {"commits"}},
      {"x {{ y }}{{ main_worktree_path }}", "x {{ y }}{{ primary_worktree_path }}", {"main_worktree_path"}},
  };
  for (const auto& c : cases) {
    auto r = rename_template_vars(c.in);
    // Once both sides are known to agree on having a result, the expected text can be read below
    // without a check of its own.
    ASSERT_EQ(r.has_value(), c.out.has_value()) << c.in;
    if (!r) continue;
    EXPECT_EQ(r->text, *c.out);
    std::vector<std::string> names;
    for (const auto& n : r->renames) names.emplace_back(n.old_name);
    EXPECT_EQ(names, c.renamed) << c.in;
  }
}

// The rename reaches strings at the top level, in arrays, in arrays of tables and in inline
// tables.
TEST(TemplateVarRenames, DocumentStringsEverywhere) {
  auto doc = qv::toml::parse(
                 "worktree-path = '{{ repo_root }}/x' # keep me\n"
                 "pre-start = [\"a\", \"cd {{ worktree }}\"]\n"
                 "[[post-start]]\nrun = \"{{ commits }}\"\n"
                 "[aliases]\nb = { c = \"{{ worktree }}\" }\n")
                 .value();
  auto changes = migrate_template_variables(doc);
  // A string that changes is written again in double quotes, even if it had single ones. The
  // comment after it and the rest of the layout stay.
  EXPECT_EQ(doc.text(),
            "worktree-path = \"{{ repo_path }}/x\" # keep me\n"
            "pre-start = [\"a\", \"cd {{ worktree_path }}\"]\n"
            "[[post-start]]\nrun = \"{{ commit_details }}\"\n"
            "[aliases]\nb = { c = \"{{ worktree_path }}\" }\n");
  using TV = DeprecationChange::TemplateVariable;
  // The changes hold one item per variable, not per use: worktree occurs in two strings and is
  // listed once.
  EXPECT_EQ(changes, (std::vector<DeprecationChange>{{TV{"repo_root", "repo_path"}}, {TV{"worktree", "worktree_path"}},
                                                     {TV{"commits", "commit_details"}}}));
}

// One file with two deprecated parts goes through detection, loading and updating, which treat the
// approvals differently.
TEST(DeprecationPass, DetectionApplicationAndApprovals) {
  std::string text =
      "[select]\npager = \"less\"\n\n[projects.\"a\"]\napproved-commands = [\"x\"]\n";
  fs::path path = temp_file("approvals.toml", text);
  // Descriptor 2 is standard error, where the notices go.
  std::string err = qvtest::capture_fd(2, [&] {
    // The first flag registers the file, so that its notices come once. The empty braces stand for
    // the callback that finds the main worktree, and the last flag says whether to print.
    auto m = check_and_migrate(path, text, true, ConfigFileKind::User, {}, true).value();
    // The loaded text keeps the approvals; the update text drops them.
    EXPECT_EQ(m.content, "[switch.picker]\npager = \"less\"\n\n[projects.\"a\"]\napproved-commands = [\"x\"]\n");
    // Inside the lambda a failed assertion ends only the lambda, so the checks after the capture
    // still run.
    ASSERT_TRUE(m.deprecations);
    EXPECT_EQ(m.deprecations->path, path);
    // Without its approved-commands the project entry would be empty, so its header and the blank
    // line before it go as well.
    EXPECT_EQ(compute_migrated_content(text), "[switch.picker]\npager = \"less\"\n");
  });
  // The approvals notice comes before the one for select, although select stands first in the
  // file. The hint follows once, after both.
  EXPECT_EQ(plain(err),
            "▲ User config: approved-commands under [projects] is deprecated in favor of approvals.toml\n"
            "▲ User config: [select] is deprecated in favor of [switch.picker]\n"
            "↳ To see details, run qv config show; to apply updates, run qv config update\n");

  // The old text and its migrated form read as the same record.
  auto old_read = UserConfig::from_text(migrate_content(text));
  auto new_read = UserConfig::from_text(compute_migrated_content(text));
  // Both reads must succeed before their values are compared.
  ASSERT_TRUE(old_read && new_read);
  EXPECT_EQ(old_read.value().switch_.picker, new_read.value().switch_.picker);
  // Equality alone would also hold if neither text gave a picker, so the value itself is checked
  // too.
  EXPECT_EQ(old_read.value().switch_.picker->pager, "less");
}

// Three kinds of text give no notice: one with nothing deprecated, one that is not valid TOML, and
// one with an old hook name. Broken TOML is no error at this stage; it comes back unchanged, still
// with a successful result.
TEST(DeprecationPass, UnchangedTextsAndSilentRenames) {
  for (std::string text : {"[list]\nfull = true\n", "not = [toml", "pre-create = \"make\"\n"}) {
    std::string err = qvtest::capture_fd(2, [&] {
      auto m = check_and_migrate(temp_file("plain.toml", text), text, true, ConfigFileKind::User, {}, true).value();
      EXPECT_FALSE(m.deprecations) << text;
      // A reverse search limited to position 0 is a test for a prefix. The hook name pre-create
      // becomes pre-start in the loaded text, yet no deprecation is recorded for it.
      if (text.rfind("pre-create", 0) == 0) EXPECT_EQ(m.content, "pre-start = \"make\"\n");
      else EXPECT_EQ(m.content, text);
    });
    EXPECT_EQ(err, "") << text;
  }
  // The text-only function follows the same rule and returns what it cannot parse untouched.
  EXPECT_EQ(migrate_content("a = [broken"), "a = [broken");
  EXPECT_EQ(migrate_content("[ci]\nplatform = \"github\"\n"), "[forge]\nplatform = \"github\"\n");
}

TEST(DeprecationPass, OncePerFileAndProcess) {
  std::string text = "[merge]\nno-ff = true\n";
  fs::path path = temp_file("once.toml", text);
  // The extra dot makes a different path string for the same file, so a register keyed on the bare
  // string would print the notice again.
  fs::path other_spelling = path.parent_path() / "." / path.filename();
  std::string err = qvtest::capture_fd(2, [&] {
    // config show registers silently; later loads (any spelling, any thread) print nothing.
    ASSERT_TRUE(check_and_migrate(path, text, true, ConfigFileKind::User, {}, false));
    // The file is already registered by the silent call above, so none of the four loads may
    // print, whichever runs first.
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
      threads.emplace_back([&] { (void)check_and_migrate(other_spelling, text, true, ConfigFileKind::User, {}, true); });
    // The threads are joined inside the capture, so that whatever they print is caught.
    for (auto& t : threads) t.join();
  });
  EXPECT_EQ(err, "");

  // Two files, system then user: the system hint after the first, the details hint once.
  fs::path system = temp_file("system.toml", text), user = temp_file("user.toml", text),
           project = temp_file("project.toml", text);
  err = qvtest::capture_fd(2, [&] {
    // Three threads race to load the system file first. One notice with one hint must come out,
    // and the joins below finish this before the user file is loaded, which fixes the order of the
    // output.
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
      threads.emplace_back([&] { (void)check_and_migrate(system, text, true, ConfigFileKind::System, {}, true); });
    for (auto& t : threads) t.join();
    (void)check_and_migrate(user, text, true, ConfigFileKind::User, {}, true);
    (void)check_and_migrate(project, text, true, ConfigFileKind::Project, {}, true);
  });
  // The system file gets a hint of its own because the update command does not change it. The
  // details hint follows the user file's notice and is not repeated after the project file's.
  EXPECT_EQ(plain(err),
            "▲ System config: merge.no-ff is deprecated in favor of merge.ff (inverted)\n"
            "↳ qv config update leaves the system config unchanged; to apply updates, edit " +
                qv::path::format_path_for_display(system) +
                "\n"
                "▲ User config: merge.no-ff is deprecated in favor of merge.ff (inverted)\n"
                "↳ To see details, run qv config show; to apply updates, run qv config update\n"
                "▲ Project config: merge.no-ff is deprecated in favor of merge.ff (inverted)\n");
}

TEST(DeprecationPass, SuppressedAndUntracked) {
  std::string text = "[switch]\nno-cd = true\n";
  fs::path path = temp_file("quiet.toml", text);
  // The switch stays on for the rest of this test, so the second half looks at returned values and
  // not at output.
  CONFIG_WARNINGS_SUPPRESSED.set(true);
  std::string err = qvtest::capture_fd(2, [&] {
    // Suppression silences the notices only; the migration still has to succeed.
    ASSERT_TRUE(check_and_migrate(path, text, true, ConfigFileKind::User, {}, true));
    // The unknown-key warnings obey the same switch.
    warn_user_config_keys("nonsense = 1\n", path, ConfigFileKind::User);
  });
  EXPECT_EQ(err, "");

  // Untracked (a linked worktree's project file): nothing registered, the main root kept.
  auto m = check_and_migrate(path, text, false, ConfigFileKind::Project,
                             [] { return qv::Result<fs::path>(fs::path("/repos/main")); }, true)
               .value();
  ASSERT_TRUE(m.deprecations);
  // The path the callback returns is kept with the deprecations, where the update hint can use it
  // to name the right directory.
  EXPECT_EQ(m.deprecations->main_worktree_path, fs::path("/repos/main"));
  // If the main worktree cannot be found, the migration still succeeds and the deprecations are
  // still reported; only the path stays empty.
  auto failed = check_and_migrate(path, text, false, ConfigFileKind::Project,
                                  [] { return qv::Result<fs::path>(qv::Error::msg("Git directory has no parent")); }, true);
  EXPECT_FALSE(failed.value().deprecations->main_worktree_path);
}

TEST(DeprecationNotices, Texts) {
  using C = DeprecationChange;
  // The record is filled by hand, so no file is read. The printing function returns its text, and
  // the test compares that without capturing any output.
  DeprecationInfo info{"/x", {}, std::nullopt, ConfigFileKind::User};
  // A section change can cover several places. Its list names the projects and its flag says
  // whether the top-level section is there too: {"a", "b"} with false gives two project lines, and
  // {"a"} with true gives the top-level line and then one for a.
  info.changes = {C{C::TemplateVariable{"worktree", "worktree_path"}},
                  C{C::CommitGenerationSection{{"a", "b"}, false}},
                  C{C::SelectSection{{"a"}, true}},
                  C{C::DroppedKey{"[select]", "foo"}},
                  C{C::CiSection{}},
                  C{C::SwitchNoCd{}},
                  C{C::ListTaskTimeout{}}};
  // Lines come in the order of the changes. A dropped key and the task timeout have no direct
  // successor, so their wording differs from the usual one.
  EXPECT_EQ(plain(print_deprecation_notices(info)),
            "▲ User config: template variable worktree is deprecated in favor of worktree_path\n"
            "▲ User config: [projects.\"a\".commit-generation] is deprecated in favor of [projects.\"a\".commit.generation]\n"
            "▲ User config: [projects.\"b\".commit-generation] is deprecated in favor of [projects.\"b\".commit.generation]\n"
            "▲ User config: [select] is deprecated in favor of [switch.picker]\n"
            "▲ User config: [projects.\"a\".select] is deprecated in favor of [projects.\"a\".switch.picker]\n"
            "▲ User config: [select] foo is no longer supported and will be removed\n"
            "▲ User config: [ci] is deprecated in favor of [forge]\n"
            "▲ User config: switch.no-cd is deprecated in favor of switch.cd (inverted)\n"
            "▲ User config: list.task-timeout-ms is no longer used — list.timeout-ms bounds the collect phase\n");
  // Bold runs keep the warning colour around them.
  EXPECT_NE(print_deprecation_notices(info).find("\x1b[1mworktree\x1b[22m"), std::string::npos);
  // A project key from the file is escaped before it reaches the terminal.
  info.changes = {C{C::SelectSection{{"evil\x1b]0;x\x07"}, false}}};
  // The key carries a terminal title sequence that ends in the bell byte 0x07, and that byte must
  // not reach the output.
  EXPECT_EQ(plain(print_deprecation_notices(info)).find('\x07'), std::string::npos);
}

// Top-level names and dotted paths are separate kinds of finding, and a key that belongs in the
// other file is reported as misplaced, not unknown. A section that migrates gives no finding, but
// select = "x" is not such a section and counts as unknown. One value of the wrong type silences
// the whole file, including its unknown name.
TEST(UnknownKeys, Findings) {
  using W = KeyWarning;
  // The flag chooses whose keys count as known, those of the project file or those of the user
  // file.
  struct Case {
    const char* name;
    bool project;
    std::string text;
    // Findings are compared in order: top-level names by alphabet, then paths by section and key,
    // so zeta and alpha come out as alpha, zeta, followed by list.a, list.b and merge.q. Project
    // keys appear in a path without quotes, so github.com/a.b adds dots of its own and the path
    // cannot be split back at its dots.
    std::vector<KeyWarning> expected;
  } cases[] = {
      {"empty", false, "", {}},
      {"all known", false, "worktree-path = \"x\"\n[list]\nfull = true\n", {}},
      {"unknown top-level keys", false, "name = 1\n[other]\n", {{W::UnknownKey{"name"}}, {W::UnknownKey{"other"}}}},
      {"unknown in a section", false, "[list]\nbogus = 1\n", {{W::UnknownPath{"list.bogus"}}}},
      {"wrong type gives nothing", false, "worktree-path = 3\nname = 1\n", {}},
      {"moved select", false, "[select]\npager = \"x\"\n", {}},
      {"empty select", false, "[select]\n", {}},
      {"select as a string", false, "select = \"x\"\n", {{W::UnknownKey{"select"}}}},
      {"ci in a user file", false, "[ci]\nplatform = \"github\"\n",
       {{W::DeprecatedSection{"ci", "project config", "[forge]"}}}},
      {"select in a project file", true, "[select]\n", {{W::DeprecatedSection{"select", "user config", "[switch.picker]"}}}},
      {"forge in a user file", false, "[forge]\nplatform = \"github\"\n", {{W::MisplacedKey{"forge", "project config"}}}},
      {"worktree-path in a project file", true, "worktree-path = \"x\"\n",
       {{W::MisplacedKey{"worktree-path", "user config"}}}},
      {"list.url in a user file", false, "[list]\nurl = \"u\"\n", {{W::MisplacedPath{"list.url", "project config"}}}},
      {"generation command in a project file", true, "[commit.generation]\ncommand = \"llm\"\n",
       {{W::MisplacedPath{"commit.generation.command", "user config"}}}},
      {"project entry", false, "[projects.\"github.com/a.b\"]\nworktree-path = \"x\"\nzzz = 1\n",
       {{W::UnknownPath{"projects.github.com/a.b.zzz"}}}},
      {"unknown in an entry's section", false, "[projects.p.list]\nfull = false\nbogus = 1\n",
       {{W::UnknownPath{"projects.p.list.bogus"}}}},
      {"unknown table in an entry's section", false, "[projects.p.list.bogus]\nx = 1\n",
       {{W::UnknownPath{"projects.p.list.bogus"}}}},
      {"unknown table in an entry", false, "[projects.p.zzz]\nx = 1\n", {{W::UnknownPath{"projects.p.zzz"}}}},
      {"unknown in an entry's nested record", false, "[projects.p.forge]\nplatform = \"github\"\nbogus = 1\n",
       {{W::UnknownPath{"projects.p.forge.bogus"}}}},
      {"named hook commands in one entry, unknown key in another", false,
       "[projects.p.post-start]\nbuild = \"make\"\n[projects.q]\nzzz = 1\n[projects.q.list]\nnope = 1\n",
       {{W::UnknownPath{"projects.q.zzz"}}, {W::UnknownPath{"projects.q.list.nope"}}}},
      {"entry written back beside entries compared in place", false,
       "[projects.p]\npost-start = { build = \"make\" }\nzzz = 1\n[projects.p.aliases.up]\npull = \"git pull\"\n"
       "[projects.p.merge]\nff = false\nnope = 1\n[projects.q]\nyyy = 1\n",
       {{W::UnknownPath{"projects.p.zzz"}}, {W::UnknownPath{"projects.p.merge.nope"}}, {W::UnknownPath{"projects.q.yyy"}}}},
      {"entries beside unknown global keys", false,
       "name = 1\n[list]\nbogus = 1\n[projects.p]\nworktree-path = \"x\"\n[projects.p.list]\nfull = true\n",
       {{W::UnknownKey{"name"}}, {W::UnknownPath{"list.bogus"}}}},
      {"arrays of tables are not descended", false, "[[list.columns]]\nnope = 1\n", {}},
      {"old hook names", false, "pre-create = \"a\"\n[projects.p]\npost-create = \"b\"\n", {}},
      // A migrated file: its top level as read, its entries as migrated.
      {"unknown keys beside migrated ones", false,
       "pre-create = \"a\"\nname = 1\n[projects.p]\npost-create = { x = \"y\" }\nzzz = 1\n[select]\npager = \"l\"\n",
       {{W::UnknownKey{"name"}}, {W::UnknownPath{"projects.p.zzz"}}}},
      {"order", false, "zeta = 1\nalpha = 2\n[merge]\nq = 1\n[list]\nb = 1\na = 2\n",
       {{W::UnknownKey{"alpha"}}, {W::UnknownKey{"zeta"}}, {W::UnknownPath{"list.a"}}, {W::UnknownPath{"list.b"}},
        {W::UnknownPath{"merge.q"}}}},
  };
  for (const auto& c : cases) {
    // The text goes in directly, without a file or a register, so the same key can be reported in
    // case after case.
    auto got = c.project ? unknown_tree::unknown_keys_project(c.text) : unknown_tree::unknown_keys_user(c.text);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Known keys whose values the writer leaves out (empty lists, maps and sections) are known
// at every level and in every file; unknown keys beside them are still found.
TEST(UnknownKeys, KnownKeysWithEmptyValuesAreKnown) {
  using W = KeyWarning;
  // A check that only compared the file with what the writer gives back would call columns = []
  // unknown, because the writer leaves it out. The cases put such empty values at the top level,
  // in sections, in project entries and in a project file.
  struct Case {
    const char* name;
    bool project;
    std::string text;
    // In list.custom-columns.ci the middle name is the user's own choice, so only bogus below it
    // is reported.
    std::vector<KeyWarning> expected;
  } cases[] = {
      {"empty columns", false, "[list]\ncolumns = []\n", {}},
      {"empty inline custom columns", false, "[list]\ncustom-columns = {}\n", {}},
      {"empty custom-columns section", false, "[list.custom-columns]\n", {}},
      {"empty exclude", false, "[step.copy-ignored]\nexclude = []\n", {}},
      {"empty aliases", false, "aliases = {}\n", {}},
      {"in a project entry", false,
       "[projects.p.list]\ncolumns = []\ncustom-columns = {}\n[projects.p.step.copy-ignored]\nexclude = []\n", {}},
      {"project file", true, "[step.copy-ignored]\nexclude = []\n", {}},
      // The project file's list section has only its url: the user file's keys stay misplaced.
      {"user keys in a project file", true, "[list]\ncolumns = []\n",
       {{W::MisplacedPath{"list.columns", "user config"}}}},
      {"empty column entry keeps its unknown keys", false, "[list.custom-columns.ci]\ntemplate = \"x\"\nbogus = 1\n",
       {{W::UnknownPath{"list.custom-columns.ci.bogus"}}}},
      {"unknown beside an empty list", false, "[list]\ncolumns = []\nbogus = 1\n", {{W::UnknownPath{"list.bogus"}}}},
      {"unknown beside an empty exclude", true, "[step.copy-ignored]\nexclude = []\nzzz = 1\n",
       {{W::UnknownPath{"step.copy-ignored.zzz"}}}},
  };
  for (const auto& c : cases) {
    auto got = c.project ? unknown_tree::unknown_keys_project(c.text) : unknown_tree::unknown_keys_user(c.text);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A file of thousands of project entries and aliases: the one unknown key among them is
// found, and nothing else is reported.
TEST(UnknownKeys, LargeFileOfEntriesAndAliases) {
  // The aliases have free names, so none of the 3000 may be reported.
  std::string text = "[aliases]\n";
  for (int i = 0; i < 3000; ++i) text += "a" + std::to_string(i) + " = \"echo " + std::to_string(i) + "\"\n";
  // Each entry has its own table and a list section. Every third one also has the old hook name
  // post-create, so 1000 entries need migrating while the others do not.
  for (int i = 0; i < 3000; ++i) {
    // The closing bracket is left off so that the same start serves both the entry's header and
    // the header of its list section.
    std::string key = "[projects.\"github.com/o/r" + std::to_string(i) + "\"";
    text += key + "]\nworktree-path = \"w\"\n" + (i % 3 == 0 ? "post-create = \"b\"\n" : "") +
            (i == 1234 ? "zzz = 1\n" : "") + key + ".list]\nfull = false\n";
  }
  // Entry 1234 is not a multiple of three, so the unknown key sits in an entry without an old hook
  // name. The whole list is compared, so one false finding among the thousands fails the test.
  EXPECT_EQ(unknown_tree::unknown_keys_user(text),
            (std::vector<KeyWarning>{{KeyWarning::UnknownPath{"projects.github.com/o/r1234.zzz"}}}));
}

TEST(KeyWarnings, LinesOncePerFile) {
  // The file has to exist, because the link made below points to it. The warnings themselves come
  // from the text passed in.
  fs::path user = temp_file("warn-user.toml", "name = 1\n[forge]\nplatform = \"x\"\n[list]\nurl = \"u\"\n[ci]\n");
  fs::path link = user.parent_path() / "warn-link.toml";
  // A link left under this name would make create_symlink throw; removing one that is not there is
  // no error.
  fs::remove(link);
  fs::create_symlink(user, link);
  std::string text = "name = 1\n[forge]\nplatform = \"x\"\n[list]\nurl = \"u\"\n[ci]\n";
  std::string err = qvtest::capture_fd(2, [&] {
    warn_user_config_keys(text, user, ConfigFileKind::User);
    warn_user_config_keys(text, link, ConfigFileKind::User);  // the same file
    // The field name was already reported for the user file, but this is another file, so it is
    // reported again under the system label.
    warn_user_config_keys("name = 1\n", temp_file("warn-system.toml", ""), ConfigFileKind::System);
    warn_project_config_keys("worktree-path = \"x\"\n", temp_file("warn-project.toml", ""));
    // A file with only known keys adds nothing to the output.
    warn_user_config_keys("[list]\nfull = true\n", temp_file("clean.toml", ""), ConfigFileKind::User);
  });
  // Top-level keys come in alphabetical order (ci, forge, name) and the path list.url after them.
  // The advice at the end of a line depends on which file the key is in and which one it belongs
  // to.
  EXPECT_EQ(plain(err),
            "▲ User config has key ci which belongs in project config as [forge]\n"
            "▲ User config has key forge which belongs in project config (will be ignored); to set it from user config, "
            "add it under [projects.\"<id>\"]\n"
            "▲ User config has unknown field name (will be ignored)\n"
            "▲ User config has key list.url which belongs in project config (will be ignored)\n"
            "▲ System config has unknown field name (will be ignored)\n"
            "▲ Project config has key worktree-path which belongs in user config (will be ignored); to scope it to "
            "this repo, add it under [projects.\"<id>\"] in user config\n");
}

// The hint names the command to run. For a file updated in place the diff follows, while with a
// main worktree set the command points there and no diff is shown.
TEST(UpdateHint, DiffInPlaceAndElsewhere) {
  std::string text = "[merge]\nno-ff = true\n";
  DeprecationInfo info{"/home/x/.config/qv/config.toml", {{DeprecationChange::MergeNoFf{}}}, std::nullopt,
                       ConfigFileKind::User};
  std::string shown = plain(print_update_hint(info, text));
  // Only the part before the diff heading is compared whole. The rest is output from git, so the
  // lines below look for single pieces of it.
  EXPECT_EQ(shown.substr(0, shown.find("○")),
            "▲ User config: merge.no-ff is deprecated in favor of merge.ff (inverted)\n"
            "↳ To apply these updates, run qv config update\n");
  EXPECT_NE(shown.find("○ Proposed diff:\n"), std::string::npos) << shown;
  // The file's name serves as a directory in the label, with current as the old side.
  EXPECT_NE(shown.find("config.toml/current"), std::string::npos) << shown;
  EXPECT_NE(shown.find("-no-ff = true"), std::string::npos) << shown;
  // The new key has the opposite sense, so the value flips: no-ff = true becomes ff = false.
  EXPECT_NE(shown.find("+ff = false"), std::string::npos) << shown;

  // The path contains a space, so it must come out quoted for the shell.
  info.main_worktree_path = "/repos/my app";
  EXPECT_EQ(plain(print_update_hint(info, text)),
            "▲ User config: merge.no-ff is deprecated in favor of merge.ff (inverted)\n"
            "↳ To apply these updates, run qv -C '/repos/my app' config update\n");

  // Equal texts give an empty string, without even a heading.
  EXPECT_EQ(show_migration_diff("a\n", "a\n", "config.toml"), "");
  // A label can never lead out of the temporary directory.
  EXPECT_NE(plain(show_migration_diff("a\n", "b\n", "..")).find("config/current"), std::string::npos);
}

TEST(UpdateHint, GitMissing) {
  const char* old = std::getenv("PATH");
  // The value is copied before PATH changes, because the pointer from getenv may no longer be
  // valid after setenv.
  std::string saved = old ? old : "";
  // The directory does not exist, so the search for git finds nothing and the program cannot
  // start.
  setenv("PATH", "/nonexistent", 1);
  std::string shown = plain(show_migration_diff("a\n", "b\n", "config.toml"));
  // PATH is put back right after the call, before the checks, so that later code in this process
  // can find programs again.
  setenv("PATH", saved.c_str(), 1);
  // The failure is returned as a warning in the text, which must start with this line.
  EXPECT_EQ(shown.rfind("▲ Could not render the proposed diff\n", 0), 0u) << shown;
  // What follows the colon is the system's own reason, so it is left unchecked.
  EXPECT_NE(shown.find("failed to run git diff --no-index: "), std::string::npos) << shown;
}
