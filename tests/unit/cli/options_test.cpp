// Options declared once: the tree and the conversions agree on every id, and a read or a
// declaration that breaks the agreement stops the program.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "cli/options.hpp"
#include "cli/parser/parse.hpp"

namespace {

using namespace qv::cli;
using parser::Arg;

TEST(DeclaredOptions, ReadingAnUndeclaredIdStopsTheProgram) {
  // In this style the child process runs the test binary again from the start, instead of going on
  // from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto m = parser::parse(shared_root_command(), {"-v", "switch", "feature"});
  ASSERT_TRUE(m);
  auto taken = m->remove_subcommand();
  ASSERT_TRUE(taken);
  // Refers into the pair held by taken, which must stay alive as long as sw is read.
  const ArgMatches& sw = taken->second;
  // Declared ids read as before, given or not.
  EXPECT_EQ(sw.get_one("branch"), "feature");
  // Declared but not given reads as empty. That has to stay distinct from an undeclared id, which
  // stops the program.
  EXPECT_EQ(sw.get_one("base"), std::nullopt);
  EXPECT_EQ(m->get_count("verbose"), 1u);
  // A misspelt id, and an id that only another command declares.
  EXPECT_DEATH((void)sw.get_one("brnach"), "Mismatch between definition and access of `brnach`. It is not the id");
  // "verbose" is declared on the root and was given in these very words, yet it cannot be read
  // from the subcommand's matches: the lookup does not go up to the parent. The next check is the
  // reverse, an id of the subcommand read from the root.
  EXPECT_DEATH((void)sw.get_flag("verbose"), "Mismatch between definition and access of `verbose`");
  EXPECT_DEATH((void)m->get_many("execute_args"), "Mismatch between definition and access of `execute_args`");
  // The matches of an external word declare nothing.
  auto ext = parser::parse(shared_root_command(), {"frobnicate", "--x"});
  ASSERT_TRUE(ext);
  auto external = ext->remove_subcommand();
  ASSERT_TRUE(external);
  EXPECT_DEATH((void)external->second.get_flag("x"), "Mismatch between definition and access of `x`");
}

TEST(DeclaredOptions, AFieldThatCannotHoldTheActionStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The check belongs to add() itself, so a wrong pairing stops the program while the tree is
  // being built, before any words are parsed.
  EXPECT_DEATH((void)Options<SelectArgs>().add(&SelectArgs::branches, Arg::option("branches", "branches", "B")),
               "Mismatch between definition and access of `branches`. The record field cannot hold");
  EXPECT_DEATH((void)Options<RemoveArgs>().add(&RemoveArgs::branches, Arg::positional_arg("branches", "B")),
               "`branches`. The record field cannot hold");
  // The root counts "verbose", so its field is no match for a plain flag that is either given or
  // not.
  EXPECT_DEATH((void)Options<Cli>().add(&Cli::verbose, Arg::flag("verbose", "verbose")),
               "`verbose`. The record field cannot hold");
}

TEST(DeclaredOptions, OneDeclarationGivesTheArgumentTheGroupAndTheRead) {
  // The ids differ on purpose from the field names, "skip" for no_verify_deprecated and "on" for
  // branch: the read has to go by the declared id.
  auto hooks = Options<HookFlags>("Flags").add(&HookFlags::no_verify_deprecated, Arg::flag("skip", "skip"));
  auto opts = Options<CommitArgs>("Rec")
                  .add(&CommitArgs::branch, Arg::option("on", "on", "ON"))
                  .nest(&CommitArgs::hook_flags, hooks)
                  .add(&CommitArgs::stage, Arg::option("stage", "stage", "STAGE"))
                  .add(&CommitArgs::format, Arg::option("format", "format", "FORMAT").default_value("json"));
  Command c = opts.command("rec");
  std::vector<std::string> ids;
  for (const auto& a : c.args) ids.push_back(a.id);
  // The nested options take the place where nest() was called, so "skip" stands between "on" and
  // "stage".
  EXPECT_EQ(ids, (std::vector<std::string>{"on", "skip", "stage", "format"}));
  // The nested group is kept and comes first; the outer group lists all four ids, the nested one
  // included.
  ASSERT_EQ(c.groups.size(), 2u);
  EXPECT_EQ(c.groups[0].name, "Flags");
  EXPECT_EQ(c.groups[1].name, "Rec");
  EXPECT_EQ(c.groups[1].members, ids);

  // "--format" is left out, so its field must come from the declared default, "json".
  auto m = parser::parse(c, {"--on", "x", "--skip", "--stage", "tracked"});
  ASSERT_TRUE(m);
  auto rec = opts.convert(*m);
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->branch, "x");
  EXPECT_TRUE(rec->hook_flags.no_verify_deprecated);
  EXPECT_EQ(rec->stage, StageMode::Tracked);
  EXPECT_EQ(rec->format, OutputFormat::Json);
}

// Relations name other arguments by id: each must name one the command can see.
void expect_relations_resolve(const Command& cmd, std::set<std::string> visible, const std::string& path) {
  // All ids of the command go in before the first relation is checked, as an argument may name one
  // declared after it.
  for (const auto& a : cmd.args) visible.insert(a.id);
  for (const auto& a : cmd.args) {
    std::vector<std::string> named = a.conflicts;
    named.insert(named.end(), a.requirements.begin(), a.requirements.end());
    named.insert(named.end(), a.overrides.begin(), a.overrides.end());
    // A single id rather than a list; an empty string means there is no such relation.
    if (!a.required_unless.empty()) named.push_back(a.required_unless);
    for (const auto& id : named) EXPECT_TRUE(visible.count(id)) << path << ": `" << a.id << "` names `" << id << "`";
  }
  for (const auto& g : cmd.groups)
    for (const auto& id : g.members) EXPECT_TRUE(visible.count(id)) << path << ": group " << g.name << " names " << id;
  std::set<std::string> inherited = visible;
  // Of this command's own arguments just the global ones pass down to its subcommands. Ids from
  // further up are not found here, give null and stay, having been filtered one level higher.
  std::erase_if(inherited, [&](const std::string& id) {
    const Arg* a = cmd.find_arg(id);
    return a && !a->global;
  });
  for (const auto& sub : cmd.subcommands) expect_relations_resolve(sub, inherited, path + " " + sub.name);
}

// The help tree is used because it holds the hook types in addition to the other commands.
TEST(DeclaredOptions, EveryRelationNamesADeclaredArgument) { expect_relations_resolve(help_command(), {}, "qv"); }

}  // namespace
