#pragma once
// The renames of deprecated template variables in configuration strings. The rewrite is
// structural: a string is scanned as a template (scan_template_vars) and only real variable
// references are renamed; a name the template binds itself (loop variables, `set` targets)
// blocks the rename, the old name or the new one alike.
//
//   rename_template_vars("{{ repo_root }}/{{ branch }}")  // {"{{ repo_path }}/{{ branch }}", {repo_root→repo_path}}

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/deprecation/changes.hpp"
#include "toml/document.hpp"

namespace qv::config::deprecation {

struct TemplateVarRename {
  std::string_view old_name, new_name;
};

// In the order of the notices and of every list of applied renames.
inline constexpr std::array<TemplateVarRename, 5> TEMPLATE_VAR_RENAMES{{
    {"repo_root", "repo_path"},
    {"worktree", "worktree_path"},
    {"main_worktree", "repo"},
    {"main_worktree_path", "primary_worktree_path"},
    {"commits", "commit_details"},
}};

struct RenamedTemplate {
  std::string text;
  std::vector<TemplateVarRename> renames;  // applied, in table order
};

// None when no rename applies (also when the text is not a valid template).
std::optional<RenamedTemplate> rename_template_vars(std::string_view text);
// The text with the renames applied, or the text itself: how stored commands are compared.
std::string migrated_template_text(std::string_view text);

// Every string value of the document renamed in place; one record per rename applied
// anywhere, in table order.
std::vector<DeprecationChange> migrate_template_variables(toml::Document& doc);

}  // namespace qv::config::deprecation
