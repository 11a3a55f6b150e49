#pragma once
// The declarative command tree: commands, their arguments, value lists and settings.
// Trees are plain values, cheap to build (no I/O); help, completion and diagnostics walk them.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::cli::parser {

// What an occurrence of an argument does.
enum class ArgAction {
  SetTrue,   // flag: true when given
  SetFalse,  // flag: false when given (default true)
  Count,     // counter: +1 per occurrence, saturating at 255
  Set,       // one value
  Append,    // one value per occurrence (or several values for a positional)
  Help,      // prints help
  Version,   // prints the version
};

// How a value word is checked before it is stored.
enum class ValueRule {
  OsText,    // any bytes (paths, raw strings)
  Text,      // valid UTF-8
  NonEmpty,  // valid UTF-8, not empty
  Branch,    // valid UTF-8, not empty or white space only
  Choice,    // one of the possible values
  KeyValue,  // KEY=VALUE
  Seconds,   // a watch's interval (`utils::parse_seconds`)
};

// Completion sources attached to arguments; served by the completion engine.
enum class CompletionHint { None, BranchAll, BranchSwitch, BranchWorktree, BranchLocal, HookCommandName, AliasName, Directory };

struct PossibleValue {
  std::string name;
  std::string help;  // may hold escape sequences
  std::vector<std::string> aliases;
  bool hidden = false;
};

struct Arg {
  std::string id;
  char short_name = 0;
  std::string long_name;
  std::string value_name;  // empty: the id (positionals) or the id upper-cased (options)
  ArgAction action = ArgAction::SetTrue;
  ValueRule rule = ValueRule::Text;
  bool positional = false;
  bool last = false;  // positional accepted only after `--`
  bool required = false;
  bool global = false;
  bool hidden = false;
  bool hide_default = false;
  bool hide_possible_values = false;
  std::string help;       // first line, shown by -h
  std::string long_help;  // shown by --help instead, when set
  std::string heading;    // empty: the default heading
  std::vector<std::string> defaults;
  // The value of a bare `--name`; set, a value is taken only as `--name=VALUE`.
  std::optional<std::string> missing_value;
  std::vector<PossibleValue> possible_values;
  std::vector<std::string> conflicts, requirements, overrides;
  std::string required_unless;
  int display_order = -1;
  CompletionHint hint = CompletionHint::None;

  // Builders.
  static Arg flag(std::string id, std::string long_name);
  static Arg option(std::string id, std::string long_name, std::string value_name);
  static Arg positional_arg(std::string id, std::string value_name);

  Arg&& short_(char c) && { short_name = c; return std::move(*this); }
  Arg&& act(ArgAction a) && { action = a; return std::move(*this); }
  Arg&& value_rule(ValueRule r) && { rule = r; return std::move(*this); }
  Arg&& about(std::string h) && { help = std::move(h); return std::move(*this); }
  Arg&& long_about(std::string h) && { long_help = std::move(h); return std::move(*this); }
  Arg&& help_heading(std::string h) && { heading = std::move(h); return std::move(*this); }
  Arg&& hide() && { hidden = true; return std::move(*this); }
  Arg&& make_global() && { global = true; return std::move(*this); }
  Arg&& make_required() && { required = true; return std::move(*this); }
  Arg&& make_last() && { last = true; return std::move(*this); }
  Arg&& many() && { action = ArgAction::Append; return std::move(*this); }
  Arg&& default_value(std::string v) && { defaults = {std::move(v)}; return std::move(*this); }
  Arg&& value_optional(std::string v) && { missing_value = std::move(v); return std::move(*this); }
  Arg&& choices(std::vector<PossibleValue> v) && { possible_values = std::move(v); rule = ValueRule::Choice; return std::move(*this); }
  Arg&& conflicts_with(std::vector<std::string> ids) && { conflicts = std::move(ids); return std::move(*this); }
  Arg&& requires_args(std::vector<std::string> ids) && { requirements = std::move(ids); return std::move(*this); }
  Arg&& overrides_with(std::vector<std::string> ids) && { overrides = std::move(ids); return std::move(*this); }
  Arg&& required_unless_present(std::string id) && { required_unless = std::move(id); return std::move(*this); }
  Arg&& order(int n) && { display_order = n; return std::move(*this); }
  Arg&& completion(CompletionHint h) && { hint = h; return std::move(*this); }

  bool takes_value() const { return action == ArgAction::Set || action == ArgAction::Append; }
  std::string shown_value_name() const;
  // The argument as messages show it: "--format <FORMAT>", "-C <path>", "[BRANCH]", "<TEMPLATE>".
  std::string display() const;
};

struct ArgGroup {
  std::string name;
  std::vector<std::string> members;
};

struct Command {
  std::string name;
  std::string bin_name;  // name shown in usage lines ("qv switch"); set by the naming step
  std::string about, long_about;
  std::string docs;  // markdown shown after the options by --help
  std::string version;
  std::string help_template;
  bool hidden = false;
  int display_order = -1;  // among the parent's subcommands; handed out as they are added
  bool subcommand_required = false;
  bool arg_required_else_help = false;
  bool args_conflict_with_subcommands = false;
  bool allow_external = false;
  bool external_utf8 = false;  // external words must be valid UTF-8
  bool disable_help_flag = false;
  bool disable_version_flag = false;
  std::vector<Arg> args;
  std::vector<Command> subcommands;
  std::vector<ArgGroup> groups;

  explicit Command(std::string n = {}) : name(std::move(n)) {}

  Command& arg(Arg a);
  Command& subcommand(Command c);
  Command& group(std::string group_name, std::vector<std::string> members = {});

  const Arg* find_arg(std::string_view id) const;
  const Command* find_subcommand(std::string_view n) const;
  Command* find_subcommand(std::string_view n);
  const std::string& shown_name() const { return bin_name.empty() ? name : bin_name; }
  bool has_visible_subcommands() const;
};

}  // namespace qv::cli::parser
