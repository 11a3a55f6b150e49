#include "config/deprecation/unknown_tree.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include "config/describe/describe.hpp"
#include "config/describe/write.hpp"
#include "config/deprecation/known_keys.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/records/project.hpp"
#include "config/records/toml_text.hpp"
#include "config/records/user.hpp"
#include "toml/document.hpp"
#include "utils/abort.hpp"

namespace qv::config::unknown_tree {

namespace {

using deprecation::has_key;
using deprecation::TopLevelKeyClass;

constexpr std::string_view kProjectConfig = "project config";
constexpr std::string_view kUserConfig = "user config";

void fill_known(toml::Table& table, const std::vector<std::string>& keys) {
  for (const auto& k : keys)
    if (!table.contains(k)) table.append(k, toml::Value(toml::Table{}));
}

// The written form of a value the reader kept but the writer leaves out (an empty list or
// map, an empty section): the value itself, a table as an empty one to compare into.
toml::Value& put_back(toml::Table& written, const std::string& key, const toml::Value& given) {
  return written.append(key, given.is_table() ? toml::Value(toml::Table{}) : given).value;
}

// Puts every key of `parsed` that the reader of `desc` kept back into `written` where the
// writer left it out, level by level, so that only the keys the reader skipped differ.
void restore_kept_keys(const describe::RecordDesc& desc, const toml::Table& parsed, toml::Table& written) {
  using describe::Rule;
  for (const auto& f : desc.fields) {
    if (f.rule == Rule::Flattened) {
      if (f.record) restore_kept_keys(*f.record, parsed, written);
      continue;
    }
    const toml::Value* given = parsed.get(f.key);
    if (!given) continue;
    toml::Value* out = written.get(f.key);
    if (!out) out = &put_back(written, std::string(f.key), *given);
    const toml::Table* given_table = given->as_table();
    toml::Table* out_table = out->as_table();
    if (!given_table || !out_table || !f.record) continue;
    if (f.rule == Rule::Record) {
      restore_kept_keys(*f.record, *given_table, *out_table);
    } else if (f.rule == Rule::RecordMap) {
      for (const auto& e : given_table->entries()) {
        const toml::Table* entry = e.value.as_table();
        if (!entry) continue;
        toml::Value* kept = out_table->get(e.key);
        if (!kept) kept = &put_back(*out_table, e.key, e.value);
        if (toml::Table* kept_table = kept->as_table()) restore_kept_keys(*f.record, *entry, *kept_table);
      }
    }
  }
}

// diff_tables, as if `written` held an empty table under each of the `known` keys it lacks.
UnknownTree diff_with_known(const toml::Table& parsed, const toml::Table& written, const std::vector<std::string>& known) {
  static const toml::Table kEmpty;
  UnknownTree out;
  for (const auto& e : parsed) {
    const toml::Value* w = written.get(e.key);
    if (!w && !has_key(known, e.key)) {
      out.unknown.insert(e.key);
      continue;
    }
    const toml::Table* w_table = w ? w->as_table() : &kEmpty;
    if (!e.value.is_table() || !w_table) continue;
    UnknownTree sub = diff_tables(*e.value.as_table(), *w_table);
    if (!sub.empty()) out.nested.emplace(e.key, std::move(sub));
  }
  return out;
}

// The field of `desc`, or of a record flattened into it, written under `key`; null when none.
const describe::FieldDesc* field_written_as(const describe::RecordDesc& desc, std::string_view key) {
  for (const auto& f : desc.fields) {
    if (f.rule != describe::Rule::Flattened) {
      if (f.key == key) return &f;
    } else if (f.record) {
      if (const auto* inner = field_written_as(*f.record, key)) return inner;
    }
  }
  return nullptr;
}

// Every key a field of `desc`, or of a record flattened into it, is written under, with the
// first such field, as field_written_as finds it: for a description compared with many
// tables. The keys stand in buckets by length, so that a lookup compares one or two keys
// and hashes none.
class FieldIndex {
 public:
  explicit FieldIndex(const describe::RecordDesc& desc) { add(desc); }
  const describe::FieldDesc* find(std::string_view key) const {
    if (key.size() >= by_length_.size()) return nullptr;
    for (const auto& [k, f] : by_length_[key.size()])
      if (k == key) return f;
    return nullptr;
  }

 private:
  void add(const describe::RecordDesc& desc) {
    for (const auto& f : desc.fields) {
      if (f.rule == describe::Rule::Flattened) {
        if (f.record) add(*f.record);
        continue;
      }
      if (f.key.size() >= by_length_.size()) by_length_.resize(f.key.size() + 1);
      if (!find(f.key)) by_length_[f.key.size()].emplace_back(f.key, &f);
    }
  }
  std::vector<std::vector<std::pair<std::string_view, const describe::FieldDesc*>>> by_length_;
};

// The comparison of a table that read as `desc` with that record written back and its kept
// keys restored (diff_tables, or diff_with_known when `known` is given), without writing it:
// the written-back table holds a key exactly when a field is written under it, a table
// under a record's field compares with that record's, and an enumeration is written as its
// word. False where a table stands under another kind of field (a command's named
// commands, a map): only the writer knows what it gives there. `fields`, when given, is
// `desc`'s index.
bool diff_as_record(const describe::RecordDesc& desc, const toml::Table& parsed, const std::vector<std::string>* known,
                    UnknownTree& out, const FieldIndex* fields = nullptr) {
  using describe::Rule;
  auto written_as = [&](std::string_view key) -> const describe::FieldDesc* {
    return fields ? fields->find(key) : field_written_as(desc, key);
  };
  for (const auto& e : parsed) {
    const describe::FieldDesc* f = written_as(e.key);
    if (!f && !(known && has_key(*known, e.key))) {
      out.unknown.insert(e.key);
      continue;
    }
    const toml::Table* t = e.value.as_table();
    if (!t || (f && f->rule == Rule::Enum)) continue;
    UnknownTree sub;
    if (!f) {
      for (const auto& inner : *t) sub.unknown.insert(inner.key);  // against an empty table
    } else if (f->rule == Rule::Record && f->record) {
      if (!diff_as_record(*f->record, *t, nullptr, sub)) return false;
    } else {
      return false;
    }
    if (!sub.empty()) out.nested.emplace(e.key, std::move(sub));
  }
  return true;
}

// The `[projects]` entries' comparison, each entry with what `records` read from it: without
// writing it back where its keys allow (see diff_as_record), else against its written-back
// table. None when an entry is no table or was not read.
std::optional<UnknownTree> diff_project_entries(const toml::Table& projects, const ProjectEntries& records) {
  // There are many entries: their fields are found by one lookup each.
  static const FieldIndex kEntryFields(describe::record_of<UserProjectOverrides>());
  const auto& entry_desc = describe::record_of<UserProjectOverrides>();
  const auto& known = deprecation::project_override_keys();
  UnknownTree out;
  for (const auto& entry : projects) {
    const toml::Table* t = entry.value.as_table();
    if (!t) return std::nullopt;
    UnknownTree inner;
    if (!diff_as_record(entry_desc, *t, &known, inner, &kEntryFields)) {
      const UserProjectOverrides* record = records.find(entry.key);
      if (!record) return std::nullopt;
      toml::Table written = serialize_toml(*record);
      restore_kept_keys(entry_desc, *t, written);
      inner = diff_with_known(*t, written, known);
    }
    if (!inner.empty()) out.nested.emplace(entry.key, std::move(inner));
  }
  return out;
}

// A user file's comparison: every `[projects]` entry also knows the keys of an entry (the
// record written back leaves out what an entry does not set). `entries`, when given, is the
// entries' comparison made already.
UnknownTree diff_user(const toml::Table& parsed, const toml::Table& written, const UnknownTree* entries = nullptr) {
  UnknownTree out;
  for (const auto& e : parsed) {
    if (entries && e.key == "projects") {
      if (!entries->empty()) out.nested.emplace(e.key, *entries);
      continue;
    }
    const toml::Value* w = written.get(e.key);
    if (!w) {
      out.unknown.insert(e.key);
      continue;
    }
    if (!e.value.is_table() || !w->is_table()) continue;
    UnknownTree sub;
    if (e.key != "projects") {
      sub = diff_tables(*e.value.as_table(), *w->as_table());
    } else {
      for (const auto& entry : *e.value.as_table()) {
        const toml::Value* w_entry = w->as_table()->get(entry.key);
        if (!w_entry) {
          sub.unknown.insert(entry.key);
        } else if (entry.value.is_table() && w_entry->is_table()) {
          UnknownTree inner = diff_with_known(*entry.value.as_table(), *w_entry->as_table(),
                                              deprecation::project_override_keys());
          if (!inner.empty()) sub.nested.emplace(entry.key, std::move(inner));
        }
      }
    }
    if (!sub.empty()) out.nested.emplace(e.key, std::move(sub));
  }
  return out;
}

// The user record's description without its `projects` field.
const describe::RecordDesc& user_desc_without_projects() {
  static const std::vector<describe::FieldDesc> fields = [] {
    std::vector<describe::FieldDesc> out;
    for (const auto& f : describe::record_of<UserConfig>().fields)
      if (f.key != "projects") out.push_back(f);
    return out;
  }();
  static const describe::RecordDesc desc(describe::record_of<UserConfig>().name, fields);
  return desc;
}

// The record's TOML text read again: what a file holding only what the record understood
// would read as.
template <class R>
toml::Table written_back(const R& record) {
  auto doc = toml::parse(serialize_toml(record));
  if (!doc) utils::abort_with("serialized config is valid TOML");
  return toml::plain(doc->root());
}

// The comparison of `parsed` with `record` (what it reads as) written back.
template <class R>
UnknownTree compare_with_record(const toml::Table& parsed, const R& record) {
  if constexpr (std::is_same_v<R, UserConfig>) {
    // The `[projects]` entries, which can be many, are compared one by one; the rest of the
    // file as below.
    if (const toml::Value* projects = parsed.get("projects"); projects && projects->is_table()) {
      if (auto entries = diff_project_entries(*projects->as_table(), record.projects)) {
        const describe::RecordDesc& rest = user_desc_without_projects();
        toml::Table written = describe::write_toml(rest, &record);
        restore_kept_keys(rest, parsed, written);
        fill_known(written, deprecation::user_config_keys());
        return diff_user(parsed, written, &*entries);
      }
    }
  }
  toml::Table written = written_back(record);
  restore_kept_keys(describe::record_of<R>(), parsed, written);
  if constexpr (std::is_same_v<R, UserConfig>) {
    fill_known(written, deprecation::user_config_keys());
    return diff_user(parsed, written);
  } else {
    fill_known(written, deprecation::project_config_keys());
    return diff_tables(parsed, written);
  }
}

template <class R>
std::optional<UnknownTree> collect(const toml::Table& parsed) {
  auto record = R::deserialize_value(parsed);
  if (!record) return std::nullopt;
  return compare_with_record(parsed, record.value());
}

// Whether a field of the record, or of a record flattened into it, is written under `key`.
bool writes_key(const describe::RecordDesc& desc, std::string_view key) {
  for (const auto& f : desc.fields) {
    if (f.rule == describe::Rule::Flattened ? f.record && writes_key(*f.record, key) : f.key == key) return true;
  }
  return false;
}

// compare_with_record's top level without the written-back table: a key of `parsed` is in it
// when a field writes it (restore_kept_keys puts back what the writer left out) or it is a
// known key (fill_known), whatever the record holds.
template <class R>
UnknownTree top_level_keys(const toml::Table& parsed, const std::vector<std::string>& known) {
  UnknownTree out;
  for (const auto& e : parsed)
    if (!has_key(known, e.key) && !writes_key(describe::record_of<R>(), e.key)) out.unknown.insert(e.key);
  return out;
}

// A file's text is read as its loader reads it: a number no width holds, under a key the
// record does not know too, leaves the file unread and nothing to report.
template <class R>
std::optional<UnknownTree> top_level(const toml::Table& parsed, const std::vector<std::string>& known) {
  if (!reads_as_record<R>(parsed, describe::kTextPath)) return std::nullopt;
  return top_level_keys<R>(parsed, known);
}

// What differs between the two file types.
struct FileType {
  std::optional<UnknownTree> (*collect_own)(const toml::Table&, const ReadFile&);
  std::optional<UnknownTree> (*collect_other)(const toml::Table&);
  std::optional<UnknownTree> (*as_read)(const toml::Table&);
  TopLevelKeyClass (*classify)(std::string_view);
  const std::vector<std::string>& (*own_keys)();
  std::string_view other_file;
  bool project;
};

// The migrated tree's comparison, with the record the caller read it as when it has one.
template <class R>
std::optional<UnknownTree> collect_migrated(const toml::Table& migrated, const ReadFile& file) {
  if (auto* const* record = std::get_if<const R*>(&file.migrated_record); record && *record)
    return compare_with_record(migrated, **record);
  return collect<R>(migrated);
}

std::string join_path(std::string_view prefix, std::string_view key) {
  std::string out(prefix);
  out += '.';
  out += key;
  return out;
}

void report_nested_keys(const FileType& type, const UnknownTree& tree, const std::string& prefix, bool check_other,
                        const UnknownTree* other, std::vector<KeyWarning>& out) {
  for (const auto& k : tree.unknown) {
    std::string path = join_path(prefix, k);
    if (type.project && (path == "commit.generation.command" || path == "commit.generation.template" ||
                         path == "commit.generation.squash-template")) {
      // The project file honours only template-append there.
      out.push_back({KeyWarning::MisplacedPath{path, kUserConfig}});
    } else if (!check_other || (other && other->unknown.contains(k))) {
      out.push_back({KeyWarning::UnknownPath{path}});
    } else {
      out.push_back({KeyWarning::MisplacedPath{path, type.other_file}});
    }
  }
  for (const auto& [k, sub] : tree.nested) {
    std::string path = join_path(prefix, k);
    if (!check_other || !other) {
      report_nested_keys(type, sub, path, check_other, nullptr, out);
    } else if (other->unknown.contains(k)) {
      report_nested_keys(type, sub, path, false, nullptr, out);
    } else if (auto it = other->nested.find(k); it != other->nested.end()) {
      report_nested_keys(type, sub, path, true, &it->second, out);
    } else {
      report_nested_keys(type, sub, path, true, nullptr, out);
    }
  }
}

std::vector<KeyWarning> unknown_keys(const FileType& type, const ReadFile& file) {
  const auto& raw = file.as_read;
  if (!raw) return {};
  // The top level as read, everything below it as migrated (a text no migration changes
  // is the same tree either way).
  const toml::Table& migrated = file.migrated;
  auto migrated_tree = type.collect_own(migrated, file);
  if (!migrated_tree) return {};
  // The other file's reading only places findings below the top level.
  std::optional<UnknownTree> other;
  if (!migrated_tree->nested.empty()) other = type.collect_other(migrated);

  std::vector<KeyWarning> out;
  for (const auto& k : raw->unknown) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, TopLevelKeyClass::ReplacementHere>) {
            // The migration moved it (or left an empty table behind): the notices say so.
            const toml::Value* v = migrated.get(k);
            if (v && (!v->is_table() || !v->as_table()->empty())) out.push_back({KeyWarning::UnknownKey{k}});
          } else if constexpr (std::is_same_v<C, TopLevelKeyClass::ReplacementElsewhere>) {
            out.push_back({KeyWarning::DeprecatedSection{k, c.other_file, c.new_location}});
          } else if constexpr (std::is_same_v<C, TopLevelKeyClass::OtherFile>) {
            out.push_back({KeyWarning::MisplacedKey{k, c.other_file}});
          } else {
            out.push_back({KeyWarning::UnknownKey{k}});
          }
        },
        type.classify(k).v);
  }
  for (const auto& [k, sub] : migrated_tree->nested) {
    if (!has_key(type.own_keys(), k)) continue;
    if (!other || other->unknown.contains(k)) {
      report_nested_keys(type, sub, k, false, nullptr, out);
    } else if (auto it = other->nested.find(k); it != other->nested.end()) {
      report_nested_keys(type, sub, k, true, &it->second, out);
    } else {
      report_nested_keys(type, sub, k, true, nullptr, out);
    }
  }
  return out;
}

const FileType kUserFile{&collect_migrated<UserConfig>,
                         &collect<ProjectConfig>,
                         &as_read_user,
                         &deprecation::classify_user_config_key,
                         &deprecation::user_config_keys,
                         kProjectConfig,
                         false};
const FileType kProjectFile{&collect_migrated<ProjectConfig>,
                            &collect<UserConfig>,
                            &as_read_project,
                            &deprecation::classify_project_config_key,
                            &deprecation::project_config_keys,
                            kUserConfig,
                            true};

// A text read and migrated as the loader does; none when it is no TOML.
std::vector<KeyWarning> unknown_keys_of_text(const FileType& type, std::string_view text) {
  auto doc = toml::parse(std::string(text));
  if (!doc) return {};
  std::optional<UnknownTree> as_read = type.as_read(doc->root());
  if (!as_read) return {};
  std::vector<deprecation::DeprecationChange> discarded;
  (void)deprecation::migrate_document(*doc, false, discarded);
  return unknown_keys(type, ReadFile{as_read, doc->root(), {}});
}

}  // namespace

UnknownTree diff_tables(const toml::Table& parsed, const toml::Table& written) {
  UnknownTree out;
  for (const auto& e : parsed) {
    const toml::Value* w = written.get(e.key);
    if (!w) {
      out.unknown.insert(e.key);
    } else if (e.value.is_table() && w->is_table()) {
      UnknownTree sub = diff_tables(*e.value.as_table(), *w->as_table());
      if (!sub.empty()) out.nested.emplace(e.key, std::move(sub));
    }
  }
  return out;
}

std::optional<UnknownTree> as_read_user(const toml::Table& parsed) {
  return top_level<UserConfig>(parsed, deprecation::user_config_keys());
}
UnknownTree top_level_unknown_user(const toml::Table& parsed) {
  return top_level_keys<UserConfig>(parsed, deprecation::user_config_keys());
}
std::optional<UnknownTree> as_read_project(const toml::Table& parsed) {
  return top_level<ProjectConfig>(parsed, deprecation::project_config_keys());
}

std::vector<KeyWarning> unknown_keys_user(std::string_view text) { return unknown_keys_of_text(kUserFile, text); }
std::vector<KeyWarning> unknown_keys_project(std::string_view text) { return unknown_keys_of_text(kProjectFile, text); }
std::vector<KeyWarning> unknown_keys_user(const ReadFile& file) { return unknown_keys(kUserFile, file); }

std::optional<std::string> project_entry_hint(std::string_view other_file, std::string_view key) {
  std::string_view first = key.substr(0, key.find('.'));
  if (!has_key(deprecation::project_override_keys(), first)) return std::nullopt;
  if (other_file == kProjectConfig) {
    if (key.find('.') != std::string_view::npos) return std::nullopt;
    return "to set it from user config, add it under [projects.\"<id>\"]";
  }
  if (other_file == kUserConfig) return "to scope it to this repo, add it under [projects.\"<id>\"] in user config";
  return std::nullopt;
}

}  // namespace qv::config::unknown_tree

namespace qv::config::deprecation {

namespace {
TopLevelKeyClass classify(std::string_view key, const std::vector<std::string>& own,
                          const std::vector<std::string>& other, std::string_view other_file) {
  for (const auto& row : unknown_tree::DEPRECATED_SECTIONS) {
    if (row.old_key != key) continue;
    if (has_key(own, row.replacing_section)) return {TopLevelKeyClass::ReplacementHere{}};
    return {TopLevelKeyClass::ReplacementElsewhere{other_file, row.new_location}};
  }
  if (has_key(other, key)) return {TopLevelKeyClass::OtherFile{other_file}};
  return {TopLevelKeyClass::Unrecognized{}};
}
}  // namespace

TopLevelKeyClass classify_user_config_key(std::string_view key) {
  return classify(key, user_config_keys(), project_config_keys(), "project config");
}

TopLevelKeyClass classify_project_config_key(std::string_view key) {
  return classify(key, project_config_keys(), user_config_keys(), "user config");
}

}  // namespace qv::config::deprecation
