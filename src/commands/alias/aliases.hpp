#pragma once
// The alias model: where alias definitions come from (the user's configuration, with its
// matching `[projects."<id>"]` entries, and the project's `.config/qv.toml`), how the two
// definitions of one name meet in one entry, which built-in names shadow an alias, and the
// listings (help section, suggestion candidates).

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/commands.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "errors/hook_kinds.hpp"
#include "git/aliases.hpp"
#include "git/repository/repository.hpp"

namespace qv::commands::alias {

// One alias's bodies, the table of them and its loader (completion reads them too).
using git::AliasEntry;
using git::AliasTable;
using git::load_aliases;

// One definition as listed: a name defined in both sources gives two of these.
struct AliasShowEntry {
  std::string name;
  errors::HookSource source;
  qv::config::CommandConfig body;
};

// Every definition of both sources, read afresh (user configuration, project file with its
// migrations applied), sorted by name with the user entry first; a part that fails to load
// contributes nothing.
std::vector<AliasShowEntry> list_alias_entries();

// The alias names an unrecognised `qv <word>` adds to its suggestion candidates: the table's
// names inside a repository, the global user aliases outside one; empty when the user
// configuration does not load.
std::vector<std::string> alias_names();

// The table's names that no built-in step subcommand shadows, in table order.
std::vector<std::string> step_alias_names(const AliasTable& table);

// The names of the top-level commands (hidden ones included, "help" left out), built once.
const std::set<std::string>& builtin_command_names();
// Exactly the twelve built-in step subcommands.
bool is_step_subcommand(std::string_view name);

enum class HelpLevel { Root, Step };

// One display text per name: bold cyan, then " (shadowed by built-in)" in yellow when a
// built-in of the level has the name.
std::vector<std::string> format_alias_names(const std::vector<std::string>& names, HelpLevel level);

// The help text with the "Aliases:" section above its styled "Options:" heading (or appended
// after one line feed when it has none); unchanged without aliases. `entries` are those of
// list_alias_entries.
std::string render_alias_help(const std::string& help, HelpLevel level, const std::vector<AliasShowEntry>& entries);
std::string render_alias_help(const std::string& help, HelpLevel level);

}  // namespace qv::commands::alias
