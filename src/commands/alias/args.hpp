#pragma once
// Reading the words after an alias name: `--KEY=VALUE` and `--KEY VALUE` bind the template
// variables the alias uses, everything else is forwarded into `args`; `--help` is caught.

#include <string>
#include <utility>
#include <vector>

#include "commands/alias/aliases.hpp"
#include "config_expansion/context.hpp"
#include "errors/error.hpp"

namespace qv::commands::alias {

struct AliasInvocation {
  std::string name;
  std::vector<std::pair<std::string, std::string>> vars;  // bound, in token order; keys with "_" for "-"
  std::vector<std::string> args;                          // forwarded, in token order
};

struct ParsedAlias {
  AliasInvocation invocation;
  std::vector<std::string> warnings;  // printed when the alias runs
};

// The top-level variables the templates of both bodies read (user body first); a template
// that does not compile is the error, naming the alias.
Result<qv::config_expansion::NameSet> referenced_vars(const std::string& name, const AliasEntry& entry);

// `arguments`: the alias name, then its tokens.
Result<ParsedAlias> parse_alias_args(const std::vector<std::string>& arguments,
                                     const qv::config_expansion::NameSet& referenced);

// Prints the alias's help lines when a token before any "--" is "--help" or "-h" (unless the
// templates use a variable `help`); whether it printed them.
bool intercept_help(const std::string& name, const std::vector<std::string>& tokens,
                    const qv::config_expansion::NameSet& referenced);

}  // namespace qv::commands::alias
