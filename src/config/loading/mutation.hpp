#pragma once
// Writing single settings into a configuration file in place: the rest of the file keeps its
// bytes (comments, blank lines, key order, quoting, table layout), the write runs under the
// file's lock, and a text that would not read back into the expected configuration is
// refused.

#include <filesystem>
#include <string>
#include <vector>

#include "config/deprecation/migrate.hpp"
#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "toml/document.hpp"

namespace qv::config {

// One setting to write: the tables from the root down, the key, and a string or boolean.
struct ConfigEdit {
  std::vector<std::string> table_path;
  std::string key;
  toml::Value value;
  // "projects.<identifier>.worktree-path", the identifier unquoted.
  std::string key_path() const;
};

// The file alone: typed (no other layer, no migration) and as an editable document. An
// absent file gives the default configuration and an empty document.
struct LoadedConfigFile {
  UserConfig config;
  toml::Document document;
};

Result<LoadedConfigFile> read_config_file(const std::filesystem::path& path);
Result<void> apply_config_edit(const ConfigEdit& edit, toml::Document& document);

struct CheckedText {
  std::string text;
  std::vector<deprecation::DeprecationChange> notes;  // migrations the edit needed; none usually
};
Result<CheckedText> write_config_file_checked(const LoadedConfigFile& loaded, const ConfigEdit& edit,
                                              const UserConfig& expected);
// The read-back guard of `config update`: the text must parse as TOML.
Result<void> ensure_config_text_readable(std::string_view text);

}  // namespace qv::config

namespace qv::config::user::mutation {

// One warning line per migration (two for a table move with projects), each with "\n".
std::string render_migration_notes(const std::vector<deprecation::DeprecationChange>& notes);

}  // namespace qv::config::user::mutation
