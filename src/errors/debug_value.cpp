/*
 * Builds small trees of named values and prints them through one recursive writer, which serves
 * both the compact and the indented form. The debug_of overloads turn texts, paths, hook kinds and
 * whole error chains into such trees. Quoting happens only when a Text node is written, so nodes
 * hold their text unescaped.
 */
#include "errors/debug_value.hpp"

#include "errors/debug_repr.hpp"
#include "errors/error.hpp"

namespace qv::errors {

DebugValue DebugValue::unit(std::string name) { return {Kind::Unit, std::move(name)}; }
DebugValue DebugValue::text(std::string_view value) { return {Kind::Text, std::string(value)}; }
DebugValue DebugValue::raw(std::string value) { return {Kind::Raw, std::move(value)}; }
DebugValue DebugValue::tuple(std::string name, std::vector<DebugValue> items) {
  return {Kind::Tuple, std::move(name), std::move(items)};
}
DebugValue DebugValue::record(std::string name) { return {Kind::Record, std::move(name)}; }
DebugValue DebugValue::list(std::vector<DebugValue> items) { return {Kind::List, "", std::move(items)}; }

// Names and values are appended together because write pairs them by index. The result refers to
// this same object, so a chain begun on a temporary must be used or moved from within the same
// expression.
DebugValue&& DebugValue::field(std::string name, DebugValue value) && {
  field_names_.push_back(std::move(name));
  items_.push_back(std::move(value));
  return std::move(*this);
}

std::string DebugValue::compact() const {
  std::string out;
  write(out, false, 0);
  return out;
}
std::string DebugValue::pretty() const {
  std::string out;
  write(out, true, 0);
  return out;
}

void DebugValue::write(std::string& out, bool pretty, size_t indent) const {
  const bool named = kind_ == Kind::Record;
  auto between = [&](std::string_view open, std::string_view close) {
    // An empty list stays "[]" and an empty tuple "Name()" in both forms, with no line break or
    // padding inside.
    if (items_.empty()) {
      out.append(open).append(close);
      return;
    }
    out.append(open);
    // Compact records alone are padded inside the braces: Context { context: "a" } against
    // Some("a").
    out.append(pretty ? "\n" : (named ? " " : ""));
    for (size_t i = 0; i < items_.size(); ++i) {
      if (pretty)
        out.append(indent + 4, ' ');
      else if (i)
        out.append(", ");
      if (named) out.append(field_names_[i]).append(": ");
      // The child gets the column its own line starts at, so its closing bracket lines up there;
      // compact output ignores the indent.
      items_[i].write(out, pretty, indent + 4);
      if (pretty) out.append(",\n");
    }
    if (pretty)
      out.append(indent, ' ');
    else if (named)
      out.append(" ");
    out.append(close);
  };
  switch (kind_) {
    case Kind::Unit:
    case Kind::Raw: out.append(name_); break;
    case Kind::Text: out.append(debug_quote(name_)); break;
    case Kind::Tuple:
      out.append(name_);
      between("(", ")");
      break;
    case Kind::Record:
      out.append(name_);
      // A record without fields prints as its bare name, without braces.
      if (items_.empty()) break;
      out.append(" ");
      between("{", "}");
      break;
    case Kind::List: between("[", "]"); break;
  }
}

DebugValue debug_of(std::string_view text) { return DebugValue::text(text); }
DebugValue debug_of(const std::string& text) { return DebugValue::text(text); }
DebugValue debug_of(const std::filesystem::path& path) { return DebugValue::text(path.string()); }

DebugValue debug_of(HookType type) { return DebugValue::unit(std::string(hook_row(type).debug_name)); }

DebugValue debug_of(HookSource source) { return DebugValue::unit(source == HookSource::User ? "User" : "Project"); }

DebugValue debug_of(const Error& error) {
  auto link = [&](size_t i) {
    RecordRef r = error.link_record(i);
    return r.debug ? r.debug(r.payload) : DebugValue::text(error.link_text(i));
  };
  // Needs at least one link, since a depth of zero would wrap around.
  size_t i = error.depth() - 1;
  // Starting at the root, each pass wraps the value so far: links a, b give Context { context:
  // "a", source: "b" }.
  DebugValue out = link(i);
  while (i-- > 0) out = DebugValue::record("Context").field("context", link(i)).field("source", std::move(out));
  return out;
}

}  // namespace qv::errors
