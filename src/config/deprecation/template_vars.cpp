#include "config/deprecation/template_vars.hpp"

#include <algorithm>
#include <cstring>

#include "config/deprecation/template_scan.hpp"
#include "toml/splice.hpp"
#include "toml/write.hpp"

namespace qv::config::deprecation {

namespace {

// The old names that hold no other old name ("worktree" stands for "main_worktree" and
// "main_worktree_path"): a text holds an old name exactly when it holds one of these.
struct OldNameSearch {
  std::array<std::string_view, TEMPLATE_VAR_RENAMES.size()> names{};
  size_t count = 0;
  std::array<bool, 256> first{}, second{};  // the first and second bytes of `names`
};

constexpr OldNameSearch kOldNames = [] {
  OldNameSearch out;
  for (const auto& r : TEMPLATE_VAR_RENAMES) {
    bool holds_other = false;
    for (const auto& o : TEMPLATE_VAR_RENAMES)
      if (o.old_name != r.old_name && r.old_name.find(o.old_name) != std::string_view::npos) holds_other = true;
    if (holds_other) continue;
    out.names[out.count++] = r.old_name;
    out.first[static_cast<unsigned char>(r.old_name[0])] = true;
    out.second[static_cast<unsigned char>(r.old_name[1])] = true;
  }
  return out;
}();

// Whether an old name stands anywhere in `text`, in one pass over it.
bool holds_old_name(std::string_view text) {
  const char* d = text.data();
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (!kOldNames.first[static_cast<unsigned char>(d[i])] || !kOldNames.second[static_cast<unsigned char>(d[i + 1])])
      continue;
    for (size_t k = 0; k < kOldNames.count; ++k) {
      std::string_view name = kOldNames.names[k];
      if (text.size() - i >= name.size() && std::memcmp(d + i, name.data(), name.size()) == 0) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<RenamedTemplate> rename_template_vars(std::string_view text) {
  // Most strings hold no old name: no parse for them. A name is referenced only inside a
  // `{{ }}` or `{% %}` block, so only the text from the first brace on is searched.
  size_t brace = text.find('{');
  if (brace == std::string_view::npos || !holds_old_name(text.substr(brace))) return std::nullopt;
  auto scan = scan_template_vars(text);
  if (!scan) return std::nullopt;
  std::vector<TemplateVarRename> applied;
  for (const auto& r : TEMPLATE_VAR_RENAMES) {
    if (scan->bound.contains(r.old_name) || scan->bound.contains(r.new_name)) continue;
    bool referenced = std::any_of(scan->references.begin(), scan->references.end(),
                                  [&](const VarRef& ref) { return ref.name == r.old_name; });
    if (referenced) applied.push_back(r);
  }
  if (applied.empty()) return std::nullopt;
  struct Replacement {
    size_t start, end;
    std::string_view name;
  };
  std::vector<Replacement> replacements;
  for (const auto& ref : scan->references)
    for (const auto& r : applied)
      if (ref.name == r.old_name) replacements.push_back({ref.start, ref.end, r.new_name});
  std::sort(replacements.begin(), replacements.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  RenamedTemplate out;
  size_t at = 0;
  for (const auto& rep : replacements) {
    out.text.append(text.substr(at, rep.start - at));
    out.text.append(rep.name);
    at = rep.end;
  }
  out.text.append(text.substr(at));
  out.renames = std::move(applied);
  return out;
}

std::string migrated_template_text(std::string_view text) {
  if (auto renamed = rename_template_vars(text)) return std::move(renamed->text);
  return std::string(text);
}

namespace {

struct StringSplice {
  toml::Span span;
  std::string text;  // the new string as TOML
};

// Every string value below `v` (arrays, inline tables, standard tables and arrays of tables
// alike), renamed where a rename applies.
void collect(const toml::Value& v, std::vector<StringSplice>& out, std::vector<bool>& used) {
  if (const std::string* s = v.as_string()) {
    auto renamed = rename_template_vars(*s);
    if (!renamed || v.span.empty()) return;
    for (const auto& r : renamed->renames)
      for (size_t i = 0; i < TEMPLATE_VAR_RENAMES.size(); ++i)
        if (TEMPLATE_VAR_RENAMES[i].old_name == r.old_name) used[i] = true;
    out.push_back({v.span, toml::format_string(renamed->text)});
  } else if (const toml::Array* arr = v.as_array()) {
    for (const auto& item : *arr) collect(item, out, used);
  } else if (const toml::Table* t = v.as_table()) {
    for (const auto& e : *t) collect(e.value, out, used);
  }
}

}  // namespace

std::vector<DeprecationChange> migrate_template_variables(toml::Document& doc) {
  std::vector<StringSplice> splices;
  std::vector<bool> used(TEMPLATE_VAR_RENAMES.size(), false);
  for (const auto& e : doc.root()) collect(e.value, splices, used);
  if (splices.empty()) return {};
  // Each string is replaced at its own bytes, in one pass over the text; everything around
  // it stays.
  std::vector<toml::TextSplice> edits;
  edits.reserve(splices.size());
  for (const auto& s : splices) edits.push_back({s.span, s.text});
  std::string text = toml::splice_text(doc.text(), std::move(edits));
  auto reparsed = toml::parse(std::move(text));
  if (!reparsed) return {};
  doc = std::move(reparsed).value();
  std::vector<DeprecationChange> out;
  for (size_t i = 0; i < TEMPLATE_VAR_RENAMES.size(); ++i)
    if (used[i])
      out.push_back(DeprecationChange{DeprecationChange::TemplateVariable{std::string(TEMPLATE_VAR_RENAMES[i].old_name),
                                                                          std::string(TEMPLATE_VAR_RENAMES[i].new_name)}});
  return out;
}

}  // namespace qv::config::deprecation
