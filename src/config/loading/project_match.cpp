/*
 * Selects the user's per-project entries that match a repository and folds them over the global
 * settings. The entries come back as pointers into the configuration, least important first, and
 * the resolving methods start from a copy of the global values and apply them in that order. A
 * later entry therefore wins for single values, while excludes, hook steps and alias steps
 * accumulate. Without an identity the global values come back alone.
 */
#include "config/loading/project_match.hpp"

#include <algorithm>
#include <tuple>

#include "utils/text.hpp"

namespace qv::config::user::project_match {

// On a mismatch the walk returns to the latest star and lets it take one more byte, so no
// recursion is needed. With key `a*bc` and identifier `abbc`, the star first takes nothing, `c`
// fails against the second `b`, then the star takes one `b` and the rest matches.
bool key_matches(std::string_view key, std::string_view identifier) {
  if (key.find('*') == std::string_view::npos) return key == identifier;
  size_t p = 0, s = 0;
  std::optional<size_t> star_p, star_s;
  while (s < identifier.size()) {
    // Tested before plain equality, so a star in the key stays a wildcard even where the
    // identifier holds a star.
    if (p < key.size() && key[p] == '*') {
      star_p = ++p;
      star_s = s;
    } else if (p < key.size() && key[p] == identifier[s]) {
      ++p;
      ++s;
    } else if (star_p) {
      p = *star_p;
      s = ++*star_s;
    } else {
      return false;
    }
  }
  while (p < key.size() && key[p] == '*') ++p;
  // Leftover key text means failure: `ab*` matches `ab`, `abc` does not.
  return p == key.size();
}

// The characters of the key that are not wildcards.
size_t specificity(std::string_view key) {
  return utils::code_point_count(key) - static_cast<size_t>(std::count(key.begin(), key.end(), '*'));
}

std::vector<const UserProjectOverrides*> matching_overrides(const ProjectEntries& entries, const ProjectIdentity& identity) {
  std::vector<const UserProjectOverrides*> out;
  // One pattern among the keys rules out plain lookup; record() is then called for the matching
  // entries alone.
  if (entries.any_pattern()) {
    for (const ProjectEntry* entry : matching_overrides(entries.entries(), identity)) out.push_back(&entry->record());
    return out;
  }
  // Literal keys only: at most the alternate form's entry, then the identifier's, each found
  // by its key without walking the entries in order.
  if (identity.alternative && *identity.alternative != identity.identifier)
    if (const auto* entry = entries.find(*identity.alternative)) out.push_back(entry);
  // Comes last so that it overrides the alternate form's entry.
  if (const auto* entry = entries.find(identity.identifier)) out.push_back(entry);
  return out;
}

// False sorts before true, so `a*b` precedes `ab` at equal specificity 2 and the literal key wins.
// The byte comparison breaks remaining ties, giving std::sort a consistent order.
bool detail::key_before(const std::string& a, const std::string& b) {
  auto rank = [](const std::string& k) {
    return std::make_tuple(specificity(k), k.find('*') == std::string::npos);
  };
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  return a < b;
}

}  // namespace qv::config::user::project_match

namespace qv::config {

namespace {

using user::project_match::matching_overrides;

std::vector<const UserProjectOverrides*> entries_for(const UserConfig& config, const std::optional<ProjectIdentity>& id) {
  if (!id) return {};
  return matching_overrides(config.projects, *id);
}

// An explicit false or 0 counts as set and replaces the earlier value; an unset field cannot clear
// one.
template <class T>
void scalar(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

void apply_list(ListConfig& into, const ListConfig& from) {
  scalar(into.full, from.full);
  scalar(into.branches, from.branches);
  scalar(into.remotes, from.remotes);
  scalar(into.summary, from.summary);
  scalar(into.json_schema, from.json_schema);
  scalar(into.timeout_ms, from.timeout_ms);
  scalar(into.record_repositories, from.record_repositories);
  // Empty means not given, so an entry cannot return to the default columns this way.
  if (!from.columns.empty()) into.columns = from.columns;
  // Merged by header: a repeated header replaces the whole column, not single fields.
  for (const auto& [header, column] : from.custom_columns) into.custom_columns[header] = column;
}


void apply_picker(SwitchPickerConfig& into, const SwitchPickerConfig& from) {
  scalar(into.pager, from.pager);
  scalar(into.preview, from.preview);
}

void apply_merge(MergeConfig& into, const MergeConfig& from) {
  scalar(into.squash, from.squash);
  scalar(into.commit, from.commit);
  scalar(into.rebase, from.rebase);
  scalar(into.remove, from.remove);
  scalar(into.verify, from.verify);
  scalar(into.ff, from.ff);
}

// The global patterns unchanged, then each entry's new patterns once.
void accumulate_excludes(std::optional<std::vector<std::string>>& into, const StepConfig& from) {
  if (!from.copy_ignored) return;
  const auto& patterns = from.copy_ignored->exclude;
  // The first list is taken as it stands, repeats included; later ones add just what is missing:
  // `[a]` then `[b, a, b]` gives `[a, b]`.
  if (!into) {
    into = patterns;
    return;
  }
  for (const auto& p : patterns)
    if (std::find(into->begin(), into->end(), p) == into->end()) into->push_back(p);
}

// Steps are not compared, so one present in both bodies appears twice.
void append_steps(std::optional<CommandConfig>& into, const std::optional<CommandConfig>& from) {
  if (!from) return;
  if (!into) {
    into = from;
    return;
  }
  into->steps.insert(into->steps.end(), from->steps.begin(), from->steps.end());
}

}  // namespace

ResolvedConfig UserConfig::resolved(const std::optional<ProjectIdentity>& identity) const {
  ResolvedConfig out;
  out.list = list;
  out.commit.stage = commit.stage;
  if (commit.generation) out.commit_generation = *commit.generation;
  if (switch_.picker) out.switch_picker = *switch_.picker;
  out.switch_.cd = switch_.cd;
  out.merge = merge;
  out.remove = remove;
  if (step.copy_ignored) out.copy_ignored_exclude = step.copy_ignored->exclude;
  // Track whether someone set these tables, since the flat copies in the result hold a value
  // either way.
  bool has_generation = commit.generation.has_value(), has_picker = switch_.picker.has_value();
  for (const UserProjectOverrides* entry : entries_for(*this, identity)) {
    apply_list(out.list, entry->list);
    scalar(out.commit.stage, entry->commit.stage);
    if (entry->commit.generation) {
      out.commit_generation = out.commit_generation.merged_with(*entry->commit.generation);
      has_generation = true;
    }
    apply_merge(out.merge, entry->merge);
    scalar(out.remove.delete_branch, entry->remove.delete_branch);
    scalar(out.switch_.cd, entry->switch_.cd);
    if (entry->switch_.picker) {
      apply_picker(out.switch_picker, *entry->switch_.picker);
      has_picker = true;
    }
    accumulate_excludes(out.copy_ignored_exclude, entry->step);
  }
  if (has_generation) out.commit.generation = out.commit_generation;
  if (has_picker) out.switch_.picker = out.switch_picker;
  return out;
}

CommitGenerationConfig UserConfig::commit_generation(const std::optional<ProjectIdentity>& identity) const {
  return resolved(identity).commit_generation;
}

std::optional<std::vector<std::string>> UserConfig::copy_ignored_excludes(
    const std::optional<ProjectIdentity>& identity) const {
  return resolved(identity).copy_ignored_exclude;
}

HooksConfig UserConfig::effective_hooks(const std::optional<ProjectIdentity>& identity) const {
  HooksConfig out = hooks;
  for (const UserProjectOverrides* entry : entries_for(*this, identity))
    for (auto type : errors::kHookTypes) append_steps(out.get(type), entry->hooks.get(type));
  return out;
}

std::map<std::string, CommandConfig> UserConfig::effective_aliases(const std::optional<ProjectIdentity>& identity) const {
  auto out = aliases;
  for (const UserProjectOverrides* entry : entries_for(*this, identity)) {
    for (const auto& [name, body] : entry->aliases) {
      auto [it, inserted] = out.emplace(name, body);
      // emplace leaves an existing alias alone, so a repeated name gains the entry's steps after
      // those already there.
      if (!inserted) it->second.steps.insert(it->second.steps.end(), body.steps.begin(), body.steps.end());
    }
  }
  return out;
}

// Answers from the unread table where it can, without calling record() on that entry.
bool UserConfig::entries_set_record_repositories() const {
  bool any = false;
  projects.each_unordered([&](const std::string&, const ProjectEntry& entry) {
    if (any) return;
    if (const toml::Table* unread = entry.unread()) {
      const toml::Value* list = unread->get("list");
      if (!list) return;
      // A `[list]` table names the key; its positional (array) form is read.
      if (const toml::Table* table = list->as_table()) {
        // Presence is enough here, whatever the value.
        any = table->get("record-repositories") != nullptr;
        return;
      }
    }
    // Reached for entries without an unread table and for a `list` that is not a table.
    any = entry.record().list.record_repositories.has_value();
  });
  return any;
}

}  // namespace qv::config
