#pragma once
// The deprecation pass every configuration text goes through before it is read: deprecated
// settings are rewritten in memory into their current form (nothing is written to disk
// here), and a file's deprecated settings are reported once per file and process.
//
//   auto m = check_and_migrate(path, text, /*track=*/true, ConfigFileKind::User, {}, /*emit=*/true);
//   if (m) parse(m->content);      // the migrated text, or the text as read
//
// The migrations run in one fixed order (template variables, [commit-generation],
// approved-commands, [select], hook names, [ci], merge.no-ff, switch.no-cd,
// list.task-timeout-ms). The text loaded keeps its approved-commands lists (the approvals
// loader copies them first); the detection and the text `config update` writes drop them.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/deprecation/changes.hpp"
#include "errors/error.hpp"
#include "sync/process_cell.hpp"
#include "toml/document.hpp"

namespace qv::config::deprecation {

// Set for commands whose output must stay free of configuration notices and warnings (the
// picker, statusline, completion, aliases); once set it stays set.
extern sync::ProcessCell<bool> CONFIG_WARNINGS_SUPPRESSED;
bool config_warnings_suppressed();

struct MigratedConfig {
  std::string content;  // migrated when a migration changed something, else the text as read
  std::optional<DeprecationInfo> deprecations;  // present when something deprecated was found
};

// The root of the repository's main worktree, asked only for a file checked without tracking
// (the repository layer sits above this one, so it is handed down as a lookup).
using MainWorktreeLookup = std::function<Result<std::filesystem::path>()>;

// `track`: register the file and allow printing; `emit`: print the notices the first time
// the file is registered. A text that does not parse comes back unchanged and unreported.
Result<MigratedConfig> check_and_migrate(const std::filesystem::path& path, std::string_view content, bool track,
                                         ConfigFileKind kind, const MainWorktreeLookup& main_worktree, bool emit);
// The same pass on a file's text already parsed into `doc`, which is migrated in place (its
// text becomes what check_and_migrate gives as `content`); the file's deprecations, if any.
// `entry_hooks` false leaves the hook names of the `[projects]` entries as written (they
// report nothing, and the records read both names): what a reader that needs only the record
// asks for, at the cost of no edit per entry.
Result<std::optional<DeprecationInfo>> check_and_migrate_document(const std::filesystem::path& path,
                                                                  toml::Document& doc, bool track, ConfigFileKind kind,
                                                                  const MainWorktreeLookup& main_worktree, bool emit,
                                                                  bool entry_hooks = true);
// Migration without detection or reporting, for texts without a file of their own
// (--config-set fragments, the environment overlay). Unparsable text comes back as it is.
std::string migrate_content(std::string_view text);
// The load-time migration of a text already parsed into `doc` (consumed).
std::string apply_migrations(std::string_view text, toml::Document doc);
// Runs the migrations on `doc` in place, appending their records; whether anything changed.
bool migrate_document(toml::Document& doc, bool include_approvals, std::vector<DeprecationChange>& changes,
                      bool entry_hooks = true);
// The complete migration `config update` writes. The text must parse (callers have had a
// DeprecationInfo for it from check_and_migrate); anything else stops the program.
std::string compute_migrated_content(std::string_view text);

}  // namespace qv::config::deprecation
