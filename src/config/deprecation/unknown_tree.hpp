#pragma once
// Which keys of a configuration text the program will ignore, and why. No key lists per
// level: the text is read into its record, the record written back as TOML, and the two
// trees compared; a key missing from the written-back tree was not accepted. A second read
// as the other file's record tells a key in the wrong file from one no file takes.
//
//   for (const auto& w : unknown_tree::unknown_keys_user(text)) ...   // ordered findings

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "toml/document.hpp"
#include "toml/value.hpp"

namespace qv::config {
struct UserConfig;
struct ProjectConfig;
}  // namespace qv::config

namespace qv::config::unknown_tree {

// What one table's comparison with its written-back form found. Empty: nothing to report.
struct UnknownTree {
  std::set<std::string> unknown;              // keys the written-back table lacks
  std::map<std::string, UnknownTree> nested;  // tables on both sides with findings inside
  bool empty() const { return unknown.empty() && nested.empty(); }
  bool operator==(const UnknownTree&) const = default;
};

// One finding.
struct KeyWarning {
  struct UnknownKey {
    std::string key;
    bool operator==(const UnknownKey&) const = default;
  };
  struct MisplacedKey {
    std::string key;
    std::string_view other_file;  // "project config" or "user config"
    bool operator==(const MisplacedKey&) const = default;
  };
  struct DeprecatedSection {
    std::string key;
    std::string_view other_file;
    std::string_view new_location;  // "[forge]", "[switch.picker]", "[commit.generation]"
    bool operator==(const DeprecatedSection&) const = default;
  };
  struct MisplacedPath {
    std::string path;  // dotted, keys as written
    std::string_view other_file;
    bool operator==(const MisplacedPath&) const = default;
  };
  struct UnknownPath {
    std::string path;
    bool operator==(const UnknownPath&) const = default;
  };
  std::variant<UnknownKey, MisplacedKey, DeprecatedSection, MisplacedPath, UnknownPath> v;
  bool operator==(const KeyWarning&) const = default;
};

// A deprecated top-level section and what replaces it.
struct DeprecatedSectionRow {
  std::string_view old_key, replacing_section, new_location;
};
inline constexpr DeprecatedSectionRow DEPRECATED_SECTIONS[] = {
    {"commit-generation", "commit", "[commit.generation]"},
    {"select", "switch", "[switch.picker]"},
    {"ci", "forge", "[forge]"},
};

// One file as the loader has it: what its tree as read gave (taken before the load-time
// migration edits the document in place: as_read_user or _project on the document's root),
// and the tree after that migration (the approvals kept). A caller that has already read the
// migrated tree as the file's record hands it over, and the comparison takes it instead of
// reading the tree again.
struct ReadFile {
  const std::optional<UnknownTree>& as_read;
  const toml::Table& migrated;  // a document's root or a plain tree
  std::variant<std::monostate, const UserConfig*, const ProjectConfig*> migrated_record;
};

// The findings for the text of a user or system file (read as a user configuration), and of
// a project file, as read from disk. Empty also when the text does not read as its record.
std::vector<KeyWarning> unknown_keys_user(std::string_view text);
std::vector<KeyWarning> unknown_keys_project(std::string_view text);
// The same for a file already read and migrated.
std::vector<KeyWarning> unknown_keys_user(const ReadFile& file);

// A tree as read before its migration, as far as the findings take it: none when it does
// not read as the file's record, else its top-level keys the record does not take (the
// findings below the top level come from the migrated tree).
std::optional<UnknownTree> as_read_user(const toml::Table& parsed);
std::optional<UnknownTree> as_read_project(const toml::Table& parsed);
// as_read_user's keys without its read, for a loader that learns otherwise whether the tree
// reads as the record.
UnknownTree top_level_unknown_user(const toml::Table& parsed);
// The keys of `parsed` that `written` lacks, level by level through the tables on both sides.
UnknownTree diff_tables(const toml::Table& parsed, const toml::Table& written);

// The hint after a misplaced key or path ("user config"/"project config" as `other_file`).
std::optional<std::string> project_entry_hint(std::string_view other_file, std::string_view key);

}  // namespace qv::config::unknown_tree

namespace qv::config::deprecation {

// The class of a top-level key its file's record did not accept.
struct TopLevelKeyClass {
  struct ReplacementHere {};  // a deprecated section whose replacement this file takes
  struct ReplacementElsewhere {
    std::string_view other_file, new_location;
  };
  struct OtherFile {
    std::string_view other_file;
  };
  struct Unrecognized {};
  std::variant<ReplacementHere, ReplacementElsewhere, OtherFile, Unrecognized> v;
};

TopLevelKeyClass classify_user_config_key(std::string_view key);
TopLevelKeyClass classify_project_config_key(std::string_view key);

}  // namespace qv::config::deprecation
