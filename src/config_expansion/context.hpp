#pragma once
// What a template can see: the variable map callers hand to expansion, the names each kind
// of template may use, and the small queries around them.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "errors/hook_kinds.hpp"

namespace qv::config_expansion {

// Variable name to value; a name that is absent is undefined in the template. `args`
// (kArgsKey) holds the forwarded tokens as a JSON array of strings.
using TemplateContext = std::map<std::string, std::string, std::less<>>;
inline constexpr std::string_view kArgsKey = "args";

using NameSet = std::set<std::string, std::less<>>;

// The names every template knows, in order: the branch's worktree (the first
// kWorktreeVarCount), the repository's, then `cwd`.
inline constexpr std::string_view kCommonVars[] = {
    "branch", "worktree_path", "worktree_name", "commit", "short_commit", "upstream", "repo", "repo_path",
    "owner", "remote_repo", "primary_worktree_path", "default_branch", "remote", "remote_url", "cwd",
};
inline constexpr size_t kWorktreeVarCount = 6;

// The kind of a template: one per hook type, or the program and arguments of
// `switch --execute`.
struct TemplateScope {
  std::optional<errors::HookType> hook;  // none: Execute
  static TemplateScope execute() { return {}; }
  static TemplateScope of(errors::HookType type) { return {type}; }
};

// The names a scope knows, in order: the fifteen common ones, then for a hook type
// `hook_type`, `hook_name`, its operation variables and `args`; for Execute `base` and
// `base_worktree_path`.
std::vector<std::string> known_template_vars(TemplateScope scope);
// Whether the name is a variable of any hook type.
bool is_hook_variable(std::string_view name);

// The root variables a template reads without defining them (parsed under "<string>");
// the empty set when it does not parse.
NameSet referenced_vars(std::string_view source);
bool template_references_var(std::string_view source, std::string_view name);
// The names an alias's context must provide: the set plus `args`, plus `branch` with `vars`.
NameSet referenced_vars_for_alias(const NameSet& referenced);
// Whether `--KEY=VALUE` binds the template variable KEY (referenced, not `args`/`vars`).
bool is_bindable_var(std::string_view key, const NameSet& referenced);

// The variables block shown at -v: one "name = value" line per name, names padded to the
// longest; "(unused)" (dim) for an unset name the template does not read, "(unset)" for
// another unset one. Values have credentials of URLs masked.
std::string format_template_vars(const std::vector<std::string>& names, const TemplateContext& values,
                                 const std::optional<NameSet>& referenced);
// The block of an alias: the sixteen alias names, `args` shown as its quoted tokens.
std::string format_alias_template_vars(const TemplateContext& context, const std::optional<NameSet>& referenced);

// The map as one compact JSON object of string members.
std::string vars_to_json(const TemplateContext& context);

// The tokens of an `args` entry; an empty list when it is not a JSON array of strings.
std::vector<std::string> parse_args_tokens(std::string_view json);

}  // namespace qv::config_expansion
