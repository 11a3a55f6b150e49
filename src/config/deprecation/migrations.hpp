#pragma once
// The section and key migrations: each finds one deprecated shape in a parsed document,
// rewrites it in place through the format-preserving editor (untouched bytes, comments and
// key order stay) and reports what it did. Most run on the top level and on every
// `[projects."<id>"]` entry; a shape a migration does not expect is left alone. None fails
// and none prints.
//
//   auto doc = toml::parse(text).value();
//   auto changes = migrate_select_section(doc);   // [select] → [switch.picker]

#include <string_view>
#include <vector>

#include "config/deprecation/changes.hpp"
#include "toml/document.hpp"

namespace qv::config::deprecation {

std::vector<DeprecationChange> migrate_commit_generation_section(toml::Document& doc);
// `approved-commands` out of the `[projects]` entries (the approvals loader has copied them).
std::vector<DeprecationChange> migrate_approved_commands(toml::Document& doc);
// Whether that migration has anything to remove (a standard entry with a non-empty list).
bool has_approved_commands(const toml::Document& doc);
std::vector<DeprecationChange> migrate_select_section(toml::Document& doc);
// `pre-create`/`post-create` → `pre-start`/`post-start`; whether any key got its new name.
// `in_entries` false: the top level only (the records read both names).
bool migrate_hook_names(toml::Document& doc, bool in_entries = true);
// The same renames in the `[projects]` entries of a plain tree.
void rename_entry_hook_keys(toml::Table& root);
std::vector<DeprecationChange> migrate_ci_section(toml::Document& doc);
// `<section>.<old_key>` → `<section>.<new_key>` with the inverted boolean; `record` once.
std::vector<DeprecationChange> migrate_inverted_flag(toml::Document& doc, std::string_view section,
                                                     std::string_view old_key, std::string_view new_key,
                                                     const DeprecationChange& record);
std::vector<DeprecationChange> migrate_list_task_timeout(toml::Document& doc);

}  // namespace qv::config::deprecation
