#pragma once
// The words of `qv hook <type> …`, read here rather than by the command-line parser: name
// filters, `--KEY=VALUE` shorthands, the deprecated `--var`, and the words after `--`.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config_expansion/context.hpp"
#include "errors/error.hpp"
#include "errors/hook_kinds.hpp"

namespace qv::commands::hook_commands {

struct HookRunArgs {
  errors::HookType hook_type = errors::HookType::PreSwitch;
  std::vector<std::string> name_filters;                        // in the order given
  std::vector<std::string> shorthands;                          // "KEY=VALUE", the "--" removed
  std::vector<std::pair<std::string, std::string>> var_pairs;   // from --var, names normalised
  std::vector<std::string> forwarded;                           // the words after "--"
  bool yes = false;
  bool foreground = false;
  bool dry_run = false;
};

// The ten names in order, plus "pre-create"/"post-create" for the start hooks; an unknown
// text names the closest type, or lists all ten.
Result<errors::HookType> parse_hook_type(std::string_view text);

// `words`: the type, then its words, as the command line gave them (any bytes).
Result<HookRunArgs> parse_hook_args(const std::vector<std::string>& words);

// Appends the (normalised name, value) of one `--var` text.
Result<void> parse_var_assignment(std::vector<std::pair<std::string, std::string>>& pairs, std::string_view text);

// Binds each shorthand whose normalised key a selected template references (never `args` or
// `vars`); the others are appended to `forwarded` as "--KEY=VALUE", KEY as typed.
Result<std::vector<std::pair<std::string, std::string>>> bind_shorthands(const std::vector<std::string>& shorthands,
                                                                       const qv::config_expansion::NameSet& referenced,
                                                                       std::vector<std::string>& forwarded);

// Every "-" of a variable name made "_".
std::string normalize_var_name(std::string name);

}  // namespace qv::commands::hook_commands
