// Loading the user configuration: where the files are, how the layers merge, the QUORVEL_
// overlay's groups and type settling, the --config-set layer and the warnings of each
// failed layer.

#include <gtest/gtest.h>

#include <set>

#include "config/deprecation/migrate.hpp"
#include "config/describe/write.hpp"
#include "config/loading/env_overlay.hpp"
#include "config/loading/load.hpp"
#include "config/loading/locations.hpp"
#include "config/loading/merge.hpp"
#include "config/loading/overrides.hpp"
#include "config/loading/project_match.hpp"
#include "path/base_directory.hpp"
#include "path/path.hpp"
#include "styling/ansi.hpp"
#include "support/sandbox.hpp"
#include "toml/document.hpp"
#include "toml/write.hpp"
#include "utils/test_reset.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qv::config;
using qv::errors::ConfigLoadError;
using qv::errors::HookType;
using Env = std::vector<std::pair<std::string, std::string>>;

// Parses a snippet into the plain table that the merge functions take. The text has to be valid
// TOML; the snippet is printed if it is not.
qv::toml::Table table(const std::string& text) {
  auto doc = qv::toml::parse(text);
  EXPECT_TRUE(doc) << text;
  return qv::toml::plain(doc->root());
}

// Removes terminal styling, so that expectations compare the words of a message and do not depend
// on its colours.
std::string plain(const std::string& styled) { return qv::styling::ansi::strip(styled); }

// Each test gets a new fixture and with it a new sandbox. Environment variables for the overlay
// are handed to `load` as a list; tests that need the real process environment call setenv
// themselves.
class Loading : public ::testing::Test {
 protected:
  // Enters the sandbox before the test body, since the body already asks for paths below its home
  // and root.
  void SetUp() override { sb.enter(); }
  fs::path user_file() const { return sb.user_config_path(); }
  // The place where a system file is found through the configuration directories;
  // SystemFileFromConfigDirs checks that it counts once the file exists.
  fs::path system_file() const { return sb.root() / "xdg" / "quorvel" / "config.toml"; }
  // Returns the outcome with its errors instead of failing, so a test can look at what a failed
  // layer left behind. With no argument the overlay gets no variables.
  LoadOutcome load(const Env& env = {}) { return load_collecting_errors_with(env); }
  qvtest::Sandbox sb;
};

// Goes up the order of precedence step by step: the default below the home, QUORVEL_CONFIG_PATH,
// then the --config option. Each step leaves the earlier settings in place, so the stronger one
// has to win against them.
TEST_F(Loading, UserFileLocations) {
  fs::path home = sb.home();
  EXPECT_EQ(user_config_path(), home / ".config" / "quorvel" / "config.toml");
  EXPECT_EQ(user_config_path_for_display(), "~/.config/quorvel/config.toml");
  EXPECT_EQ(approvals::approvals_path(), home / ".config" / "quorvel" / "approvals.toml");

  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  EXPECT_EQ(user_config_path(), home / ".config" / "quorvel" / "config.toml");
  // The approvals file follows the chosen configuration file into its directory: `/x/my.toml`
  // gives `/x/approvals.toml`.
  setenv("QUORVEL_CONFIG_PATH", "/x/my.toml", 1);
  EXPECT_EQ(user_config_path(), fs::path("/x/my.toml"));
  EXPECT_EQ(approvals::approvals_path(), fs::path("/x/approvals.toml"));
  EXPECT_EQ(user_config_path_for_display(), "/x/my.toml");
  CONFIG_PATH_OVERRIDE.set("~/alt.toml");  // --config wins over the variable
  EXPECT_EQ(user_config_path(), home / "alt.toml");
  EXPECT_EQ(approvals::approvals_path(), home / "approvals.toml");
}

// A relative --config path is joined onto the base directory, so `rel.toml` becomes
// `/repo/rel.toml`, while an absolute path from a variable stays as it is.
TEST_F(Loading, OverridePathsAgainstTheDirectoryOption) {
  qv::path::set_base_directory("/repo");
  CONFIG_PATH_OVERRIDE.set("rel.toml");
  EXPECT_EQ(user_config_path(), fs::path("/repo/rel.toml"));
  setenv("QUORVEL_SYSTEM_CONFIG_PATH", "/abs/system.toml", 1);
  EXPECT_EQ(system_config_path(), fs::path("/abs/system.toml"));
  // The approvals path is never joined onto -C; a leading ~ is the home directory.
  setenv("QUORVEL_APPROVALS_PATH", "~/a.toml", 1);
  EXPECT_EQ(approvals::approvals_path(), sb.home() / "a.toml");
  // The base directory is still `/repo` here, so a relative result proves that this path was not
  // joined onto it.
  setenv("QUORVEL_APPROVALS_PATH", "plain/a.toml", 1);
  EXPECT_EQ(approvals::approvals_path(), fs::path("plain/a.toml"));
}

TEST_F(Loading, InvalidUnicodeVariableCountsAsUnset) {
  // The byte 0xFF can't occur in UTF-8. The variable is then treated as missing and the default
  // path is used, instead of a path with a replaced character.
  setenv("QUORVEL_CONFIG_PATH", "/x/\xff.toml", 1);
  EXPECT_EQ(user_config_path(), sb.home() / ".config" / "quorvel" / "config.toml");
  // From here the home depends on the account that runs the test, so the check below asks only for
  // some text and not for a particular path.
  unsetenv("HOME");
  setenv("QUORVEL_CONFIG_PATH", "/x/\xff.toml", 1);
  // Without HOME the password database still names a home; the fallback display stays fixed.
  EXPECT_TRUE(user_config_path_for_display().size() > 0);
}

TEST_F(Loading, SystemFileFromConfigDirs) {
  // No path is reported while the file does not exist; the same call finds it after the write.
  EXPECT_EQ(system_config_path(), std::nullopt);
  qvtest::write_file(system_file(), "[list]\nfull = true\n");
  EXPECT_EQ(system_config_path(), system_file());
}

TEST_F(Loading, NothingConfiguredGivesDefaults) {
  auto out = load();
  EXPECT_TRUE(out.errors.empty());
  EXPECT_TRUE(out.config == UserConfig{});
}

// The layers go from weak to strong: system file, user file, environment, --config-set. Each
// checked key is set in a different combination of layers, so that each border between two
// neighbours decides at least one result.
TEST_F(Loading, LayerPrecedence) {
  qvtest::write_file(system_file(), "worktree-path = \"sys\"\n[list]\nfull = true\nbranches = true\nremotes = true\n");
  qvtest::write_file(user_file(), "worktree-path = \"user\"\n[list]\nbranches = false\nremotes = false\n");
  CONFIG_SET_OVERRIDES.set({"list.summary = true", "list.remotes = true"});
  // Both variables say false while the fragments say true for the same keys, which sets the last
  // two layers against each other.
  auto out = load({{"QUORVEL_LIST__REMOTES", "false"}, {"QUORVEL_LIST__SUMMARY", "false"}});
  // The streamed text is evaluated only when the assertion fails, so `front()` is not reached with
  // an empty list. The same pattern recurs in the tests below.
  ASSERT_TRUE(out.errors.empty()) << plain(render_config_load_warning(out.errors.front()));
  EXPECT_EQ(out.config.worktree_path, "user");   // user over system
  EXPECT_EQ(out.config.list.full, true);         // only the system file sets it
  EXPECT_EQ(out.config.list.branches, false);    // user over system
  EXPECT_EQ(out.config.list.summary, true);      // --config-set over the environment
  EXPECT_EQ(out.config.list.remotes, true);      // the later fragment, over env and files
}

// A file merges as its own read took it: a date-time standing for a record is a record with
// no key set, which leaves the layer below it as an empty table would; elements after a
// record's last field are gone; an unsigned number past the signed range is carried whole.
TEST_F(Loading, EachFileMergesAsItsReadTookIt) {
  qvtest::write_file(system_file(), "[remove]\ndelete-branch = false\n[projects.x.forge]\nplatform = \"github\"\n");
  // In the forge array the first two elements are platform and hostname; the third has no field
  // and must not upset the merge. The timeout is 2^64 - 1, which a signed merge value could not
  // hold.
  qvtest::write_file(user_file(),
                     "remove = 1979-05-27\n[list]\ntimeout-ms = 18446744073709551615\n"
                     "[projects.x]\nforge = [\"gitlab\", \"gl.example.com\", \"x\"]\nlist = 1979-05-27\n");
  auto out = load();
  ASSERT_TRUE(out.errors.empty()) << plain(render_config_load_warning(out.errors.front()));
  // Still the system file's value: the date that stands for `remove` in the user file sets no key
  // and so overrides nothing.
  EXPECT_EQ(out.config.remove.delete_branch, false);
  EXPECT_EQ(out.config.list.timeout_ms, 18446744073709551615ULL);
  const auto& x = out.config.projects.at("x");
  EXPECT_EQ(x.forge.platform, "gitlab");
  EXPECT_EQ(x.forge.hostname, "gl.example.com");
  EXPECT_TRUE(x.list == ListConfig{});
}

// A project entry normally beats a global key, but only within its own layer or over earlier ones.
// When a later layer sets the same key globally, the entry's older value is removed during the
// merge, so that the later layer decides.
TEST_F(Loading, LaterGlobalKeyBeatsEarlierProjectEntry) {
  qvtest::write_file(system_file(),
                     "[projects.x]\nworktree-path = \"A\"\naliases.go = \"a\"\n[projects.x.merge]\nsquash = false\n"
                     "[projects.x.list.custom-columns.c]\ntemplate = \"t\"\nwidth = 3\n");
  qvtest::write_file(user_file(), "worktree-path = \"B\"\naliases.go = \"b\"\n[list.custom-columns.c]\ntemplate = \"u\"\n");
  // The environment counts as a later global layer too: it removes the entry's `squash = false`
  // from the system file.
  auto out = load({{"QUORVEL_MERGE__SQUASH", "true"}});
  ASSERT_TRUE(out.errors.empty());
  const auto& x = out.config.projects.at("x");
  // Unset rather than "B": the merge removes the entry's value and does not copy the global one
  // into it.
  EXPECT_EQ(x.worktree_path, std::nullopt);
  EXPECT_EQ(x.merge.squash, std::nullopt);
  EXPECT_EQ(x.aliases.size(), 1u);  // accumulating keys stay
  EXPECT_TRUE(x.list.custom_columns.empty());  // a column goes as a whole
  // Resolving for project x falls through to the global value, now that the entry has none of its
  // own.
  EXPECT_EQ(out.config.resolved(ProjectIdentity{"x", {}}).merge.squash, true);
}

// Tables merge key by key and arrays are replaced whole. A key that exists keeps its place and a
// new one goes to the end: `b` stays before the added `a`, `x` survives, `y` becomes `[3]` instead
// of `[1, 2, 3]`, and `z` follows.
TEST(MergeLayers, OrderAndReplacement) {
  auto base = table("b = 1\n[t]\nx = 1\ny = [1, 2]\n");
  qv::config::user::merge_layers(base, table("a = 2\n[t]\ny = [3]\nz = 1\n"));
  EXPECT_EQ(qv::toml::to_toml(base), "b = 1\na = 2\n\n[t]\nx = 1\ny = [3]\nz = 1\n");
}

TEST(MergeLayers, AGlobalLayerKeepsTheAccumulatingKeysOfProjectEntries) {
  // Hooks, aliases and copy exclusions apply from both places; other keys the later global
  // layer sets leave the entry.
  struct Row {
    std::string entry, overlay;
    std::vector<std::string> path;
    // Whether the key is still in the project entry after the overlay has set the same key
    // globally.
    bool kept;
  };
  const Row rows[] = {
      {"[projects.x]\npost-start = \"p\"", "post-start = \"g\"", {"post-start"}, true},
      {"[projects.x.pre-merge]\ntest = \"p\"", "[pre-merge]\ntest = \"g\"", {"pre-merge", "test"}, true},
      {"[projects.x.aliases]\ngo = \"p\"", "[aliases]\ngo = \"g\"", {"aliases", "go"}, true},
      {"[projects.x.step.copy-ignored]\nexclude = [\"p\"]", "[step.copy-ignored]\nexclude = [\"g\"]",
       {"step", "copy-ignored", "exclude"}, true},
      {"[projects.x.merge]\nsquash = false", "[merge]\nsquash = true", {"merge", "squash"}, false},
      {"[projects.x]\nworktree-path = \"p\"", "worktree-path = \"g\"", {"worktree-path"}, false},
  };
  for (const auto& row : rows) {
    auto base = table(row.entry + "\n");
    qv::config::user::merge_layers(base, table(row.overlay + "\n"));
    // The row's path is relative to the entry, so the lookup starts at `projects.x`.
    std::vector<std::string> path{"projects", "x"};
    path.insert(path.end(), row.path.begin(), row.path.end());
    // Tests only for presence. The printed table shows what the merge made of the entry when a row
    // fails.
    EXPECT_EQ(base.get_path(path) != nullptr, row.kept) << row.entry << "\n" << qv::toml::to_toml(base);
  }
}

TEST(MergeLayers, StrippingThatBreaksTheConfigurationIsSkipped) {
  // Stripping `template` from the entry's column would leave a column without a template.
  auto base = table("[projects.x.list.custom-columns.c]\ntemplate = \"t\"\n");
  // The overlay touches the same column `c` globally, but with a width alone. The entry's template
  // must still be found afterwards.
  qv::config::user::merge_layers(base, table("[list.custom-columns.c]\nwidth = 3\n"));
  EXPECT_NE(base.get_path({"projects", "x", "list", "custom-columns", "c", "template"}), nullptr);
}

// After the prefix, a double underscore separates keys, a single one becomes a hyphen, and letters
// become small, beyond ASCII as well. `QUORVEL_LIST__TIMEOUT_MS` thus gives `list`, `timeout-ms`.
// A third underscore in a row adds neither a key nor a hyphen.
TEST(EnvOverlay, NamesToKeyPaths) {
  using qv::config::user::env_var_to_key_path;
  struct Row {
    std::string name;
    std::vector<std::string> path;
  };
  const Row rows[] = {
      {"QUORVEL_COMMIT__GENERATION__COMMAND", {"commit", "generation", "command"}},
      {"QUORVEL_LIST__TIMEOUT_MS", {"list", "timeout-ms"}},
      {"QUORVEL_COMMIT___STAGE", {"commit", "stage"}},
      {"QUORVEL_WORKTREE_PATH", {"worktree-path"}},
      {"QUORVEL_LIST__CUSTOM_COLUMNS__MY_COL__WIDTH", {"list", "custom-columns", "my-col", "width"}},
      {"QUORVEL_ÄB", {"äb"}},
      {"QUORVEL_", {}},
      {"QUORVEL____", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto o = env_var_to_key_path(row.name, "v");
    // An empty path in a row stands for a name that has no keys after its prefix; the function
    // must then return nothing, not an empty path.
    if (row.path.empty()) {
      EXPECT_FALSE(o);
    } else {
      ASSERT_TRUE(o);
      EXPECT_EQ(o->key_path, row.path);
    }
  }
}

// A variable's text becomes a boolean, integer or float when it reads as one in full, and
// otherwise stays a string. Blanks are not trimmed and digit underscores are not accepted, so `"
// 1"` and `1_000` are strings.
TEST(EnvOverlay, ValueTypes) {
  using qv::config::user::typed_env_value;
  struct Row {
    std::string raw;
    std::string toml;
  };
  const Row rows[] = {
      {"TRUE", "true"}, {"false", "false"}, {"+500", "500"}, {"-3", "-3"}, {"1.5", "1.5"}, {"1e3", "1000.0"},
      {"inf", "inf"}, {"NaN", "nan"}, {"yes", "\"yes\""}, {" 1", "\" 1\""}, {"", "\"\""}, {"1_000", "\"1_000\""},
      {".", "\".\""}, {"e5", "\"e5\""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.raw);
    // The inline form makes the type visible: strings have quotes and floats a decimal point, so
    // `1e3` as `1000.0` is a float, while `+500` as `500` is an integer.
    EXPECT_EQ(qv::toml::format_inline(typed_env_value(row.raw)), row.toml);
  }
}

// Variables are accepted or rejected in groups, so one bad value does not cost the others. A
// column's width alone fails for want of a template, but together with its template it passes,
// which means the two are judged together.
TEST_F(Loading, EnvironmentGroups) {
  qvtest::write_file(user_file(), "[list]\nfull = false\n");
  struct Row {
    Env env;
    std::vector<std::string> rejected;  // names of rejected variables, one group per entry
  };
  // `QUORVEL_LIST=x` conflicts with `QUORVEL_LIST__FULL`, yet only the former is rejected.
  // `QUORVEL_VERBOSE` names no known setting and causes no error.
  const Row rows[] = {
      {{{"QUORVEL_LIST__FULL", "yes"}}, {"QUORVEL_LIST__FULL"}},
      {{{"QUORVEL_WORKTREE_PATH", ""}}, {"QUORVEL_WORKTREE_PATH"}},
      {{{"QUORVEL_LIST", "x"}, {"QUORVEL_LIST__FULL", "true"}}, {"QUORVEL_LIST"}},
      {{{"QUORVEL_LIST__CUSTOM_COLUMNS__C__WIDTH", "3"}}, {"QUORVEL_LIST__CUSTOM_COLUMNS__C__WIDTH"}},
      {{{"QUORVEL_LIST__CUSTOM_COLUMNS__C__TEMPLATE", "t"}, {"QUORVEL_LIST__CUSTOM_COLUMNS__C__WIDTH", "3"}}, {}},
      {{{"QUORVEL_VERBOSE", "2"}, {"QUORVEL_WORKTREE_PATH", "123"}}, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.env.front().first);
    auto out = load(row.env);
    std::vector<std::string> rejected;
    for (const auto& e : out.errors) {
      auto* env = std::get_if<ConfigLoadError::Env>(&e.v);
      // Each error here must come from the environment layer. The user file is valid, so another
      // kind would mean that the blame went to the wrong layer.
      ASSERT_TRUE(env);
      for (const auto& [name, value] : env->vars) rejected.push_back(name);
    }
    EXPECT_EQ(rejected, row.rejected);
  }
  // `123` is typed as an integer first, which a path template does not accept; the overlay then
  // settles on its text.
  auto settled = load({{"QUORVEL_WORKTREE_PATH", "123"}, {"QUORVEL_LIST__FULL", "true"}});
  EXPECT_EQ(settled.config.worktree_path, "123");  // an integer is no template: the text
  EXPECT_EQ(settled.config.list.full, true);
  auto column = load({{"QUORVEL_LIST__CUSTOM_COLUMNS__C__TEMPLATE", "t"}, {"QUORVEL_LIST__CUSTOM_COLUMNS__C__WIDTH", "3"}});
  // The header is `c`, since the `C` in the variable's name was made small on its way to a key.
  EXPECT_EQ(column.config.list.custom_columns.at("c").width, 3u);
  auto empty = load({{"QUORVEL_WORKTREE_PATH", ""}});
  EXPECT_EQ(empty.errors.front().message(), "worktree-path cannot be empty");
}

// Path variables and those starting with `QUORVEL_TEST_` share the prefix of settings but are no
// settings. Were they let through, they would turn up as unknown keys.
TEST_F(Loading, ExcludedVariablesNeverActAsKeys) {
  // Reads the process environment, whose order is not fixed, so the names are sorted before the
  // comparison.
  auto selected = [] {
    std::vector<std::string> names;
    for (const auto& [n, v] : qv::config::user::selected_env_vars()) names.push_back(n);
    std::sort(names.begin(), names.end());
    return names;
  };
  setenv("QUORVEL_CONFIG_PATH", "/nowhere/c.toml", 1);
  setenv("QUORVEL_SYSTEM_CONFIG_PATH", "/nowhere/s.toml", 1);
  setenv("QUORVEL_APPROVALS_PATH", "/nowhere/a.toml", 1);
  setenv("QUORVEL_TEST_ANYTHING", "x", 1);
  setenv("QUORVEL_LIST__FULL", "true", 1);
  // The name is fine but the value is not UTF-8, which is enough to leave the variable out.
  setenv("QUORVEL_BAD", "\xff", 1);
  EXPECT_EQ(selected(), std::vector<std::string>{"QUORVEL_LIST__FULL"});
}

// A path of blanks alone counts as empty. The environment layer in this load is valid, and the
// error must be a single validation error instead of a rejected variable.
TEST_F(Loading, BlankPathFromFilesIsReportedByTheFinalCheck) {
  qvtest::write_file(user_file(), "worktree-path = \"  \"\n[list]\nfull = false\n");
  auto out = load({{"QUORVEL_LIST__FULL", "true"}});
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].message(), "worktree-path cannot be empty");
  EXPECT_TRUE(std::holds_alternative<ConfigLoadError::Validation>(out.errors[0].v));
  // Even the valid `list.full` is gone: a fault found by the final check gives back the defaults,
  // not a partly usable configuration.
  EXPECT_TRUE(out.config == UserConfig{});  // nothing survives
}

// An entry's blank path is reported with its full key. With both blank there is one error, for the
// global key, as the check ends at its first finding.
TEST_F(Loading, BlankProjectPathAndBothProblems) {
  qvtest::write_file(user_file(), "[projects.x]\nworktree-path = \"\"\n");
  EXPECT_EQ(load().errors.at(0).message(), "projects.x.worktree-path cannot be empty");
  qvtest::write_file(user_file(), "worktree-path = \"\"\n[projects.x]\nworktree-path = \"\"\n");
  auto both = load();
  ASSERT_EQ(both.errors.size(), 1u);
  EXPECT_EQ(both.errors.at(0).message(), "worktree-path cannot be empty");
}

// A later load with the same inputs gives what the first gave; a changed file, other
// variables or other fragments are read again.
TEST_F(Loading, RepeatedLoadsFollowTheirInputs) {
  qvtest::write_file(user_file(), "worktree-path = \"a\"\n[projects.p]\nworktree-path = \"p\"\n");
  auto first = load();
  auto again = load();
  // Compares whole configurations, so a result taken from a cache must equal one that was read.
  EXPECT_TRUE(first.config == again.config);
  EXPECT_EQ(again.config.projects.at("p").worktree_path, "p");
  // The variable applies to this load alone; the next one, without it, must find the value unset
  // again.
  EXPECT_EQ(load({{"QUORVEL_LIST__FULL", "true"}}).config.list.full, true);
  EXPECT_EQ(load().config.list.full, std::nullopt);
  qvtest::write_file(user_file(), "worktree-path = \"b\"\n[list\n");
  auto broken = load();
  ASSERT_EQ(broken.errors.size(), 1u);
  // Neither the earlier "a" nor the "b" before the broken header may show through: a file that
  // fails to parse contributes nothing.
  EXPECT_EQ(broken.config.worktree_path, std::nullopt);
  qvtest::write_file(user_file(), "worktree-path = \"b\"\n");
  EXPECT_EQ(load().config.worktree_path, "b");
  // The entry `p` existed in the first version of the file and must not linger from that load.
  EXPECT_TRUE(load().config.projects.empty());
  // The file stays as it is, so only the changed fragments can bring the new value.
  CONFIG_SET_OVERRIDES.set({"worktree-path = \"c\""});
  EXPECT_EQ(load().config.worktree_path, "c");
}

// Fragments apply in the order given, so the second value for the same key replaces the first.
TEST_F(Loading, ConfigSetLayer) {
  CONFIG_SET_OVERRIDES.set({"list.full = true", "list.full = false"});
  EXPECT_EQ(load().config.list.full, false);
}

TEST_F(Loading, ConfigSetRejectedAsAWhole) {
  qvtest::write_file(user_file(), "worktree-path = \"keep\"\n");
  // The first fragment is valid by itself and the second is an unclosed array. The layer stands or
  // falls as one, so `list.full` must stay unset.
  CONFIG_SET_OVERRIDES.set({"list.full = true", "list.full = ["});
  auto out = load();
  ASSERT_EQ(out.errors.size(), 1u);
  auto* cli = std::get_if<ConfigLoadError::CliOverride>(&out.errors[0].v);
  ASSERT_TRUE(cli);
  // The error carries the fragments as they were given, the valid one too, since all of them are
  // ignored and the warning lists them.
  EXPECT_EQ(cli->overrides, (std::vector<std::string>{"list.full = true", "list.full = ["}));
  EXPECT_EQ(out.config.list.full, std::nullopt);
  std::string shown = plain(render_config_load_warning(out.errors[0]));
  EXPECT_TRUE(shown.starts_with("▲ Ignoring --config-set overrides: list.full = true, list.full = [\n")) << shown;
  EXPECT_NE(shown.find("TOML parse error at line 1"), std::string::npos) << shown;
  EXPECT_FALSE(UserConfig::load());  // the strict load fails on it
}

// A blank path from --config-set costs only that layer and the file's value remains. The same
// fault in a file, as in BlankPathFromFilesIsReportedByTheFinalCheck, costs the whole
// configuration.
TEST_F(Loading, ConfigSetBlankPath) {
  qvtest::write_file(user_file(), "worktree-path = \"keep\"\n");
  CONFIG_SET_OVERRIDES.set({"worktree-path = \"\""});
  auto out = load();
  ASSERT_EQ(out.errors.size(), 1u);
  EXPECT_EQ(out.errors[0].message(), "worktree-path cannot be empty");
  EXPECT_EQ(out.config.worktree_path, "keep");
}

// Covers three ways for a file to fail: broken TOML, a value of the wrong type, and bytes that are
// no text. Each fails its own file only.
TEST_F(Loading, FailedFiles) {
  qvtest::write_file(system_file(), "[list]\nfull = true\n");
  qvtest::write_file(user_file(), "[list\n");
  auto out = load();
  ASSERT_EQ(out.errors.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<ConfigLoadError::File>(out.errors[0].v));
  EXPECT_EQ(out.errors[0].message(), "User config @ ~/.config/quorvel/config.toml failed to parse");
  EXPECT_EQ(out.config.list.full, true);  // the system file still applies
  // The strict load turns the first problem into its result, where the collecting load went on
  // with the system file.
  auto strict = UserConfig::load();
  ASSERT_FALSE(strict);
  // The context goes in front of the message, joined by a colon.
  EXPECT_EQ(std::move(strict).context("Failed to load config").error().full_message(),
            "Failed to load config: User config @ ~/.config/quorvel/config.toml failed to parse");

  qvtest::write_file(user_file(), "list = \"full\"\n");  // valid TOML, wrong type
  EXPECT_TRUE(std::holds_alternative<ConfigLoadError::File>(load().errors.at(0).v));

  // A byte that is not UTF-8 fails before parsing, hence "Failed to read" in place of "failed to
  // parse".
  qvtest::write_file(user_file(), "worktree-path = \"\xff\"\n");
  auto bad = load();
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_TRUE(bad.errors[0].message().starts_with("Failed to read user config @ ~/.config/quorvel/config.toml: "))
      << bad.errors[0].message();
}

// The outcome keeps, for later reports, the record, text and deprecations of each file that could
// be read. A file that failed is absent, while the system file stays available beside it.
TEST_F(Loading, KeepsEachFileThatReadsForItsReport) {
  struct Case {
    const char* name;
    std::string text;
    // Whether the user file is expected in the outcome; the checks on its contents are left out
    // when it is not.
    bool kept;
    bool as_written = false;              // the record is what the text as written reads as
    std::set<std::string> unknown = {};  // top-level keys as read that the record does not take
  };
  const std::vector<Case> cases = {
      {"plain", "bogus = 1\n[list]\nfull = true\n", true, true, {"bogus"}},
      {"older approvals", "[projects.p]\napproved-commands = [\"x\"]\npost-create = \"y\"\n", true, true},
      {"deprecated section", "[commit-generation]\ncommand = \"llm\"\n", true, false},
      // The text as written is read by the text's rules: a date-time stands for a section.
      {"deprecated section beside a date-time", "remove = 1979-05-27\n[commit-generation]\ncommand = \"llm\"\n", true,
       false},
      {"no TOML", "[list\n", false},
      {"wrong type", "list = \"full\"\n", false},
  };
  qvtest::write_file(system_file(), "[list]\nfull = true\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qvtest::write_file(user_file(), c.text);
    auto out = load_shared_with({});
    // The most recent outcome is the very one just returned, not a second load.
    EXPECT_EQ(latest_load(), out);
    ASSERT_TRUE(out->system_file);
    EXPECT_EQ(out->system_file->record.list.full, true);
    ASSERT_EQ(static_cast<bool>(out->user_file), c.kept);
    if (!c.kept) continue;
    const LoadedFile& file = *out->user_file;
    EXPECT_EQ(file.path, user_file());
    EXPECT_EQ(*file.text, c.text);
    EXPECT_EQ(tree_as_written(file), c.as_written);
    // Of the kept cases only `plain` has nothing deprecated. The std::string makes this a
    // comparison of characters; two `const char*` would be compared as pointers.
    EXPECT_EQ(static_cast<bool>(file.deprecations), c.name != std::string("plain"));
    auto keys = as_read_keys(file);
    ASSERT_TRUE(keys);
    // Compared only where the record matches the text as written. The other kept cases name no
    // expected keys.
    if (c.as_written) EXPECT_EQ(keys->unknown, c.unknown);
  }
}

// Uses the process environment because `UserConfig::load` takes no list of variables. The same bad
// value is dropped without failure by the strict load and reported by the collecting one.
TEST_F(Loading, EnvErrorsNeverFailTheStrictLoad) {
  setenv("QUORVEL_LIST__FULL", "yes", 1);
  EXPECT_TRUE(UserConfig::load());
  auto out = UserConfig::load_collecting_errors();
  ASSERT_EQ(out.errors.size(), 1u);
}

TEST(LoadWarnings, Texts) {
  ConfigLoadError env{ConfigLoadError::Env{"  invalid type  \n", {{"QUORVEL_LIST__FULL", "a\x1b[31mb"}}}};
  EXPECT_EQ(plain(render_config_load_warning(env)),
            "▲ Ignoring env var overrides: QUORVEL_LIST__FULL=a\\u{1b}[31mb\n  invalid type");
  ConfigLoadError validation{ConfigLoadError::Validation{"worktree-path cannot be empty"}};
  EXPECT_EQ(plain(render_config_load_warning(validation)), "▲ Config validation warning: worktree-path cannot be empty");
}

// A file named by --config that does not exist is a warning and no error, so the load goes on.
TEST_F(Loading, MissingConfigFileWarnedOncePerProcess) {
  CONFIG_PATH_OVERRIDE.set(sb.root() / "missing.toml");
  ::testing::internal::CaptureStderr();
  auto first = load();
  // Loads again within the same capture, so a repeated warning would double the expected line.
  auto second = load();
  std::string err = plain(::testing::internal::GetCapturedStderr());
  EXPECT_TRUE(first.errors.empty());
  EXPECT_TRUE(second.errors.empty());
  // The path is formatted by the function meant for terminal output, as the sandbox's location is
  // not known in advance.
  std::string line = "▲ Config file not found: " + qv::path::format_path_for_terminal(sb.root() / "missing.toml") + "\n";
  EXPECT_EQ(err, line);
}

// One read of each file serves the deprecation pass, the key warnings and the record: what
// each prints, and a fault's location, are those of the file as written (a byte-order mark
// included), once per file.
TEST_F(Loading, OneReadServesEveryPass) {
  // The three bytes of the UTF-8 byte-order mark, which some editors put at the start of a file.
  const std::string bom = "\xEF\xBB\xBF";
  // Printed once after a file's deprecation notices, however many there are: the case with two
  // notices has a single hint.
  const std::string hint = "↳ To see details, run qv config show; to apply updates, run qv config update\n";
  struct Case {
    const char* name;
    std::string text;
    std::string err;
    std::optional<std::string> pager;  // the migrated setting, read
  } cases[] = {
      {"clean", "[list]\nfull = true\n", "", std::nullopt},
      {"a deprecated section and an unknown key, after a byte-order mark",
       bom + "zzz = 1\n[select]\npager = \"less\"\n",
       "▲ User config: [select] is deprecated in favor of [switch.picker]\n" + hint +
           "▲ User config has unknown field zzz (will be ignored)\n",
       "less"},
      {"an unknown key only the migrated text has",
       "[select]\npager = \"less\"\nwidth = 3\n",
       "▲ User config: [select] is deprecated in favor of [switch.picker]\n"
       "▲ User config: [select] width is no longer supported and will be removed\n" + hint,
       "less"},
      {"a hook renamed without a notice, beside an entry's unknown key",
       "post-create = \"make\"\n[projects.\"a\"]\nzzz = 1\n",
       "▲ User config has unknown field projects.a.zzz (will be ignored)\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // Warnings are given once per process, so without the reset a later case would print less than
    // it would alone.
    qv::utils::reset_for_tests();
    qvtest::write_file(user_file(), c.text);
    ::testing::internal::CaptureStderr();
    auto out = load();
    // The second load is inside the capture on purpose: each warning may appear only once for
    // both.
    auto again = load();
    std::string err = plain(::testing::internal::GetCapturedStderr());
    ASSERT_TRUE(out.errors.empty()) << c.name << ": " << plain(render_config_load_warning(out.errors.front()));
    EXPECT_EQ(err, c.err) << c.name;
    // The pager was written under `[select]` and is read under `switch.picker`, which shows that
    // the migration reached the record.
    EXPECT_EQ(out.config.switch_.picker ? out.config.switch_.picker->pager : std::optional<std::string>(), c.pager) << c.name;
    EXPECT_TRUE(out.config == again.config) << c.name;
  }

  // A fault in the record: located in the text as written, the mark not counted.
  for (std::string mark : {std::string(), bom}) {
    // `full` is on the third line with or without the mark, so both rounds must name the same
    // place.
    std::string text = mark + "[list]\nbranches = true\nfull = \"yes\"\n";
    qvtest::write_file(user_file(), text);
    auto out = load();
    ASSERT_EQ(out.errors.size(), 1u);
    const auto* file = std::get_if<ConfigLoadError::File>(&out.errors[0].v);
    ASSERT_NE(file, nullptr);
    auto read = UserConfig::from_text(text);
    ASSERT_FALSE(read);
    // Builds the expected warning from a separate read of the same text, which ties the load's
    // location to that of a plain read.
    ConfigParseError expected{ConfigKind::User, user_file(), std::move(read).error()};
    EXPECT_EQ(file->parse.render_warning(), expected.render_warning());
    EXPECT_NE(plain(file->parse.render_warning()).find("3"), std::string::npos) << plain(file->parse.render_warning());
  }
}

// A file of thousands of `[projects]` entries and aliases loads as the same entries would
// one by one: each entry's settings (an old hook name renamed), its resolved settings and the
// aliases, with one warning for the one unknown key among them.
TEST_F(Loading, LargeFileReadsAsItsEntriesDo) {
  constexpr int kEntries = 5000, kAliases = 5000;
  // Owners repeat after 97 while the repository number keeps each key distinct. Entry 1234 gets
  // owner70, since 1234 = 12 * 97 + 70; the expected warning contains that key.
  auto key = [](int i) { return "github.com/owner" + std::to_string(i % 97) + "/repo" + std::to_string(i); };
  auto entry = [&](int i) {
    std::string out = "\n[projects.\"" + key(i) + "\"]\nworktree-path = \"../w" + std::to_string(i) + "/{{ branch }}\"\n";
    // Every third entry uses the old hook name, so the rename has to work across the whole file.
    if (i % 3 == 0) out += "post-create = \"echo " + std::to_string(i) + "\"\n";
    if (i == 1234) out += "zzz = 1\n";
    // Odd entries set true and even ones false, so a value taken from a neighbouring entry would
    // be noticed.
    out += "[projects.\"" + key(i) + "\".list]\nfull = " + (i % 2 ? "true" : "false") + "\n";
    return out;
  };
  const std::string head = "worktree-path = \"../{{ repo }}.{{ branch | sanitize }}\"\n[list]\nbranches = true\n";
  std::string aliases = "\n[aliases]\n";
  for (int i = 0; i < kAliases; ++i) aliases += "a" + std::to_string(i) + " = \"echo " + std::to_string(i) + "\"\n";
  std::string text = head + aliases;
  for (int i = 0; i < kEntries; ++i) text += entry(i);

  qvtest::write_file(user_file(), text);
  ::testing::internal::CaptureStderr();
  auto large = load();
  std::string err = plain(::testing::internal::GetCapturedStderr());
  ASSERT_TRUE(large.errors.empty()) << plain(render_config_load_warning(large.errors.front()));
  EXPECT_EQ(err, "▲ User config has unknown field projects.github.com/owner70/repo1234.zzz (will be ignored)\n");
  EXPECT_EQ(large.config.projects.size(), size_t{kEntries});
  EXPECT_EQ(large.config.aliases.size(), size_t{kAliases});
  EXPECT_TRUE(large.config.aliases.contains("a4321"));

  // Samples the first and last entries, the one with the unknown key and two more. Of these only 0
  // is a multiple of three, so it is the one that must have the renamed hook.
  for (int i : {0, 1, 1234, 2999, kEntries - 1}) {
    // Writes the same head and a single entry, without the aliases, to get the settings that entry
    // has by itself.
    qvtest::write_file(user_file(), head + entry(i));
    auto alone = load();
    ASSERT_TRUE(alone.errors.empty()) << i;
    const auto& from_large = large.config.projects.at(key(i));
    EXPECT_TRUE(from_large == alone.config.projects.at(key(i))) << i;
    EXPECT_EQ(from_large.hooks.get(HookType::PostStart).has_value(), i % 3 == 0) << i;
    ProjectIdentity identity{key(i), {}};
    EXPECT_TRUE(large.config.resolved(identity) == alone.config.resolved(identity)) << i;
    // `full` comes from the entry, while `branches` below is set only in the head and must reach
    // each project.
    EXPECT_EQ(large.config.resolved(identity).list.full, i % 2 == 1) << i;
    EXPECT_EQ(large.config.resolved(identity).list.branches, true) << i;
  }
}

// One entry among hundreds of others that no repository matches reports what it reports
// alone: its fault (located in the large text as a read of that text locates it), its notices
// and warnings, and its settings.
TEST_F(Loading, OneEntryAmongManyReportsAsItWouldAlone) {
  // Each filler entry has an old hook name, so the large text always needs migration, even where
  // the case's own entry does not. The rename prints nothing, which keeps the two error outputs
  // comparable.
  auto filler = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i)
      out += "\n[projects.\"github.com/o/r" + std::to_string(i) + "\"]\nworktree-path = \"../w\"\npost-create = \"x\"\n" +
             "[projects.\"github.com/o/r" + std::to_string(i) + "\".list]\nfull = false\n";
    return out;
  };
  const std::string head = "worktree-path = \"../{{ repo }}\"\n";
  struct Case {
    const char* name;
    std::string entry;
    // Whether the file must fail to load. A failing case compares the rendered fault, the others
    // the settings read.
    bool fails;
  } cases[] = {
      {"a syntax fault", "[projects.\"k\".list]\nfull = tru\n", true},
      {"an entry named twice", "[projects.\"k\"]\nworktree-path = \"a\"\n[projects.\"k\"]\n", true},
      {"a key given twice", "[projects.\"k\"]\nworktree-path = \"a\"\nworktree-path = \"b\"\n", true},
      {"a type fault", "[projects.\"k\".list]\nfull = \"yes\"\n", true},
      {"both names of a hook", "[projects.\"k\"]\npost-create = \"x\"\npost-start = \"y\"\n", true},
      {"an old hook name beside a fault in an inline entry",
       "[projects]\n\"k\" = { post-create = \"x\", worktree-path = 5 }\n", true},
      {"a colon in a command's name", "[projects.\"k\"]\npost-start = { \"a:b\" = \"x\" }\n", true},
      {"a pipeline step of another kind", "[projects.\"k\"]\npre-merge = [\"a\", 1]\n", true},
      {"an alias body of another kind", "[projects.\"k\".aliases]\nx = 1\n", true},
      {"an unknown word", "[projects.\"k\".commit]\nstage = \"most\"\n", true},
      {"a list element of another kind", "[projects.\"k\".list]\ncolumns = [\"a\", 1]\n", true},
      {"a number out of its width", "[projects.\"k\".list.custom-columns.h]\ntemplate = \"t\"\npriority = 300\n", true},
      {"a required key left out", "[projects.\"k\".list.custom-columns.h]\nwidth = 3\n", true},
      {"a number no width holds under an unknown key", "[projects.\"k\"]\nzzz = 99999999999999999999\n", true},
      {"a list in its positional form, short", "[projects.\"k\"]\nlist = [true, false]\n", true},
      {"commands in every form",
       "[projects.\"k\"]\npre-merge = [\"a\", { b = \"c\", d = \"e\" }]\npost-start = { s = \"t\" }\n"
       "[projects.\"k\".aliases]\nx = \"y\"\n",
       false},
      {"deprecated keys", "[projects.\"k\".merge]\nno-ff = true\n[projects.\"k\".list]\ntask-timeout-ms = 5\n", false},
      {"an old hook name beside an unknown key", "[projects.\"k\"]\npost-create = \"x\"\nzzz = 1\n", false},
      {"an old hook name in an inline entry", "[projects]\n\"k\" = { pre-create = \"x\", list = { full = true } }\n",
       false},
  };
  for (const auto& c : cases) {
    // Resets before each load, so that both runs of a case may print their warnings. The captured
    // text goes out through `err`, as the outcome is the return value.
    auto run = [&](const std::string& text, std::string& err) {
      qv::utils::reset_for_tests();
      qvtest::write_file(user_file(), text);
      ::testing::internal::CaptureStderr();
      auto out = load();
      err = plain(::testing::internal::GetCapturedStderr());
      return out;
    };
    // Puts the entry between fifty others before and fifty after, so its position differs from
    // that in the short text and a location counted from the entry itself would be wrong.
    const std::string large_text = head + filler(0, 50) + c.entry + filler(50, 100);
    std::string large_err, alone_err;
    auto large = run(large_text, large_err);
    auto alone = run(head + c.entry, alone_err);
    EXPECT_EQ(large_err, alone_err) << c.name;
    ASSERT_EQ(large.errors.size(), c.fails ? 1u : 0u) << c.name;
    ASSERT_EQ(alone.errors.size(), c.fails ? 1u : 0u) << c.name;
    if (c.fails) {
      // The fault as a read of the migrated text gives it.
      auto read = UserConfig::from_text(qv::config::deprecation::migrate_content(large_text));
      ASSERT_FALSE(read) << c.name;
      ConfigParseError expected{ConfigKind::User, user_file(), std::move(read).error()};
      EXPECT_EQ(render_config_load_warning(large.errors[0]),
                render_config_load_warning(ConfigLoadError{ConfigLoadError::File{std::move(expected)}}))
          << c.name;
      // A file that failed leaves no entries to compare.
      continue;
    }
    EXPECT_TRUE(large.config.projects.at("k") == alone.config.projects.at("k")) << c.name;
    // Entry 70 comes from the second half of the filler, after the case's entry, and its
    // `post-create` must still be read as the post-start hook.
    EXPECT_EQ(large.config.projects.at("github.com/o/r70").hooks.get(HookType::PostStart).has_value(), true) << c.name;
  }
}

// What the load reads of the entries it keeps unread: the blank `worktree-path` of an entry no
// repository matches, and whether some entry decides `record-repositories`.
TEST_F(Loading, UnreadEntriesAnswerTheLoadsOwnChecks) {
  std::string filler;
  for (int i = 0; i < 50; ++i) filler += "[projects.\"r" + std::to_string(i) + "\"]\nworktree-path = \"w\"\n";
  struct Case {
    const char* name;
    std::string entries;
    std::string error;  // the one validation error, or none
    // True as soon as an entry gives the key, whichever value it gives: `false` is a decision too.
    // In the positional list it is the ninth element.
    bool record_repositories;
  } cases[] = {
      {"nothing to report", "[projects.\"k\"]\nworktree-path = \" w \"\n", "", false},
      {"a blank path", "[projects.\"k\"]\nworktree-path = \" \\t\"\n", "projects.k.worktree-path cannot be empty", false},
      {"the first blank path in key order", "[projects.\"z\"]\nworktree-path = \"\"\n[projects.\"a\"]\nworktree-path = \"\"\n",
       "projects.a.worktree-path cannot be empty", false},
      {"a list that records", "[projects.\"k\".list]\nrecord-repositories = true\n", "", true},
      {"a list that does not", "[projects.\"k\".list]\nrecord-repositories = false\n", "", true},
      {"a list without the key", "[projects.\"k\".list]\nfull = true\n", "", false},
      {"a positional list", "[projects.\"k\"]\nlist = [true, true, true, true, 2, 5, [], {}, false]\n", "", true},
  };
  for (const auto& c : cases) {
    qv::utils::reset_for_tests();
    qvtest::write_file(user_file(), filler + c.entries);
    auto out = load();
    if (c.error.empty()) {
      ASSERT_TRUE(out.errors.empty()) << c.name << ": " << plain(render_config_load_warning(out.errors.front()));
    } else {
      ASSERT_EQ(out.errors.size(), 1u) << c.name;
      EXPECT_EQ(out.errors[0].message(), c.error) << c.name;
      EXPECT_TRUE(std::holds_alternative<ConfigLoadError::Validation>(out.errors[0].v)) << c.name;
      // The configuration was reset by the validation error, so there is no entry `k` left to ask.
      continue;
    }
    EXPECT_EQ(out.config.entries_set_record_repositories(), c.record_repositories) << c.name;
    // A read entry answers as its table did.
    EXPECT_EQ(out.config.projects.at("k").list.record_repositories.has_value(), c.record_repositories) << c.name;
    // Asks once more after `at` has read the entry, because the answer must not depend on whether
    // that has happened.
    EXPECT_EQ(out.config.entries_set_record_repositories(), c.record_repositories) << c.name;
  }
}

// The entries of a load outlive the load's cache, and a copy that is changed changes alone.
TEST_F(Loading, EntriesOutliveTheLoadAndCopiesChangeApart) {
  // Both entries come from the file; the test then changes only the copy and looks at both sides.
  qvtest::write_file(user_file(), "[projects.\"a\"]\nworktree-path = \"pa\"\n[projects.\"b\"]\nworktree-path = \"pb\"\n");
  auto loaded = UserConfig::load();
  ASSERT_TRUE(loaded);
  UserConfig config = std::move(loaded).value();
  qv::utils::reset_for_tests();  // the cached outcome is let go
  UserConfig copy = config;
  // Changes one entry and adds another, as these are two separate ways for a copy to write through
  // to its source.
  copy.projects["a"].worktree_path = "changed";
  copy.projects["c"].worktree_path = "new";
  EXPECT_EQ(config.projects.at("a").worktree_path, "pa");
  EXPECT_EQ(config.projects.find("c"), nullptr);
  EXPECT_EQ(config.projects.size(), 2u);
  EXPECT_EQ(copy.projects.at("a").worktree_path, "changed");
  // The untouched entry must be readable from the copy as well, after the cache is gone.
  EXPECT_EQ(copy.projects.at("b").worktree_path, "pb");
  EXPECT_FALSE(copy == config);
  // Makes `a` equal again, so the remaining difference is the entry `c`, which only the copy has.
  copy.projects["a"].worktree_path = "pa";
  copy.projects.emplace("c");
  EXPECT_FALSE(copy == config);
}

// An entry's hook under its old name takes the place of the same hook under its new name in
// the layer below, as the renamed key does.
TEST_F(Loading, OldHookNameOfAnEntryOverTheSystemFile) {
  qvtest::write_file(system_file(), "[projects.\"k\"]\npost-start = \"system\"\n");
  // `post-create` is the old name of post-start and `pre-create` that of pre-start. Merged under
  // the old name, the user's hook would stand beside the system's instead of replacing it.
  qvtest::write_file(user_file(), "[projects.\"k\"]\npost-create = \"user\"\n[projects.\"j\"]\npre-create = \"j\"\n");
  auto out = load();
  ASSERT_TRUE(out.errors.empty()) << plain(render_config_load_warning(out.errors.front()));
  EXPECT_TRUE(out.config.projects.at("k").hooks.get(HookType::PostStart).has_value());
  // Writes the record back as TOML and searches it for the two commands, which tells a replaced
  // hook from a joined one; the presence check above would accept both.
  std::string back = qv::toml::to_toml(record_toml(out.config));
  EXPECT_EQ(back.find("system"), std::string::npos) << back;
  EXPECT_NE(back.find("user"), std::string::npos) << back;
  EXPECT_TRUE(out.config.projects.at("j").hooks.get(HookType::PreStart).has_value());
}

}  // namespace
