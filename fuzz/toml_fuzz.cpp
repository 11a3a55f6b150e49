// libFuzzer target for the TOML layer: any input either parses, keeps its bytes, writes back
// to text that reads as the same tree and survives an edit, or fails with a located error.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "toml/document.hpp"
#include "toml/write.hpp"

namespace {
// Equal trees, tables compared without regard to key order (a writer must put a section's
// plain values before its sub-tables).
bool same(const qv::toml::Value& a, const qv::toml::Value& b);

bool same_table(const qv::toml::Table& a, const qv::toml::Table& b) {
  if (a.size() != b.size()) return false;
  for (const auto& e : a) {
    const qv::toml::Value* o = b.get(e.key);
    if (!o || !same(e.value, *o)) return false;
  }
  return true;
}

bool same(const qv::toml::Value& a, const qv::toml::Value& b) {
  if (a.kind() != b.kind()) return false;
  if (a.is_table()) return same_table(*a.as_table(), *b.as_table());
  if (a.is_array()) {
    const auto& x = *a.as_array();
    const auto& y = *b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!same(x.items[i], y.items[i])) return false;
    return true;
  }
  return a == b;
}
// The same layout of key lines and sections.
bool same_layout(const qv::toml::Document& a, const qv::toml::Document& b) {
  if (a.items().size() != b.items().size() || a.sections().size() != b.sections().size()) return false;
  for (size_t i = 0; i < a.items().size(); ++i) {
    const auto &x = a.items()[i], &y = b.items()[i];
    if (x.line != y.line || x.key != y.key || !std::ranges::equal(a.spans(x.key_segments), b.spans(y.key_segments)) || x.value != y.value ||
        x.comment != y.comment)
      return false;
  }
  for (size_t i = 0; i < a.sections().size(); ++i) {
    const auto &x = a.sections()[i], &y = b.sections()[i];
    if (x.line != y.line || x.header != y.header || x.body_end != y.body_end) return false;
  }
  return true;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto doc = qv::toml::parse(text);
  if (!doc) {
    const auto* e = doc.error().find<qv::toml::ParseError>();
    if (!e || e->span.start > size) std::abort();
    std::string shown = qv::toml::render_error(text, e->span, e->text_message);
    if (shown.rfind("TOML parse error at line ", 0) != 0) std::abort();
    for (unsigned char c : shown)
      if (c == 0x1b) std::abort();  // no raw escape reaches a terminal
    return 0;
  }
  if (doc->text() != text) std::abort();
  qv::toml::Table tree = qv::toml::plain(doc->root());
  auto again = qv::toml::parse(qv::toml::to_toml(tree));
  if (!again) std::abort();
  if (!same_table(qv::toml::plain(again->root()), tree)) std::abort();
  // Edits either succeed with valid text or leave the document as it was.
  qv::toml::Document copy = *doc;
  std::string key = doc->root().empty() ? "k" : doc->root().entries().front().key;
  (void)copy.set({}, "fuzz-key", qv::toml::Value("v"));
  if (!qv::toml::parse(copy.text())) std::abort();
  copy = *doc;
  auto removed = copy.remove({}, key);
  if (!qv::toml::parse(copy.text())) std::abort();
  if (removed && *removed && copy.root().contains(key)) std::abort();
  // Key lines renamed in place give the document a parse of the renamed text gives.
  copy = *doc;
  std::vector<std::string> old_keys, new_keys;
  for (const auto& e : copy.root()) {
    std::string name = "renamed-" + std::to_string(new_keys.size());
    if (e.syntax.item < 0 || copy.root().contains(name)) continue;
    old_keys.push_back(e.key);
    new_keys.push_back(std::move(name));
  }
  std::vector<qv::toml::Document::KeyRename> renames;
  for (size_t i = 0; i < old_keys.size(); ++i) renames.push_back({&copy.root(), old_keys[i], new_keys[i]});
  if (copy.rename_key_lines(renames)) {
    auto reparsed = qv::toml::parse(copy.text());
    if (!reparsed || !same_layout(copy, *reparsed) || !(plain(copy.root()) == plain(reparsed->root()))) std::abort();
  }
  copy = *doc;
  if (const auto* v = doc->root().get(key); v && v->is_table()) {
    (void)copy.to_standard_table({key});
    if (!qv::toml::parse(copy.text())) std::abort();
  }
  return 0;
}
