// The records of `config shell`, `create`, `show`, `update`, `approvals`, `alias` and
// `plugins`, and the `hook approvals` form of the approvals records.
#include <gtest/gtest.h>

#include "cli/cli.hpp"
#include "cli_test_support.hpp"

namespace {

using namespace qv::cli;
using qvtest::cli::command_as;
using qvtest::cli::parse_err;
using V = std::vector<std::string>;

// Takes one alternative out of the parsed `config` command. T must be default-constructible,
// because a mismatch returns an empty T so that the caller can carry on.
template <class T>
T config_as(const V& line) {
  auto c = command_as<ConfigCommand>(line);
  // The result is a copy, since `c` ends with this function. get_if by type compiles only if T
  // occurs exactly once in the variant.
  if (auto* v = std::get_if<T>(&c.value)) return *v;
  // ADD_FAILURE marks the test as failed without leaving the function. The ASSERT macros cannot be
  // used here because they return without a value.
  ADD_FAILURE() << "other config variant " << c.value.index();
  return {};
}

// The index is the position of the alternative in the variant. Adding or moving one in the middle
// shifts those behind it, and this table must then change as well.
TEST(ConfigCommandRecords, VariantsStandInTheTreeOrder) {
  struct Case {
    V line;
    size_t index;
  } cases[] = {
      {{"config", "shell", "show-theme"}, 0}, {{"config", "create"}, 1},        {{"config", "show"}, 2},
      {{"config", "update"}, 3},              {{"config", "approvals", "add"}, 4}, {{"config", "alias", "show"}, 5},
      {{"config", "plugins", "pi", "install"}, 6}, {{"config", "state", "get"}, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(command_as<ConfigCommand>(c.line).value.index(), c.index) << c.line[1];
}

// The records are nested: config_as gives the ShellCommand, and its `value` is a second variant
// holding the leaf. std::get throws on the wrong leaf, which fails the test at that point.
TEST(ConfigCommandRecords, ShellSubcommands) {
  // `auto` makes a value of its own here, so `init` stays valid after the temporary ShellCommand
  // is gone.
  auto init = std::get<ShellInit>(config_as<ShellCommand>({"config", "shell", "init", "zsh", "--cmd", "git-qv"}).value);
  EXPECT_EQ(init.shell, Shell::Zsh);
  EXPECT_EQ(init.cmd, "git-qv");
  EXPECT_FALSE(std::get<ShellInit>(config_as<ShellCommand>({"config", "shell", "init", "fish"}).value).cmd);

  // Without a shell word `install` leaves `shell` unset, and so leaves it to the command to settle
  // which shells are meant. `init`, in contrast, refuses a line without one.
  auto install = std::get<ShellInstall>(config_as<ShellCommand>({"config", "shell", "install"}).value);
  EXPECT_FALSE(install.shell);
  EXPECT_FALSE(install.dry_run);
  EXPECT_FALSE(install.cmd);
  auto all = std::get<ShellInstall>(
      config_as<ShellCommand>({"config", "shell", "install", "zsh", "--dry-run", "--cmd", "git-qv"}).value);
  EXPECT_EQ(all.shell, Shell::Zsh);
  EXPECT_TRUE(all.dry_run);
  EXPECT_EQ(all.cmd, "git-qv");
  auto uninstall = std::get<ShellUninstall>(config_as<ShellCommand>({"config", "shell", "uninstall", "nu"}).value);
  EXPECT_EQ(uninstall.shell, Shell::Nu);
  EXPECT_FALSE(uninstall.dry_run);
  EXPECT_TRUE(std::holds_alternative<ShellShowTheme>(config_as<ShellCommand>({"config", "shell", "show-theme"}).value));
  // Hidden, but parsed like any other.
  EXPECT_EQ(std::get<ShellCompletions>(config_as<ShellCommand>({"config", "shell", "completions", "fish"}).value).shell,
            Shell::Fish);

  // Uninstall recognises any command name and has no --cmd; init needs its shell.
  EXPECT_NE(parse_err({"config", "shell", "uninstall", "--cmd", "x"}).rendered(false).find("--cmd"), std::string::npos);
  EXPECT_NE(parse_err({"config", "shell", "init"}).rendered(false).find("<bash|fish|nu|zsh|powershell>"),
            std::string::npos);
  // "pwsh" is not accepted as a short form of powershell. The error repeats the word and lists the
  // accepted names.
  std::string pwsh = parse_err({"config", "shell", "init", "pwsh"}).rendered(false);
  EXPECT_NE(pwsh.find("invalid value 'pwsh'"), std::string::npos) << pwsh;
  EXPECT_NE(pwsh.find("[possible values: bash, fish, nu, zsh, powershell]"), std::string::npos) << pwsh;
}

TEST(ConfigCommandRecords, CreateShowUpdate) {
  EXPECT_TRUE(config_as<ConfigCreateArgs>({"config", "create", "--project"}).project);
  EXPECT_FALSE(config_as<ConfigCreateArgs>({"config", "create"}).project);
  // The format is given as one word with "=" here and as two words further down; both must lead to
  // the same record.
  auto show = config_as<ConfigShowArgs>({"config", "show", "--full", "--format=json"});
  EXPECT_TRUE(show.full);
  EXPECT_EQ(show.format, OutputFormat::Json);
  EXPECT_EQ(config_as<ConfigShowArgs>({"config", "show", "--format", "json"}).format, OutputFormat::Json);
  auto plain = config_as<ConfigShowArgs>({"config", "show"});
  EXPECT_EQ(plain.format, OutputFormat::Text);
  EXPECT_FALSE(plain.full);
  EXPECT_EQ(parse_err({"config", "show", "--format", "yaml"}).kind, parser::ErrorKind::InvalidValue);
  // "-" is stored as an ordinary path. The parser gives it no special meaning, so the command that
  // writes the output has to recognise it.
  EXPECT_EQ(config_as<ConfigUpdateArgs>({"config", "update", "--output=-"}).output, std::filesystem::path("-"));
  // The path is one argument word, so the space inside it does not split it.
  EXPECT_EQ(config_as<ConfigUpdateArgs>({"config", "update", "--output", "a b.toml"}).output,
            std::filesystem::path("a b.toml"));
  EXPECT_FALSE(config_as<ConfigUpdateArgs>({"config", "update"}).output);
}

TEST(ConfigCommandRecords, AliasArgumentsOnlyAfterDoubleDash) {
  EXPECT_EQ(std::get<AliasShowArgs>(config_as<AliasCommand>({"config", "alias", "show", "deploy"}).value).name, "deploy");
  // For `show` the name is optional. For `dry-run` it is required, as the last check of this test
  // expects.
  EXPECT_FALSE(std::get<AliasShowArgs>(config_as<AliasCommand>({"config", "alias", "show"}).value).name);

  // "--" only separates: it does not appear in `args`, while "--env=staging" behind it is kept
  // whole and in order.
  auto dry = std::get<AliasDryRunArgs>(
      config_as<AliasCommand>({"config", "alias", "dry-run", "deploy", "--", "--env=staging", "a", "b"}).value);
  EXPECT_EQ(dry.name, "deploy");
  EXPECT_EQ(dry.args, (V{"--env=staging", "a", "b"}));
  EXPECT_TRUE(
      std::get<AliasDryRunArgs>(config_as<AliasCommand>({"config", "alias", "dry-run", "deploy"}).value).args.empty());

  // Without "--" an option-looking word is ours (and unknown), a second word is unexpected.
  EXPECT_EQ(parse_err({"config", "alias", "dry-run", "deploy", "--env=staging"}).kind,
            parser::ErrorKind::UnknownArgument);
  EXPECT_EQ(parse_err({"config", "alias", "dry-run", "deploy", "staging"}).kind, parser::ErrorKind::UnknownArgument);
  EXPECT_EQ(parse_err({"config", "alias", "dry-run"}).kind, parser::ErrorKind::MissingRequiredArgument);
}

// Each tool has its own record and its own action enumeration, so an action that one tool lacks
// cannot be written for it.
TEST(ConfigCommandRecords, EachAgentHasARecordOfItsOwn) {
  // Shortens the first of two unwrapping steps; std::get at each call then picks the tool.
  auto plugins = [](const V& line) { return config_as<PluginsCommand>(line); };
  EXPECT_EQ(std::get<PluginsClaude>(plugins({"config", "plugins", "claude", "install"}).value).action,
            ClaudeCommand::Install);
  EXPECT_EQ(std::get<PluginsClaude>(plugins({"config", "plugins", "claude", "install-statusline"}).value).action,
            ClaudeCommand::InstallStatusline);
  EXPECT_EQ(std::get<PluginsClaude>(plugins({"config", "plugins", "claude", "hook"}).value).action,
            ClaudeCommand::Hook);
  EXPECT_EQ(std::get<PluginsClaude>(plugins({"config", "plugins", "claude", "approve-enter-worktree"}).value).action,
            ClaudeCommand::ApproveEnterWorktree);
  EXPECT_EQ(std::get<PluginsCodex>(plugins({"config", "plugins", "codex", "install"}).value).action,
            CodexCommand::Install);
  EXPECT_EQ(std::get<PluginsOmp>(plugins({"config", "plugins", "omp", "uninstall"}).value).action,
            OmpCommand::Uninstall);
  EXPECT_EQ(std::get<PluginsOpencode>(plugins({"config", "plugins", "opencode", "install"}).value).action,
            OpencodeCommand::Install);
  EXPECT_EQ(std::get<PluginsPi>(plugins({"config", "plugins", "pi", "install"}).value).action, PiCommand::Install);
  // `--yes` is a global option, so it is accepted behind the deepest leaf and read from the root
  // record.
  EXPECT_TRUE(qvtest::cli::parse_ok({"config", "plugins", "omp", "install", "--yes"}).yes);

  // Only claude has the statusline and hook commands; a leaf takes no arguments.
  EXPECT_EQ(parse_err({"config", "plugins", "codex", "hook"}).kind, parser::ErrorKind::InvalidSubcommand);
  EXPECT_EQ(parse_err({"config", "plugins", "pi", "install", "x"}).kind, parser::ErrorKind::UnknownArgument);
  // Naming the tool without an action is a usage error with exit code 2.
  EXPECT_EQ(parse_err({"config", "plugins", "claude"}).exit_code(), 2);
}

// The same words are parsed once under `config` and once under `hook`, and one check runs on both
// records. A difference between the two trees therefore fails on the row that shows it.
TEST(ConfigCommandRecords, ApprovalsUnderConfigAndHookAreTheSameRecords) {
  struct Case {
    V words;  // after "config" or "hook"
    // The check takes the already unwrapped ApprovalsCommand, so it does not know which parent the
    // words came from.
    std::function<void(const ApprovalsCommand&)> check;
  } cases[] = {
      {{"approvals", "list"}, [](const ApprovalsCommand& a) {
         EXPECT_EQ(std::get<ApprovalsList>(a.value).format, OutputFormat::Text);
       }},
      {{"approvals", "list", "--format", "json"}, [](const ApprovalsCommand& a) {
         EXPECT_EQ(std::get<ApprovalsList>(a.value).format, OutputFormat::Json);
       }},
      {{"approvals", "list", "--format=json"}, [](const ApprovalsCommand& a) {
         EXPECT_EQ(std::get<ApprovalsList>(a.value).format, OutputFormat::Json);
       }},
      {{"approvals", "add", "--all", "--yes"}, [](const ApprovalsCommand& a) {
         // Only `all` belongs to this record. The `--yes` on the same line is global and is
         // checked on the root after the loop.
         EXPECT_TRUE(std::get<ApprovalsAdd>(a.value).all);
       }},
      {{"approvals", "clear", "-g"}, [](const ApprovalsCommand& a) {
         auto c = std::get<ApprovalsClear>(a.value);
         EXPECT_TRUE(c.global);
         EXPECT_FALSE(c.stale);
       }},
      {{"approvals", "clear"}, [](const ApprovalsCommand& a) {
         auto c = std::get<ApprovalsClear>(a.value);
         EXPECT_FALSE(c.global);
         EXPECT_FALSE(c.stale);
       }},
      {{"approvals", "clear", "--stale"}, [](const ApprovalsCommand& a) {
         EXPECT_TRUE(std::get<ApprovalsClear>(a.value).stale);
       }},
  };
  for (const auto& c : cases) {
    // Both lines start with their parent word and then get the same tail, which keeps the two
    // inputs equal apart from the first word.
    V config_line{"config"}, hook_line{"hook"};
    config_line.insert(config_line.end(), c.words.begin(), c.words.end());
    hook_line.insert(hook_line.end(), c.words.begin(), c.words.end());
    auto from_config = config_as<ApprovalsCommand>(config_line);
    auto from_hook = qvtest::cli::hook_as<ApprovalsCommand>(hook_line);
    // Comparing the alternatives first shows a mismatch between the trees even before the row's
    // own check reads the record.
    EXPECT_EQ(from_config.value.index(), from_hook.value.index());
    c.check(from_config);
    c.check(from_hook);
  }
  EXPECT_TRUE(qvtest::cli::parse_ok({"config", "approvals", "add", "--all", "--yes"}).yes);
  for (const char* parent : {"config", "hook"}) {
    // The inner lists are written as V so that the loop has one element type. They cover the
    // conflict in both orders and with the short `-g` as well as the long form.
    for (const V& rest : {V{"approvals", "clear", "--stale", "--global"}, V{"approvals", "clear", "-g", "--stale"}}) {
      V line{parent};
      line.insert(line.end(), rest.begin(), rest.end());
      EXPECT_EQ(parse_err(line).kind, parser::ErrorKind::ArgumentConflict) << parent;
    }
    EXPECT_EQ(parse_err({parent, "approvals", "list", "--format", "yaml"}).kind, parser::ErrorKind::InvalidValue);
  }
}

}  // namespace
