// The alias table from its two sources, shadowing, suggestions for unknown words and the
// help section.

#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli/parser/style.hpp"
#include "commands/alias/aliases.hpp"
#include "commands/alias/suggest.hpp"
#include "styling/ansi.hpp"

namespace {

using namespace qv::commands::alias;
using qv::config::CommandConfig;
using qv::config::CommandEntry;
using qv::config::CommandStep;
using qv::errors::HookSource;

// Wraps a text as the smallest command configuration: one step with one unnamed entry. Equal texts
// give equal configurations, which the comparisons below rely on.
CommandConfig body(const std::string& text) { return CommandConfig{{CommandStep::single(CommandEntry{std::nullopt, text})}}; }

TEST(AliasTable, BothSourcesMeetInOneEntry) {
  qv::config::UserConfig user;
  user.aliases["deploy"] = body("user deploy");
  user.aliases["lint"] = body("user lint");
  qv::config::ProjectConfig project;
  project.aliases["deploy"] = body("project deploy");
  project.aliases["build"] = body("project build");
  auto table = load_aliases(nullptr, user, &project);
  // The size is checked before the lookups, because the brackets add an entry for a missing name
  // and would hide a wrong count. Four definitions give three entries, since deploy comes from
  // both sources.
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table.begin()->first, "build");
  EXPECT_FALSE(table["build"].user);
  EXPECT_EQ(table["deploy"].user, body("user deploy"));
  EXPECT_EQ(table["deploy"].project, body("project deploy"));
  // Addresses are compared to show that first_source refers to the stored configuration itself,
  // and that the user's one is preferred when both exist.
  EXPECT_EQ(&table["deploy"].first_source(), &*table["deploy"].user);
  EXPECT_EQ(&table["build"].first_source(), &*table["build"].project);
  EXPECT_FALSE(table["lint"].project);
}

TEST(AliasTable, ShadowingIsExactPerLevel) {
  EXPECT_TRUE(builtin_command_names().count("list"));
  EXPECT_TRUE(builtin_command_names().count("step"));
  // "help" is not counted as a built-in name, and neither is a step name such as "commit" at the
  // top level.
  EXPECT_FALSE(builtin_command_names().count("help"));
  EXPECT_FALSE(builtin_command_names().count("commit"));
  for (const char* s : {"commit", "squash", "rebase", "push", "diff", "copy-ignored", "eval", "for-each", "promote",
                        "prune", "relocate", "tether"})
    EXPECT_TRUE(is_step_subcommand(s)) << s;
  EXPECT_FALSE(is_step_subcommand("list"));
  EXPECT_FALSE(is_step_subcommand("Commit"));

  AliasTable table;
  table["commit"].user = body("x");
  table["deploy"].user = body("y");
  table["list"].user = body("z");
  // Only "commit" drops out, because a step of that name exists. "list" is a top-level command but
  // no step, so as a step alias it remains reachable.
  EXPECT_EQ(step_alias_names(table), (std::vector<std::string>{"deploy", "list"}));
}

TEST(AliasSuggestions, BestFirstSubcommandsBeforeAliases) {
  qv::cli::Command root = qv::cli::root_command();
  EXPECT_EQ(qv::commands::suggest_subcommands("swtich", root, {}), (std::vector<std::string>{"switch"}));
  // Aliases take part only when the caller passes their names; the command tree does not supply
  // them.
  EXPECT_EQ(qv::commands::suggest_subcommands("deplyo", root, {"deploy"}), (std::vector<std::string>{"deploy"}));
  // An alias named like a command is suggested once, in the command's place.
  EXPECT_EQ(qv::commands::suggest_subcommands("lst", root, {"list"}), (std::vector<std::string>{"list", "step"}));
  // Hidden commands and "help" are never candidates; nothing close gives nothing.
  EXPECT_TRUE(qv::commands::suggest_subcommands("_delete-branch-if-saf", root, {}).empty());
  EXPECT_TRUE(qv::commands::suggest_subcommands("hepl", root, {}).empty());
  EXPECT_TRUE(qv::commands::suggest_subcommands("zzzz", root, {"deploy"}).empty());
  // The typed word itself is left out.
  EXPECT_TRUE(qv::commands::suggest_subcommands("deploy", qv::cli::Command("x"), {"deploy"}).empty());
  // Equal scores keep candidate order.
  EXPECT_EQ(qv::commands::suggest_subcommands("ab", qv::cli::Command("x"), {"abx", "aby"}),
            (std::vector<std::string>{"abx", "aby"}));
  const auto* step = root.find_subcommand("step");
  ASSERT_NE(step, nullptr);
  // Candidates come from the direct subcommands of whichever command is passed, so handing in step
  // searches among the steps.
  EXPECT_EQ(qv::commands::suggest_subcommands("comit", *step, {}), (std::vector<std::string>{"commit"}));
}

TEST(AliasHelp, SectionStandsAboveTheStyledOptionsHeading) {
  using qv::cli::parser::style::kHeader;
  using qv::cli::parser::style::paint;
  // deploy appears once per source here but must be listed a single time in the section.
  std::vector<AliasShowEntry> entries = {{"deploy", HookSource::User, body("a")},
                                         {"deploy", HookSource::Project, body("b")},
                                         {"list", HookSource::User, body("c")}};
  const std::string help = "Usage: qv\n\n" + paint(kHeader, "Options:") + "\n  -h\n";
  // Colour codes are stripped only after rendering, because the function needs them in its input
  // to find the heading.
  std::string out = qv::styling::ansi::strip(render_alias_help(help, HelpLevel::Root, entries));
  EXPECT_EQ(out,
            "Usage: qv\n\nAliases:\n  deploy, list (shadowed by built-in)\n\nRun `qv config alias show` for the full "
            "definitions.\n\nOptions:\n  -h\n");
  // The step level marks step names, not top-level ones.
  std::string step = qv::styling::ansi::strip(
      render_alias_help("plain", HelpLevel::Step, {{"list", HookSource::User, body("c")}, {"commit", HookSource::User, body("d")}}));
  // Without a heading to stand above, the section goes to the end of the text. The marks are
  // swapped compared with the root level: commit is a step and is marked, list is not.
  EXPECT_EQ(step, "plain\nAliases:\n  list, commit (shadowed by built-in)\n\nRun `qv config alias show` for the full definitions.");
  // An unstyled "Options:" is not the heading; no alias leaves the text alone.
  EXPECT_EQ(render_alias_help("Options:\n", HelpLevel::Root, {}), "Options:\n");
  // Searching backwards from position 0 is a test for the beginning. The unstyled word stays
  // first, and the section follows it after a blank line.
  EXPECT_EQ(qv::styling::ansi::strip(render_alias_help("Options:\n", HelpLevel::Root, entries)).rfind("Options:\n\n", 0), 0u);
}

}  // namespace
