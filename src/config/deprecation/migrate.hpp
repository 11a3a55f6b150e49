#pragma once
// The entry points through which loading and writing pass configuration texts for the
// deprecation pass and the key checks. They hand the text back unchanged and report nothing
// until the migration rules are built behind them.

#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/parse_error.hpp"
#include "errors/error.hpp"
#include "toml/document.hpp"

namespace qv::config::deprecation {

// The text to parse for a file: migrated when something was deprecated.
// `path` is the file's path or the label of a text read from git.
Result<std::string> check_and_migrate(const std::filesystem::path& path, std::string_view text, bool is_main_worktree,
                                      ConfigKind source, bool warn, bool final_pass);
// A text with deprecated keys rewritten; a text that does not parse comes back unchanged.
std::string migrate_content(std::string_view text);

// One migration applied to a document, as the in-place writers report it.
struct MigrationNote {
  struct RenamedVariable {
    std::string old_name, new_name;
  };
  struct MovedTables {  // [commit-generation] or [select] and the same inside [projects] entries
    enum class What { CommitGeneration, Select } what = What::CommitGeneration;
    bool top_level = false;
    std::vector<std::string> projects;
  };
  struct MovedApprovals {};
  struct DroppedSetting {
    std::string first, second;
  };
  struct MovedCi {};
  struct ReplacedNoFf {};
  struct ReplacedNoCd {};
  struct RemovedTaskTimeout {};
  std::variant<RenamedVariable, MovedTables, MovedApprovals, DroppedSetting, MovedCi, ReplacedNoFf, ReplacedNoCd,
               RemovedTaskTimeout>
      v;
};

// Applies the migrations to the document in place, appending one note per migration;
// whether anything changed.
bool migrate_document(toml::Document& doc, bool final_pass, std::vector<MigrationNote>& notes);
// A command template with deprecated variable names replaced.
std::string rename_template_vars(std::string_view text);

void warn_user_config_keys(std::string_view text, const std::filesystem::path& path, ConfigKind source);
void warn_project_config_keys(std::string_view text, const std::filesystem::path& path);

}  // namespace qv::config::deprecation
