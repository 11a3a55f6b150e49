// The small pure pieces behind `qv config show`, `config create` and `config update`: the
// version reader of the release check, the JSON form of a user configuration, the
// commented template lines, the update failure texts and the project-command collector.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "commands/config/create/comment.hpp"
#include "commands/config/show/diagnostics.hpp"
#include "commands/config/update/failure_texts.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "hooks/approval.hpp"

namespace {

using qv::commands::config::show::parse_version;
using qv::commands::config::show::VersionTriple;

TEST(ConfigShowVersion, ParseVersion) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> triple;
  };
  // There must be exactly three parts, each a 32-bit unsigned number with an optional single plus
  // sign and any leading zeros. 4294967295 is the largest value that fits, and one more is refused
  // instead of wrapping round to 0. Suffixes, a leading "v", spaces and a sign without digits
  // refuse the whole text.
  const std::vector<Case> cases = {
      {"1.2.3", VersionTriple{1, 2, 3}},
      {"01.02.03", VersionTriple{1, 2, 3}},
      {"+1.2.3", VersionTriple{1, 2, 3}},
      {"1.+2.+3", VersionTriple{1, 2, 3}},
      {"4294967295.0.0", VersionTriple{4294967295u, 0, 0}},
      {"4294967296.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-rc1", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.x", std::nullopt},
      {"1..3", std::nullopt},
      {"+.1.2", std::nullopt},
      {"++1.2.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_version(c.text), c.triple) << c.text;
}

TEST(UserConfigJson, MembersAndTheirOmissions) {
  struct Case {
    const char* toml;
    const char* json;
  };
  // The projects member is written even when empty. The two prompt flags appear only when true,
  // but squash = false is kept, since a value set in a section differs from one left out. In the
  // row with [list], TOML puts post-start inside that table because it follows the header, so no
  // top-level hook comes out.
  const std::vector<Case> cases = {
      {"", R"({"projects":{}})"},
      {"worktree-path = \"../x\"\n", R"({"projects":{},"worktree-path":"../x"})"},
      {"skip-shell-integration-prompt = false\n", R"({"projects":{}})"},
      {"skip-commit-generation-prompt = true\nskip-shell-integration-prompt = true\n",
       R"({"projects":{},"skip-shell-integration-prompt":true,"skip-commit-generation-prompt":true})"},
      // Hooks in hook-type order before the sections, whatever the file's order.
      {"[aliases]\nb = \"echo b\"\n[merge]\nsquash = false\n[list]\n\npost-start = \"make\"\n",
       R"({"projects":{},"merge":{"squash":false},"aliases":{"b":"echo b"}})"},
      {"post-remove = \"x\"\npre-switch = \"y\"\n[merge]\nsquash = false\n",
       R"({"projects":{},"pre-switch":"y","post-remove":"x","merge":{"squash":false}})"},
      {"[projects.\"github.com/o/r\"]\nworktree-path = \"w\"\n",
       R"({"projects":{"github.com/o/r":{"worktree-path":"w"}}})"},
  };
  for (const auto& c : cases) {
    auto config = qv::config::UserConfig::from_text(c.toml);
    ASSERT_TRUE(config) << c.toml;
    // The dumped text is compared rather than the parsed value, so the order of the members is
    // part of the check.
    EXPECT_EQ(config.value().to_json_value().dump(), c.json) << c.toml;
  }
}

TEST(ConfigCreateComments, CommentOutLines) {
  using qv::commands::config::create::comment_out_lines;
  using V = std::vector<std::string>;
  // Each line gets "# " in front unless it is blank or already starts with "#". The indentation
  // survives behind the prefix, so "  c" becomes "#   c" and can be restored by deleting two
  // characters.
  EXPECT_EQ(comment_out_lines("a\n\n# b\n  c"), (V{"# a", "", "# b", "#   c"}));
  // The carriage returns go away with the line feeds, and the final line end does not add an empty
  // line.
  EXPECT_EQ(comment_out_lines("a\r\n#x\r\n"), (V{"# a", "#x"}));
  // Only a "#" in the first column counts as a comment already; an indented one gets the prefix
  // like any other text.
  EXPECT_EQ(comment_out_lines("  # indented\n"), (V{"#   # indented"}));
  EXPECT_EQ(comment_out_lines(""), V{});
}

TEST(ConfigUpdateTexts, FailureTexts) {
  namespace u = qv::commands::config::update;
  using qv::config::ConfigKind;
  EXPECT_EQ(u::migrate_failure(ConfigKind::User), "Failed to migrate user config");
  EXPECT_EQ(u::reread_failure(ConfigKind::Project), "Failed to re-read project config");
  // The kind is spelled with a capital for System but in lower case for user and project, and
  // these texts fix that difference.
  EXPECT_EQ(u::update_failure(ConfigKind::System), "Failed to update System config");
  EXPECT_EQ(u::output_failure("/tmp/out.toml"), "Failed to write output @ /tmp/out.toml");
}

TEST(ProjectCommands, CollectedInHookTypeThenAliasThenGuidanceOrder) {
  using qv::errors::HookType;
  using qv::hooks::ApprovalItem;
  using qv::hooks::CommandPhase;
  using qv::hooks::command_phase_of;
  // The file order is deliberately unlike the expected one: post-remove is written before
  // pre-start, and the alias zz before aa.
  auto project = qv::config::ProjectConfig::from_text(
      "post-remove = \"cleanup\"\n"
      "[pre-start]\ninstall = \"npm ci\"\nenv = \"cp .env.example .env\"\n"
      "[aliases]\nzz = \"echo z\"\n[aliases.aa]\nfirst = \"echo 1\"\n"
      "[commit.generation]\ntemplate-append = \"  Use the imperative.\\n\"\n");
  ASSERT_TRUE(project);
  auto items = qv::hooks::collect_project_commands(project.value());
  // Hook types follow their own order and aliases are sorted by name, but the commands within one
  // hook keep the file's order, so install precedes env. A named command brings its own name, an
  // unnamed alias takes the alias name, and an unnamed hook has none. The guidance text is trimmed
  // at both ends.
  std::vector<ApprovalItem> expected = {
      {"npm ci", "install", command_phase_of(HookType::PreStart)},
      {"cp .env.example .env", "env", command_phase_of(HookType::PreStart)},
      {"cleanup", std::nullopt, command_phase_of(HookType::PostRemove)},
      {"echo 1", "first", CommandPhase::Alias},
      {"echo z", "zz", CommandPhase::Alias},
      {"Use the imperative.", std::nullopt, CommandPhase::CommitTemplateAppend},
  };
  EXPECT_EQ(items, expected);
  // A blank guidance is no command.
  auto blank = qv::config::ProjectConfig::from_text("[commit.generation]\ntemplate-append = \" \\n \"\n");
  ASSERT_TRUE(blank);
  // Trimming leaves nothing of this text, and an empty item would otherwise ask for approval of
  // nothing.
  EXPECT_TRUE(qv::hooks::collect_project_commands(blank.value()).empty());
}

}  // namespace
