#pragma once
// Checks of templates before anything runs: syntax, the variables of their kind, a trial
// render with placeholder values. Each reports at most the first problem found.

#include <functional>
#include <string>
#include <string_view>

#include "config_expansion/context.hpp"
#include "config_expansion/expand.hpp"
#include "config/records/commands.hpp"
#include "errors/hook_kinds.hpp"
#include "git/repository/repository.hpp"

namespace qv::config_expansion {

// The value of every checked variable.
inline constexpr std::string_view kPlaceholder = "PLACEHOLDER";

// Compiles the template in a plain environment (unknown filters are no compile error).
Result<void> check_template_syntax(std::string_view source, std::string_view name);

// A shell command template whose literal text puts an output tag where no quoting keeps a
// value intact (a heredoc, backquotes, $'…', right after a backslash, …) fails, naming the
// tag; the text is read in the order it is written, whatever the conditions choose.
Result<void> check_shell_quoting(std::string_view source, std::string_view name);

// The template against the variables of its scope: unknown names fail (with a suggestion),
// then one render with every known name set to the placeholder.
Result<void> validate_scope_template(std::string_view source, TemplateScope scope, const git::Repository& repo,
                                     std::string_view name);

// A custom column template of the list: `branch`, `worktree_path`, `worktree_name`,
// `vars.<key>` and `git.branch.<key>`; undefined values met in the trial render pass.
Result<void> validate_template_vars(std::string_view source, const git::Repository& repo, std::string_view name);

// The label of a hook command in messages: "pre-start user:build", or "post-switch user hook"
// for an unnamed one.
std::string hook_command_label(errors::HookType type, errors::HookSource source, const config::CommandEntry& command);

// The root variables all commands of a body read, sorted; or the error of the first
// command that does not parse, named by `label_of(command)`.
Result<NameSet> referenced_vars_of_commands(const config::CommandConfig& commands,
                                            const std::function<std::string(const config::CommandEntry&)>& label_of);
// The alias form: commands named by the alias name.
Result<NameSet> referenced_vars_of_alias_commands(const config::CommandConfig& commands, std::string_view alias);

}  // namespace qv::config_expansion
