// The hook types' table and what is read from it: the names in the orders people, files and
// errors see them, the phases, the operation variables and the diagnostic names.

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "errors/debug_value.hpp"
#include "errors/hook_kinds.hpp"

namespace {

using namespace qv::errors;
using Names = std::vector<std::string_view>;

TEST(HookTable, NamesInTheOrdersTheyAreListed) {
  // Collected by walking the table, so the comparison checks the order as well as the names.
  Names shown;
  for (auto type : kHookTypes) shown.push_back(display_name(type));
  EXPECT_EQ(shown, (Names{"pre-switch", "post-switch", "pre-start", "post-start", "pre-commit", "post-commit",
                          "pre-merge", "post-merge", "pre-remove", "post-remove"}));
  // An unknown name's error lists every name read, an older one before the name it became.
  EXPECT_EQ(Names(kHookTypeNames.begin(), kHookTypeNames.end()),
            (Names{"pre-switch", "post-switch", "pre-create", "pre-start", "post-create", "post-start", "pre-commit",
                   "post-commit", "pre-merge", "post-merge", "pre-remove", "post-remove"}));
}

TEST(HookTable, EveryNameReadsAsItsType) {
  // Each shown name must read back as the type it came from; the name is printed when one does
  // not.
  for (auto type : kHookTypes) EXPECT_EQ(hook_type_named(display_name(type)), type) << display_name(type);
  // The older names are still read, and give the same types as "pre-start" and "post-start". They
  // are never shown as display names.
  EXPECT_EQ(hook_type_named("pre-create"), HookType::PreStart);
  EXPECT_EQ(hook_type_named("post-create"), HookType::PostStart);
  // The match is exact: capitals, an underscore, a trailing space, a bare phase or half a name all
  // give no type instead of a near guess.
  for (std::string_view other : {"", "Pre-Start", "pre_start", "pre-start ", "create", "pre-", "post"})
    EXPECT_EQ(hook_type_named(other), std::nullopt) << '"' << other << '"';
}

TEST(HookTable, PhaseVariablesAndDiagnosticNameOfEachType) {
  // The variable lists are compared as vectors, so their order counts too. Both phases of an
  // operation share one list, and only the switch and start hooks have the base and pull request
  // variables.
  const Names switching{"base", "base_worktree_path", "target", "target_worktree_path", "pr_number", "pr_url"};
  const Names committing{"target"};
  const Names targeting{"target", "target_worktree_path"};
  struct Row {
    HookType type;
    bool pre;
    Names vars;
    std::string_view debug;
  };
  const Row rows[] = {
      {HookType::PreSwitch, true, switching, "PreSwitch"},     {HookType::PostSwitch, false, switching, "PostSwitch"},
      {HookType::PreStart, true, switching, "PreCreate"},      {HookType::PostStart, false, switching, "PostCreate"},
      {HookType::PreCommit, true, committing, "PreCommit"},    {HookType::PostCommit, false, committing, "PostCommit"},
      {HookType::PreMerge, true, targeting, "PreMerge"},       {HookType::PostMerge, false, targeting, "PostMerge"},
      {HookType::PreRemove, true, targeting, "PreRemove"},     {HookType::PostRemove, false, targeting, "PostRemove"},
  };
  // A hook type added to the table without a row here fails at once, before any row is compared.
  ASSERT_EQ(std::size(rows), kHookTypeCount);
  for (const Row& row : rows) {
    // Adds the type's name to the failures in this round of the loop, which otherwise would not
    // tell which row they belong to.
    SCOPED_TRACE(std::string(display_name(row.type)));
    EXPECT_EQ(is_pre(row.type), row.pre);
    Names vars;
    for (auto var : hook_row(row.type).vars) vars.push_back(operation_var_name(var));
    EXPECT_EQ(vars, row.vars);
    EXPECT_EQ(debug_of(row.type).compact(), row.debug);
  }
}

}  // namespace
