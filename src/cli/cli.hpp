#pragma once
// The command line of qv: the command tree, the typed records a parse becomes, and the
// conversion from parsed matches into them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "cli/parser/command.hpp"
#include "cli/parser/error.hpp"
#include "cli/parser/matches.hpp"
#include "cli/values.hpp"
#include "errors/error.hpp"

namespace qv::cli {

using parser::ArgMatches;
using parser::Command;
using parser::ParseError;

// The raw words of a word that names no declared subcommand: the word, then every
// following argument unchanged.
struct ExternalWords {
  std::vector<std::string> words;
};

// --no-hooks and the hidden, deprecated --no-verify.
struct HookFlags {
  bool verify = true;
  bool no_verify_deprecated = false;
  // "Run hooks": false when --no-verify was given (after `warn` printed its notice), else verify.
  bool run_hooks(const std::function<void()>& warn) const;
};

struct SwitchArgs {
  std::optional<std::string> branch;
  bool branches = false, remotes = false, prs = false, create = false;
  std::optional<std::string> base;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> execute;
  std::vector<std::string> execute_args;
  bool clobber = false, no_cd = false, cd = false;
  HookFlags hook_flags;
  OutputFormat format = OutputFormat::Text;
};

struct StatuslineArgs {
  StatuslineFormat format = StatuslineFormat::Table;
  bool claude_code = false;
  // The format after folding in --claude-code (a table becomes claude-code).
  StatuslineFormat effective_format() const;
};

// The subcommands of `list`; its only one is `statusline`.
struct ListCommand {
  StatuslineArgs statusline;
};

enum class Choice { On, Off, NotGiven };

struct ListArgs {
  std::optional<ListCommand> command;
  ListFormat format = ListFormat::Table;
  bool branches = false, remotes = false, full = false, progressive = false, no_progressive = false;
  bool all_repos = false;  // every recorded repository, a section each
  std::optional<std::string> watch;  // --watch[=SECONDS]: the seconds as given ("2" when bare)
  // The rendering choice: --progressive on, --no-progressive off, else automatic (not given).
  Choice rendering() const;
};

struct RemoveArgs {
  std::vector<std::string> branches;
  bool no_delete_branch = false, delete_branch = false, force_delete = false, foreground = false, reap = false;
  HookFlags hook_flags;
  bool force = false;
  OutputFormat format = OutputFormat::Text;
};

struct MergeChoices {
  Choice squash = Choice::NotGiven, commit = Choice::NotGiven, rebase = Choice::NotGiven,
         remove = Choice::NotGiven, fast_forward = Choice::NotGiven, hooks = Choice::NotGiven;
};

struct MergeArgs {
  std::optional<std::string> branch, target;
  bool squash = false, no_squash = false, commit = false, no_commit = false, rebase = false, no_rebase = false,
       remove = false, no_remove = false, no_ff = false, ff = false, verify = false, no_hooks = false,
       no_verify = false;
  std::optional<StageMode> stage;
  OutputFormat format = OutputFormat::Text;
  // The six three-way choices; `warn` prints the --no-verify notice when that flag is set.
  MergeChoices resolve(const std::function<void()>& warn) const;
};

struct SelectArgs {
  bool branches = false, remotes = false;
};

struct DeleteBranchIfSafeArgs {
  std::string branch, target;
  std::optional<std::string> expected_tip;
  bool force_delete = false;
};

struct DrainTrashArgs {};

// --- step ---
struct CommitArgs {
  std::optional<std::string> branch;
  HookFlags hook_flags;
  std::optional<StageMode> stage;
  bool dry_run = false, show_prompt = false;
  OutputFormat format = OutputFormat::Text;
};
struct SquashArgs {
  std::optional<std::string> target;
  HookFlags hook_flags;
  std::optional<StageMode> stage;
  bool dry_run = false, show_prompt = false;
  OutputFormat format = OutputFormat::Text;
};
struct RebaseArgs {
  std::optional<std::string> target;
  OutputFormat format = OutputFormat::Text;
};
struct PushArgs {
  std::optional<std::string> target;
  bool no_ff = false, ff = false;
  OutputFormat format = OutputFormat::Text;
};
struct DiffArgs {
  std::optional<std::string> target, branch;
  std::vector<std::string> extra_args;
};
struct CopyIgnoredArgs {
  std::optional<std::string> from, to;
  bool dry_run = false, force = false, require_include = false;
  OutputFormat format = OutputFormat::Text;
};
struct EvalArgs {
  std::string template_text;  // argument id `template`
  OutputFormat format = OutputFormat::Text;
};
struct ForEachArgs {
  OutputFormat format = OutputFormat::Text;
  std::vector<std::string> args;
};
struct PromoteArgs {
  std::optional<std::string> branch;
  OutputFormat format = OutputFormat::Text;
};
struct PruneArgs {
  bool dry_run = false;
  bool all_repos = false;
  std::string min_age = "1d";
  bool foreground = false;
  OutputFormat format = OutputFormat::Text;
};
struct RelocateArgs {
  std::vector<std::string> branches;
  bool dry_run = false, commit = false, clobber = false;
  OutputFormat format = OutputFormat::Text;
};
struct TetherArgs {
  std::vector<std::string> command;
};

struct StepCommand {
  std::variant<CommitArgs, SquashArgs, RebaseArgs, PushArgs, DiffArgs, CopyIgnoredArgs, EvalArgs, ForEachArgs,
               PromoteArgs, PruneArgs, RelocateArgs, TetherArgs, ExternalWords>
      value;
};

// --- hook ---
struct HookShowArgs {
  std::optional<std::string> hook_type;  // as typed, aliases included
  bool expanded = false;
  OutputFormat format = OutputFormat::Text;
};
struct RunPipelineArgs {};

struct ApprovalsList {
  OutputFormat format = OutputFormat::Text;
};
struct ApprovalsAdd {
  bool all = false;
};
struct ApprovalsClear {
  bool global = false, stale = false;
};
struct ApprovalsCommand {
  std::variant<ApprovalsList, ApprovalsAdd, ApprovalsClear> value;
};

struct HookCommand {
  std::variant<HookShowArgs, RunPipelineArgs, ApprovalsCommand, ExternalWords> value;
};

// --- config ---
// Each level is one record per subcommand, in the tree's order. A group whose subcommand may
// be left out holds it as an optional `action` (absent: the group's `get`), and names its
// subcommands with `has_subcommand`.
struct ShellInit {
  Shell shell = Shell::Bash;
  std::optional<std::string> cmd;
};
struct ShellInstall {
  std::optional<Shell> shell;
  bool dry_run = false;
  std::optional<std::string> cmd;
};
struct ShellUninstall {
  std::optional<Shell> shell;
  bool dry_run = false;
};
struct ShellShowTheme {};
struct ShellCompletions {
  Shell shell = Shell::Bash;
};
struct ShellCommand {
  std::variant<ShellInit, ShellInstall, ShellUninstall, ShellShowTheme, ShellCompletions> value;
};

struct ConfigCreateArgs {
  bool project = false;
};
struct ConfigShowArgs {
  bool full = false;
  OutputFormat format = OutputFormat::Text;
};
struct ConfigUpdateArgs {
  std::optional<std::filesystem::path> output;
};

struct AliasShowArgs {
  std::optional<std::string> name;
};
struct AliasDryRunArgs {
  std::string name;
  std::vector<std::string> args;
};
struct AliasCommand {
  std::variant<AliasShowArgs, AliasDryRunArgs> value;
};

// The commands of each plug-in; each agent has a type of its own.
enum class ClaudeCommand { Install, Uninstall, InstallStatusline, Hook, ApproveEnterWorktree };
enum class CodexCommand { Install, Uninstall };
enum class OmpCommand { Install, Uninstall };
enum class OpencodeCommand { Install, Uninstall };
enum class PiCommand { Install, Uninstall };
struct PluginsClaude {
  ClaudeCommand action = ClaudeCommand::Install;
};
struct PluginsCodex {
  CodexCommand action = CodexCommand::Install;
};
struct PluginsOmp {
  OmpCommand action = OmpCommand::Install;
};
struct PluginsOpencode {
  OpencodeCommand action = OpencodeCommand::Install;
};
struct PluginsPi {
  PiCommand action = PiCommand::Install;
};
struct PluginsCommand {
  std::variant<PluginsClaude, PluginsCodex, PluginsOmp, PluginsOpencode, PluginsPi> value;
};

// `--format` of the cache, logs, hints, ci-status, marker and repositories groups, accepted on the group
// and on each of its subcommands.
struct GlobalFormatFlag {
  OutputFormat format = OutputFormat::Text;
  bool given = false;  // --format was on the command line (the action subcommands refuse it)
};

struct CacheGet {};
struct CacheClear {};
struct CacheCommand {
  std::variant<CacheGet, CacheClear> value;
  static bool has_subcommand(std::string_view word);
};

// The actions on a stored branch; `Tag` makes the default-branch and previous-branch
// records two types of one shape.
template <class Tag>
struct BranchStateCommand {
  struct Get {};
  struct Set {
    std::string branch;
  };
  struct Clear {};
  std::variant<Get, Set, Clear> value;
  static bool has_subcommand(std::string_view word);
};
struct DefaultBranchTag;
struct PreviousBranchTag;
using DefaultBranchCommand = BranchStateCommand<DefaultBranchTag>;
using PreviousBranchCommand = BranchStateCommand<PreviousBranchTag>;
template <>
bool DefaultBranchCommand::has_subcommand(std::string_view word);
template <>
bool PreviousBranchCommand::has_subcommand(std::string_view word);

struct LogsGet {};
struct LogsProfile {
  std::optional<std::filesystem::path> file;
};
struct LogsClear {};
struct LogsCommand {
  std::variant<LogsGet, LogsProfile, LogsClear> value;
  static bool has_subcommand(std::string_view word);
};

struct HintsGet {};
struct HintsClear {
  std::optional<std::string> name;
};
struct HintsCommand {
  std::variant<HintsGet, HintsClear> value;
  static bool has_subcommand(std::string_view word);
};

struct CiStatusGet {
  std::optional<std::string> branch;
};
struct CiStatusClear {
  std::optional<std::string> branch;
  bool all = false;
};
struct CiStatusCommand {
  std::variant<CiStatusGet, CiStatusClear> value;
  static bool has_subcommand(std::string_view word);
};

struct MarkerGet {
  std::optional<std::string> branch;
};
struct MarkerSet {
  std::string value;
  std::optional<std::string> branch;
};
struct MarkerClear {
  std::optional<std::string> branch;
  bool all = false;
};
struct MarkerCommand {
  std::variant<MarkerGet, MarkerSet, MarkerClear> value;
  static bool has_subcommand(std::string_view word);
};

struct VarsGet {
  std::string key;
  std::optional<std::string> branch;
};
struct VarsList {
  std::optional<std::string> branch;
  OutputFormat format = OutputFormat::Text;
};
struct VarsSet {
  std::pair<std::string, std::string> assignment;  // key, value
  std::optional<std::string> branch;
};
struct VarsClear {
  std::optional<std::string> key;
  bool all = false;
  std::optional<std::string> branch;
};
struct VarsCommand {
  std::variant<VarsGet, VarsList, VarsSet, VarsClear> value;
};

struct RepositoriesGet {};
struct RepositoriesForget {
  std::optional<std::filesystem::path> path;  // required
};
struct RepositoriesClear {};
struct RepositoriesCommand {
  std::variant<RepositoriesGet, RepositoriesForget, RepositoriesClear> value;
  static bool has_subcommand(std::string_view word);
};

struct StateGet {
  ListFormat format = ListFormat::Table;
};
struct StateClear {};
struct StateCache {
  std::optional<CacheCommand> action;
  GlobalFormatFlag format_flag;
};
struct StateDefaultBranch {
  std::optional<DefaultBranchCommand> action;
};
struct StatePreviousBranch {
  std::optional<PreviousBranchCommand> action;
};
struct StateLogs {
  std::optional<LogsCommand> action;
  GlobalFormatFlag format_flag;
};
struct StateHints {
  std::optional<HintsCommand> action;
  GlobalFormatFlag format_flag;
};
struct StateCiStatus {
  std::optional<CiStatusCommand> action;
  GlobalFormatFlag format_flag;
};
struct StateMarker {
  std::optional<MarkerCommand> action;
  GlobalFormatFlag format_flag;
};
struct StateVars {
  VarsCommand action;
};
struct StateRepositories {
  std::optional<RepositoriesCommand> action;
  GlobalFormatFlag format_flag;
};
struct StateCommand {
  std::variant<StateGet, StateClear, StateCache, StateDefaultBranch, StatePreviousBranch, StateLogs, StateHints,
               StateCiStatus, StateMarker, StateVars, StateRepositories>
      value;
};

struct ConfigCommand {
  std::variant<ShellCommand, ConfigCreateArgs, ConfigShowArgs, ConfigUpdateArgs, ApprovalsCommand, AliasCommand,
               PluginsCommand, StateCommand>
      value;
};

// The matched command.
struct Commands {
  std::variant<SwitchArgs, ListArgs, RemoveArgs, MergeArgs, SelectArgs, StepCommand, HookCommand, ConfigCommand,
               DeleteBranchIfSafeArgs, DrainTrashArgs, ExternalWords>
      value;

  static Result<Commands> from_arg_matches(ArgMatches& root);
};

struct Cli {
  std::optional<std::filesystem::path> directory;
  std::optional<std::filesystem::path> config;
  std::vector<std::string> config_override;
  uint8_t verbose = 0;
  bool yes = false;
  std::optional<Commands> command;

  // A fresh, complete command tree (without display names: see configure_root_command).
  static Command command_tree();
  static Result<Cli> from_arg_matches(ArgMatches& root);
};

// The naming step: display names ("qv", "qv switch", "qv step commit") for the whole tree.
Command configure_root_command(Command cmd, const std::string& name);
// Cli::command_tree() with the naming step applied: the tree every parse uses.
Command root_command();
// The tree for help and completion: root_command() with one hook subcommand per hook type.
Command help_command();
// The two trees built once per process, on first use, and shared by every reader of the run
// (a parse only reads its tree); the help tree is made from the other. Never destroyed.
const Command& shared_root_command();
const Command& shared_help_command();
// The tree to parse a run's words (without the program name) with: where the first word past
// the global options names one of the commands, a root with that command alone (the others
// would cost their building and go unread), built once per process; the shared tree
// otherwise (an alias, a help or version request, an option the root does not know).
const Command& dispatch_root_command(const std::vector<std::string>& words);

// The full parse of `words` with `tree`: the typed record, or an Error holding a ParseError
// (help and version requests included; see ParseError::exit_code and ParseError::rendered).
// A conversion's ParseError is shaped for the tree's root, as the parser's own are.
Result<Cli> parse_cli(const Command& tree, const std::vector<std::string>& words);

// The version text: the build's source description, or the package version when the
// description carries the "IDEMPOTENT" marker.
std::string version_text(std::string_view describe, std::string_view package);
const std::string& program_version_text();

// Conversions of nested records (each takes the matches of the command it converts).
Result<StepCommand> step_from_arg_matches(ArgMatches& step);
Result<ListCommand> list_command_from_arg_matches(ArgMatches& list);
Result<HookCommand> hook_from_arg_matches(ArgMatches& hook);
// The `config` conversions: each takes the matches of the command whose subcommand it
// reads, takes that subcommand out, and fails with one of the three conversion errors.
Result<ApprovalsCommand> approvals_from_arg_matches(ArgMatches& m);
Result<ConfigCommand> config_from_arg_matches(ArgMatches& config);
Result<ShellCommand> shell_from_arg_matches(ArgMatches& m);
Result<AliasCommand> alias_from_arg_matches(ArgMatches& m);
Result<PluginsCommand> plugins_from_arg_matches(ArgMatches& m);
Result<StateCommand> state_from_arg_matches(ArgMatches& m);
Result<CacheCommand> cache_from_arg_matches(ArgMatches& m);
Result<DefaultBranchCommand> default_branch_from_arg_matches(ArgMatches& m);
Result<PreviousBranchCommand> previous_branch_from_arg_matches(ArgMatches& m);
Result<LogsCommand> logs_from_arg_matches(ArgMatches& m);
Result<HintsCommand> hints_from_arg_matches(ArgMatches& m);
Result<RepositoriesCommand> repositories_from_arg_matches(ArgMatches& m);
Result<CiStatusCommand> ci_status_from_arg_matches(ArgMatches& m);
Result<MarkerCommand> marker_from_arg_matches(ArgMatches& m);
Result<VarsCommand> vars_from_arg_matches(ArgMatches& m);

}  // namespace qv::cli
