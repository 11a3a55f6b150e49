/*
 * Turns a value tree into TOML text in two passes per table: first the lines that belong directly
 * under its header, then the sections below it. The order matters, because a key written after a
 * sub-table's header would belong to that sub-table. Three predicates on style and content decide
 * which pass takes an entry, and both passes must agree on them or entries would be lost or
 * written twice. Whatever can't be a section goes through the inline formatter, which recurses on
 * its own.
 */
#include "toml/write.hpp"

#include <fmt/format.h>

namespace qv::toml {

namespace {
bool bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

bool is_section_table(const Value& v) {
  const Table* t = v.as_table();
  return t && t->style != TableStyle::Inline && t->style != TableStyle::Dotted;
}

// An empty dotted table has no keys to carry its name, so it doesn't count here and is written as
// `a = {}` instead.
bool is_dotted_table(const Value& v) {
  const Table* t = v.as_table();
  return t && t->style == TableStyle::Dotted && !t->empty();
}

// Sections can express only a non-empty array whose items are all tables and none Inline. An empty
// or mixed array goes inline, for example as `[]`.
bool is_table_array(const Value& v) {
  const Array* a = v.as_array();
  if (!a || a->style == ArrayStyle::Inline || a->empty()) return false;
  for (const auto& item : a->items) {
    const Table* t = item.as_table();
    if (!t || t->style == TableStyle::Inline) return false;
  }
  return true;
}

bool has_plain_values(const Table& t) {
  for (const auto& e : t)
    if (!is_section_table(e.value) && !is_table_array(e.value)) return true;
  return false;
}

// The entries of an inline table; tables made by dotted keys stay dotted keys.
void inline_entries(std::string& out, const Table& t, const std::string& prefix) {
  // `out` is shared through the recursion, so its being empty means no entry has been written yet.
  // Dotted `a` holding `b = 1`, followed by `c = 2`, gives `a.b = 1, c = 2`.
  for (const auto& e : t) {
    if (is_dotted_table(e.value)) {
      inline_entries(out, *e.value.as_table(), prefix + format_key(e.key) + ".");
      continue;
    }
    if (!out.empty()) out += ", ";
    out += prefix + format_key(e.key) + " = " + format_inline(e.value);
  }
}

void write_plain(std::string& out, const Table& t, const std::string& prefix = {}) {
  for (const auto& e : t) {
    if (is_dotted_table(e.value)) {
      write_plain(out, *e.value.as_table(), prefix + format_key(e.key) + ".");
      continue;
    }
    // Left for write_sections, which tests the same predicates.
    if (is_section_table(e.value) || is_table_array(e.value)) continue;
    out += prefix;
    out += format_key(e.key);
    out += " = ";
    out += format_inline(e.value);
    out += '\n';
  }
}

void open_section(std::string& out, const std::string& header) {
  if (!out.empty()) out += '\n';
  out += header;
  out += '\n';
}

// `path` holds the unformatted keys down to `t`; each key is pushed for its entry and popped
// afterwards, so the caller gets the path back unchanged.
void write_sections(std::string& out, const Table& t, std::vector<std::string>& path) {
  for (const auto& e : t) {
    path.push_back(e.key);
    if (is_dotted_table(e.value)) {
      // The dotted keys themselves were written by write_plain; this only looks for sections
      // nested beneath them.
      write_sections(out, *e.value.as_table(), path);
    } else if (is_section_table(e.value)) {
      const Table& sub = *e.value.as_table();
      // If `a` holds just `b` with `x = 1`, only `[a.b]` is written. An empty table keeps its
      // header, since nothing else would record it.
      bool only_tables = !sub.empty() && !has_plain_values(sub);
      if (!only_tables) {
        open_section(out, fmt::format("[{}]", format_key_path(path)));
        write_plain(out, sub);
      }
      write_sections(out, sub, path);
    } else if (is_table_array(e.value)) {
      for (const auto& item : *e.value.as_array()) {
        // Each element gets a header even when it is empty, because the headers are what separate
        // and count the elements.
        open_section(out, fmt::format("[[{}]]", format_key_path(path)));
        write_plain(out, *item.as_table());
        write_sections(out, *item.as_table(), path);
      }
    }
    path.pop_back();
  }
}
}  // namespace

std::string format_key(std::string_view key) { return bare_key(key) ? std::string(key) : format_string(key); }

std::string format_key_path(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& k : path) {
    if (!out.empty()) out += '.';
    out += format_key(k);
  }
  return out;
}

std::string format_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (size_t i = 0; i < text.size(); ++i) {
    // With a signed char, bytes from 0x80 up would be negative and pass the `< 0x20` test; as
    // unsigned they are copied through, which keeps UTF-8 sequences whole.
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) out += fmt::format("\\u{:04X}", c);
        else out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string format_inline(const Value& value) {
  switch (value.kind()) {
    case Kind::String: return format_string(*value.as_string());
    case Kind::Integer: {
      const Integer& i = *value.as_integer();
      // Prefers the original spelling, so 0xFF or 1_000 comes back as written.
      return i.literal.empty() ? i.decimal() : i.literal;
    }
    case Kind::Float: {
      const Float& f = *value.as_float();
      return f.literal.empty() ? Float::of(f.value).literal : f.literal;
    }
    case Kind::Boolean: return *value.as_bool() ? "true" : "false";
    case Kind::DateTime: return value.as_datetime()->literal;
    case Kind::Array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += format_inline(item);
      }
      return out + "]";
    }
    case Kind::Table: {
      const Table& t = *value.as_table();
      if (t.empty()) return "{}";
      std::string body;
      inline_entries(body, t, {});
      return "{ " + body + " }";
    }
  }
  return {};
}

std::string to_toml(const Table& root) {
  std::string out;
  write_plain(out, root);
  std::vector<std::string> path;
  write_sections(out, root, path);
  return out;
}

}  // namespace qv::toml
