#pragma once
// Running an alias: `qv <name> …` through the external-word arm, `qv step <name> …` from
// the step dispatch. The project's body is put to approval; the user's steps run first.

#include <string>
#include <vector>

#include "commands/alias/args.hpp"
#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/pipeline.hpp"

namespace qv::commands::alias {

enum class AliasOutcome { Handled, NoAlias };

// `qv <word> tokens…`: the alias ran (or its help was shown), the word is no alias, or the
// error. Tokens are raw command-line bytes.
Result<AliasOutcome> try_alias(const std::string& word, const std::vector<std::string>& tokens, bool yes);

// `qv step <word> tokens…` (`arguments`: the word first); a word that is no alias is the
// parser's report for `qv step` (exit code 2).
Result<void> handle_alias(const std::vector<std::string>& arguments, bool yes);

Result<void> run_alias(const AliasInvocation& invocation, const std::vector<std::string>& warnings,
                       const git::Repository& repo, const qv::config::UserConfig& user, const AliasEntry& entry,
                       const qv::config_expansion::NameSet& referenced, bool yes);

// A failed alias command as the run ends: an interruption when a signal killed it, the
// command's own exit code (its output is shown already), else the error under "Failed to run
// alias '<name>' command '<command>'".
Error map_alias_failure(const std::string& alias, const hooks::PreparedCommand& command, Error error);

}  // namespace qv::commands::alias
