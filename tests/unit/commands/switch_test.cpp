/*
 * Checks three steps of the switch command that need neither a repository nor a terminal. The
 * first looks up the hook commands collected for a worktree path and hook type, the second gathers
 * the words a suggested command has to repeat, and the third turns a switch result into the
 * outcome that is reported. The tests build their input in memory and share no state.
 */
#include <gtest/gtest.h>

#include "commands/switch/finish.hpp"
#include "commands/switch/switch.hpp"

namespace {

namespace switch_cmd = qv::commands::switch_;
using qv::hooks::CollectedHookEntry;
using qv::hooks::HookSource;
using qv::hooks::HookType;

// Builds an entry with one unnamed step from the user's configuration. The command text doubles as
// a label by which the lookup test tells entries apart.
CollectedHookEntry entry(const char* path, HookType type, const char* command) {
  qv::config::CommandConfig body;
  body.steps.push_back(qv::config::CommandStep::single({std::nullopt, command}));
  return CollectedHookEntry{path, {{HookSource::User, body}}, type};
}

TEST(CollectedCommands, FirstEntryOfTheTypeAndPathWins) {
  qv::hooks::CollectedHooks entries;
  entries.entries = {
      entry("/w/a", HookType::PostSwitch, "first"),
      entry("/w/a", HookType::PostStart, "start"),
      entry("/w/a/", HookType::PostSwitch, "second"),
  };
  // Reads the first command of the first step, so it needs a non-null entry with at least one of
  // each; that is why the lookup result is asserted before use.
  auto template_of = [](const CollectedHookEntry* e) {
    return e->commands.front().second.steps.front().commands().front().template_;
  };
  const auto* found = qv::commands::hooks::collected_commands_for(entries, "/w/a", HookType::PostSwitch);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(template_of(found), "first");
  // A trailing separator names the same worktree.
  EXPECT_EQ(template_of(qv::commands::hooks::collected_commands_for(entries, "/w/a/", HookType::PostStart)), "start");
  // The type and the path must both match: "/w/a" has entries but none for PreStart, and "/w/b"
  // has none at all. Either miss gives a null pointer.
  EXPECT_EQ(qv::commands::hooks::collected_commands_for(entries, "/w/a", HookType::PreStart), nullptr);
  EXPECT_EQ(qv::commands::hooks::collected_commands_for(entries, "/w/b", HookType::PostSwitch), nullptr);
}

// The words go to the printed command's builder, which quotes them.
TEST(SwitchSuggestion, RepeatsPathAndExecuteAsWords) {
  struct Case {
    // Whether an option is set decides if its flag is repeated, not what it contains.
    std::optional<std::string> path, execute;
    std::vector<std::string> flags;
  } cases[] = {
      {"../my dir", std::nullopt, {"--path", "../my dir"}},
      {"it's!", std::nullopt, {"--path", "it's!"}},
      {"", std::nullopt, {"--path", ""}},
      {"plain/path", "code .", {"--path", "plain/path", "--execute", "code ."}},
  };
  for (const auto& c : cases) {
    auto s = switch_cmd::switch_suggestion(c.path, c.execute, {"--", "x y"});
    ASSERT_TRUE(s);
    // The words are compared unquoted, so "../my dir" has to remain a single word, and --path
    // comes before --execute.
    EXPECT_EQ(s->extra_flags, c.flags);
    EXPECT_EQ(s->trailing_args, (std::vector<std::string>{"--", "x y"}));
  }
  // Without either flag there is nothing to repeat, not even the trailing arguments.
  EXPECT_FALSE(switch_cmd::switch_suggestion(std::nullopt, std::nullopt, {"a"}));
}

TEST(SwitchOutcome, FollowsTheResult) {
  using R = switch_cmd::SwitchResult;
  // The last member of Created is the flag that a branch was made, which is read back below as
  // created_branch.
  auto created = switch_cmd::switch_outcome(R{R::Created{"/w", "f", "main", "/r", std::nullopt, true}});
  EXPECT_EQ(created.action(), "created");
  // std::get throws if the outcome holds another alternative, so a wrong mapping also fails here.
  const auto& c = std::get<qv::output::handlers::SwitchOutcome::Created>(created.value);
  EXPECT_TRUE(c.created_branch);
  EXPECT_EQ(c.base_branch, "main");
  EXPECT_EQ(switch_cmd::switch_outcome(R{R::AlreadyAt{"/r", "main"}}).action(), "already_at");
  // An existing worktree without a branch, as with a detached HEAD, still has to report its path.
  EXPECT_EQ(switch_cmd::switch_outcome(R{R::Existing{"/w", std::nullopt}}).path(), "/w");
}

}  // namespace
