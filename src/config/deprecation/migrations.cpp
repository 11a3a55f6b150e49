#include "config/deprecation/migrations.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "config/schema/known_keys.hpp"
#include "errors/hook_kinds.hpp"
#include "path/path.hpp"
#include "toml/write.hpp"

namespace qv::config::deprecation {

namespace {

using toml::Document;
using toml::Path;
using toml::Table;
using toml::TableStyle;
using toml::Value;
using Change = DeprecationChange;

bool is_inline(const Table& t) { return t.style == TableStyle::Inline || (t.style == TableStyle::Dotted && t.frozen_); }
bool is_standard(const Value* v) { return v && v->is_table() && !is_inline(*v->as_table()); }

Path child(Path base, std::string key) {
  base.push_back(std::move(key));
  return base;
}

// One step's edits of a document as one transaction. The document is copied before the
// first edit only, so a step that finds nothing to change costs no copy.
class Edits {
 public:
  explicit Edits(Document& doc) : doc_(doc) {}
  const Document& view() const { return doc_; }
  Document& edit() {
    if (!before_) before_.emplace(doc_);
    return doc_;
  }
  void roll_back() {
    if (before_) doc_ = std::move(*before_);
  }

 private:
  Document& doc_;
  std::optional<Document> before_;
};

// One table's step: the table's path, the `[projects]` key when it is an entry. A step
// reads through `view()`, edits through `edit()`, and appends its records only when it
// returns true.
using Step = std::function<Result<bool>(Edits&, const Path&, const std::string*)>;

// Runs a step as one transaction: when an edit fails the document is put back as it was.
bool guarded(Document& doc, const Step& step, const Path& path, const std::string* project) {
  Edits edits(doc);
  auto r = step(edits, path, project);
  if (!r) {
    edits.roll_back();
    return false;
  }
  return *r;
}

// An inline `[projects]` entry: its step runs on a standard copy, which replaces the entry
// (as an inline table in the editor's layout) only when the step changed it.
bool inline_entry(Document& doc, const std::string& key, const Step& step) {
  const Value* v = doc.root().get_path({"projects", key});
  if (!v || !v->is_table()) return false;
  auto scratch = toml::parse(toml::to_toml(toml::plain(*v->as_table())));
  if (!scratch || !guarded(*scratch, step, {}, &key)) return false;
  std::string text = toml::format_inline(Value(toml::plain(scratch->root())));
  return static_cast<bool>(doc.set_raw({"projects"}, key, text));
}

// Whether a step can change anything in a table (the top level or one entry), asked of the
// table as it stands; a table it cannot change is passed by without a copy or a path.
using Touches = std::function<bool(const Table&)>;

// The step on the top level, then on every `[projects]` entry in key order that it touches
// (an edit of one entry leaves the others as they were).
bool walk_tables(Document& doc, const Touches& touches, const Step& step) {
  bool changed = guarded(doc, step, {}, nullptr);
  const Table* projects = doc.table_at({"projects"});
  if (!projects) return changed;
  bool all_inline = is_inline(*projects);
  std::vector<std::string> keys;
  for (const auto& e : *projects)
    if (e.value.is_table() && touches(*e.value.as_table())) keys.push_back(e.key);
  for (const auto& key : keys) {
    const Value* entry = doc.root().get_path({"projects", key});
    if (!entry || !entry->is_table()) continue;
    bool done = !all_inline && !is_inline(*entry->as_table()) ? guarded(doc, step, {"projects", key}, &key)
                                                               : inline_entry(doc, key, step);
    if (done) changed = true;
  }
  return changed;
}

// `args` folded into `command`: each word shell-quoted, joined with spaces. Anything but a
// list of strings beside a string command is left for the unknown-key drop.
Result<void> fold_args(Document& doc, const Path& path) {
  const Table* t = doc.table_at(path);
  const Value* args = t->get("args");
  if (!args || !args->is_array()) return ok();
  std::string joined;
  for (const auto& item : *args->as_array()) {
    const std::string* word = item.as_string();
    if (!word) return ok();
    if (!joined.empty()) joined += ' ';
    joined += path::shell_quote(*word);
  }
  const Value* command = t->get("command");
  if (!command || !command->is_string()) return ok();
  if (!args->as_array()->empty()) {
    const std::string& old = *command->as_string();
    QV_TRY_VOID(doc.set(path, "command", Value(old.empty() ? joined : old + " " + joined)));
  }
  QV_TRY_VOID(doc.remove(path, "args"));
  return ok();
}

// `[select]` → `[switch.picker]` and `[commit-generation]` → `[commit.generation]`.
struct SectionMove {
  std::string_view source, target, sub;
  const schema::KnownKeys& known;
  bool fold_args;
};

struct MoveResult {
  bool at_top_level = false;
  std::vector<std::string> project_ids;
  std::vector<Change> dropped;
};

Result<bool> move_section(Edits& edits, const Path& base, const std::string* project, const SectionMove& m,
                          MoveResult& out) {
  const Table* t = edits.view().table_at(base);
  if (!t) return false;
  const Value* target = t->get(m.target);
  // The new section is already there: the old one stays as written.
  if (target && target->is_table()) {
    const Value* sub = target->as_table()->get(m.sub);
    if (sub && sub->is_table()) return false;
  }
  const Value* source = t->get(m.source);
  if (!source || !source->is_table() || source->as_table()->empty()) return false;
  if (target && !target->is_table()) return false;

  Document& doc = edits.edit();
  Path source_path = child(base, std::string(m.source));
  if (is_inline(*source->as_table())) QV_TRY_VOID(doc.to_standard_table(source_path));
  std::string label = project ? fmt::format("[projects.\"{}\".{}]", *project, m.source) : fmt::format("[{}]", m.source);
  if (m.fold_args) QV_TRY_VOID(fold_args(doc, source_path));

  std::vector<std::string> unknown;
  for (const auto& e : *doc.table_at(source_path))
    if (!m.known.contains(e.key)) unknown.push_back(e.key);
  std::vector<Change> dropped;
  for (const auto& key : unknown) {
    QV_TRY_VOID(doc.remove(source_path, key));
    dropped.push_back(Change{Change::DroppedKey{label, key}});
  }
  bool moved = false;
  if (doc.table_at(source_path)->empty()) {
    QV_TRY_VOID(doc.remove(base, m.source));
  } else {
    Path target_path = child(base, std::string(m.target));
    if (const Table* tt = doc.table_at(target_path); tt && tt->contains(m.sub)) QV_TRY_VOID(doc.remove(target_path, m.sub));
    QV_TRY_VOID(doc.ensure_standard_table(target_path));
    QV_TRY_VOID(doc.move(base, m.source, target_path, m.sub));
    moved = true;
  }
  if (moved) {
    if (project) out.project_ids.push_back(*project);
    else out.at_top_level = true;
  }
  out.dropped.insert(out.dropped.end(), dropped.begin(), dropped.end());
  return moved || !dropped.empty();
}

template <class Record>
std::vector<Change> run_section_move(Document& doc, const SectionMove& m) {
  MoveResult result;
  // A table without a non-empty old section is one move_section leaves alone.
  auto touches = [&](const Table& t) {
    const Value* source = t.get(m.source);
    return source && source->is_table() && !source->as_table()->empty();
  };
  walk_tables(doc, touches, [&](Edits& edits, const Path& base, const std::string* project) -> Result<bool> {
    MoveResult one;
    QV_TRY(bool changed, move_section(edits, base, project, m, one));
    if (one.at_top_level) result.at_top_level = true;
    result.project_ids.insert(result.project_ids.end(), one.project_ids.begin(), one.project_ids.end());
    result.dropped.insert(result.dropped.end(), one.dropped.begin(), one.dropped.end());
    return changed;
  });
  std::vector<Change> out;
  if (result.at_top_level || !result.project_ids.empty())
    out.push_back(Change{Record{std::move(result.project_ids), result.at_top_level}});
  out.insert(out.end(), result.dropped.begin(), result.dropped.end());
  return out;
}

// Whitespace only before a table's header line.
bool header_without_comments(const Document& doc, const Table& t) {
  if (t.style != TableStyle::Header || t.syntax.section < 0) return true;
  const toml::Section& s = doc.sections()[static_cast<size_t>(t.syntax.section)];
  std::string_view prefix(doc.text().data() + s.line.start, s.header.start - s.line.start);
  return prefix.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

std::vector<Change> migrate_select_section(Document& doc) {
  return run_section_move<Change::SelectSection>(doc, {"select", "switch", "picker", schema::SWITCH_PICKER_KEYS, false});
}

std::vector<Change> migrate_commit_generation_section(Document& doc) {
  return run_section_move<Change::CommitGenerationSection>(
      doc, {"commit-generation", "commit", "generation", schema::COMMIT_GENERATION_KEYS, true});
}

namespace {
// The standard `[projects]` entries holding a non-empty approved-commands list.
std::vector<std::string> entries_with_approvals(const Document& doc) {
  const Value* projects = doc.root().get("projects");
  if (!is_standard(projects)) return {};
  std::vector<std::string> selected;
  for (const auto& e : *projects->as_table()) {
    if (!is_standard(&e.value)) continue;
    const Value* list = e.value.as_table()->get("approved-commands");
    if (list && list->is_array() && !list->as_array()->empty()) selected.push_back(e.key);
  }
  return selected;
}
}  // namespace

bool has_approved_commands(const Document& doc) { return !entries_with_approvals(doc).empty(); }

std::vector<Change> migrate_approved_commands(Document& doc) {
  std::vector<std::string> selected = entries_with_approvals(doc);
  if (selected.empty()) return {};
  Document before = doc;
  auto edit = [&]() -> Result<void> {
    for (const auto& key : selected) {
      QV_TRY_VOID(doc.remove({"projects", key}, "approved-commands"));
      if (const Table* entry = doc.table_at({"projects", key}); entry && entry->empty())
        QV_TRY_VOID(doc.remove({"projects"}, key));
    }
    if (const Table* left = doc.table_at({"projects"}); left && left->empty()) QV_TRY_VOID(doc.remove({}, "projects"));
    return ok();
  };
  if (!edit()) {
    doc = std::move(before);
    return {};
  }
  return {Change{Change::ApprovedCommands{}}};
}

namespace {

// Each hook type's older name and its name.
constexpr auto kHookRenames = [] {
  std::array<std::pair<std::string_view, std::string_view>, errors::kOlderNameCount> out{};
  size_t at = 0;
  for (const auto& row : errors::kHookTable)
    if (!row.older_name.empty()) out[at++] = {row.older_name, row.name};
  return out;
}();

// The hook renames of the top level and of every standard `[projects]` entry as renames of
// their key lines in place: what the per-table renames give, at the cost of one walk over
// the document however many entries there are. None when a rename is not of a key line in
// such a table (the per-table edits then do the work).
std::optional<bool> rename_hook_keys_at_once(Document& doc, bool in_entries) {
  std::vector<const Table*> tables{&doc.root()};
  std::vector<const Table*> inline_entries;
  if (const Value* projects = doc.root().get("projects"); in_entries && projects && projects->is_table()) {
    bool all_inline = is_inline(*projects->as_table());
    for (const auto& e : *projects->as_table()) {
      if (!e.value.is_table()) continue;
      bool standard = !all_inline && !is_inline(*e.value.as_table());
      (standard ? tables : inline_entries).push_back(e.value.as_table());
    }
  }
  for (const Table* t : inline_entries)
    for (auto [old_key, new_key] : kHookRenames)
      if (t->contains(old_key) && !t->contains(new_key)) return std::nullopt;
  std::vector<Document::KeyRename> renames;
  for (const Table* t : tables)
    for (auto [old_key, new_key] : kHookRenames) {
      const toml::Entry* e = t->find(old_key);
      if (!e || t->contains(new_key)) continue;
      if (e->syntax.item < 0) return std::nullopt;
      renames.push_back({t, old_key, new_key});
    }
  if (renames.empty()) return false;
  if (!doc.rename_key_lines(renames)) return std::nullopt;
  return true;
}

}  // namespace

bool migrate_hook_names(Document& doc, bool in_entries) {
  if (auto done = rename_hook_keys_at_once(doc, in_entries)) return *done;
  auto touches = [](const Table& t) {
    for (auto [old_key, new_key] : kHookRenames)
      if (t.contains(old_key)) return true;
    return false;
  };
  Step step = [](Edits& edits, const Path& base, const std::string*) -> Result<bool> {
    bool changed = false;
    for (auto [old_key, new_key] : kHookRenames) {
      const Table* t = edits.view().table_at(base);
      if (!t || !t->contains(old_key) || t->contains(new_key)) continue;
      QV_TRY_VOID(edits.edit().rename(base, old_key, new_key));
      changed = true;
    }
    return changed;
  };
  if (!in_entries) return guarded(doc, step, {}, nullptr);
  return walk_tables(doc, touches, step);
}

void rename_entry_hook_keys(Table& root) {
  Value* projects = root.get("projects");
  if (!projects || !projects->is_table()) return;
  for (auto& entry : projects->as_table()->entries()) {
    Table* t = entry.value.as_table();
    if (!t) continue;
    bool applies[std::size(kHookRenames)];
    bool any = false;
    for (size_t i = 0; i < std::size(kHookRenames); ++i) {
      applies[i] = t->contains(kHookRenames[i].first) && !t->contains(kHookRenames[i].second);
      any = any || applies[i];
    }
    if (!any) continue;
    // Built again, for the key index: each key keeps its place.
    Table renamed;
    renamed.style = t->style;
    renamed.span = t->span;
    for (auto& e : t->entries()) {
      std::string key = std::move(e.key);
      for (size_t i = 0; i < std::size(kHookRenames); ++i)
        if (applies[i] && key == kHookRenames[i].first) key = kHookRenames[i].second;
      renamed.append(std::move(key), std::move(e.value), e.key_span);
    }
    *t = std::move(renamed);
  }
}

std::vector<Change> migrate_ci_section(Document& doc) {
  const Value* forge = doc.root().get("forge");
  if (forge && (!is_standard(forge) || forge->as_table()->contains("platform"))) return {};
  const Value* ci = doc.root().get("ci");
  if (!is_standard(ci)) return {};
  const Value* platform = ci->as_table()->get("platform");
  if (!platform || !platform->is_string() || platform->as_string()->empty()) return {};
  bool only_platform = ci->as_table()->size() == 1;
  Document before = doc;
  auto edit = [&]() -> Result<void> {
    if (!forge && only_platform) {
      // The whole table becomes [forge] where it stands, with its comments.
      return doc.rename({}, "ci", "forge");
    }
    QV_TRY_VOID(doc.move({"ci"}, "platform", {"forge"}, "platform"));
    if (forge) {
      const Value* left = doc.root().get("ci");
      if (left && left->is_table() && left->as_table()->empty() && header_without_comments(doc, *left->as_table()))
        QV_TRY_VOID(doc.remove({}, "ci"));
    }
    return ok();
  };
  if (!edit()) {
    doc = std::move(before);
    return {};
  }
  return {Change{Change::CiSection{}}};
}

namespace {
// A table whose `section` table holds `key`.
bool section_holds(const Table& t, std::string_view section, std::string_view key) {
  const Value* v = t.get(section);
  return v && v->is_table() && v->as_table()->contains(key);
}
}  // namespace

std::vector<Change> migrate_inverted_flag(Document& doc, std::string_view section, std::string_view old_key,
                                          std::string_view new_key, const Change& record) {
  auto touches = [&](const Table& t) { return section_holds(t, section, old_key); };
  bool changed = walk_tables(doc, touches, [&](Edits& edits, const Path& base, const std::string*) -> Result<bool> {
    Path path = child(base, std::string(section));
    const Table* t = edits.view().table_at(path);
    if (!t) return false;
    const Value* old = t->get(old_key);
    if (!old || !old->is_bool()) return false;
    bool value = *old->as_bool();
    bool has_new = t->contains(new_key);
    Document& d = edits.edit();
    if (has_new) {
      QV_TRY_VOID(d.remove(path, old_key));
      return true;
    }
    // Renamed in place, then inverted: the key keeps its line, its form and its comments.
    QV_TRY_VOID(d.rename(path, old_key, new_key));
    QV_TRY_VOID(d.set(path, new_key, Value(!value)));
    return true;
  });
  if (!changed) return {};
  return {record};
}

std::vector<Change> migrate_list_task_timeout(Document& doc) {
  auto touches = [](const Table& t) { return section_holds(t, "list", "task-timeout-ms"); };
  bool changed = walk_tables(doc, touches, [](Edits& edits, const Path& base, const std::string* project) -> Result<bool> {
    Path path = child(base, "list");
    const Table* t = edits.view().table_at(path);
    if (!t || !t->contains("task-timeout-ms")) return false;
    Document& d = edits.edit();
    QV_TRY_VOID(d.remove(path, "task-timeout-ms"));
    // An emptied [list] stays at the top level; an entry loses it.
    if (const Table* left = d.table_at(path); project && left && left->empty()) QV_TRY_VOID(d.remove(base, "list"));
    return true;
  });
  if (!changed) return {};
  return {Change{Change::ListTaskTimeout{}}};
}

}  // namespace qv::config::deprecation
