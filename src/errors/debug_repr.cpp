#include "errors/debug_repr.hpp"

#include <fmt/format.h>

#include <utility>

#include "errors/control_chars.hpp"
#include "errors/error.hpp"

namespace qv::errors {

DebugValue DebugValue::unit(std::string name) {
  DebugValue v;
  v.kind_ = Kind::Unit;
  v.name_ = std::move(name);
  return v;
}
DebugValue DebugValue::text(std::string_view value) {
  DebugValue v;
  v.kind_ = Kind::Text;
  v.name_ = std::string(value);
  return v;
}
DebugValue DebugValue::raw(std::string value) {
  DebugValue v;
  v.kind_ = Kind::Raw;
  v.name_ = std::move(value);
  return v;
}
DebugValue DebugValue::tuple(std::string name, std::vector<DebugValue> items) {
  DebugValue v;
  v.kind_ = Kind::Tuple;
  v.name_ = std::move(name);
  v.items_ = std::move(items);
  return v;
}
DebugValue DebugValue::record(std::string name, std::vector<std::pair<std::string, DebugValue>> fields) {
  DebugValue v;
  v.kind_ = Kind::Record;
  v.name_ = std::move(name);
  for (auto& [n, x] : fields) {
    v.field_names_.push_back(std::move(n));
    v.items_.push_back(std::move(x));
  }
  return v;
}
DebugValue DebugValue::list(std::vector<DebugValue> items) {
  DebugValue v;
  v.kind_ = Kind::List;
  v.items_ = std::move(items);
  return v;
}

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

void DebugValue::write(std::string& out, bool pretty, int indent) const {
  auto pad = [&](int n) { out.append(static_cast<size_t>(n), ' '); };
  auto items_between = [&](std::string_view open, std::string_view close, bool named) {
    if (items_.empty()) {
      out.append(open).append(close);
      return;
    }
    if (pretty) {
      out.append(open).append("\n");
      for (size_t i = 0; i < items_.size(); ++i) {
        pad(indent + 4);
        if (named) out.append(field_names_[i]).append(": ");
        items_[i].write(out, true, indent + 4);
        out.append(",\n");
      }
      pad(indent);
      out.append(close);
    } else {
      out.append(open);
      if (named) out.append(" ");
      for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out.append(", ");
        if (named) out.append(field_names_[i]).append(": ");
        items_[i].write(out, false, indent);
      }
      if (named) out.append(" ");
      out.append(close);
    }
  };
  switch (kind_) {
    case Kind::Unit:
    case Kind::Raw:
      out.append(name_);
      break;
    case Kind::Text:
      out.append(debug_quote(name_));
      break;
    case Kind::Tuple:
      out.append(name_);
      items_between("(", ")", false);
      break;
    case Kind::Record:
      out.append(name_);
      if (items_.empty()) break;
      out.append(" ");
      items_between("{", "}", true);
      break;
    case Kind::List:
      items_between("[", "]", false);
      break;
  }
}

namespace {

bool continuation(std::string_view text, size_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The code point of the two-byte (lead 0xC2) or three-byte (lead 0xE2) sequence at `i`, with
// its length; a zero length when the bytes there are no such sequence.
std::pair<char32_t, size_t> sequence_at(std::string_view text, size_t i) {
  auto byte = [&](size_t at) { return static_cast<char32_t>(static_cast<unsigned char>(text[at])); };
  if (byte(i) == 0xC2 && continuation(text, i + 1)) return {byte(i + 1), 2};
  if (byte(i) == 0xE2 && continuation(text, i + 1) && continuation(text, i + 2))
    return {0x2000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F), 3};
  return {0, 0};
}

}  // namespace

std::string debug_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x80 && is_control_char(c)) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (auto [cp, len] = sequence_at(text, i); len > 0 && (is_control_char(cp) || is_bidi_control(cp))) {
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(cp));
          i += len - 1;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

std::string debug_quote(std::string_view text) { return "\"" + debug_escape(text) + "\""; }

DebugValue debug_of(const std::string& v) { return DebugValue::text(v); }
DebugValue debug_of(std::string_view v) { return DebugValue::text(v); }
DebugValue debug_of(const char* v) { return DebugValue::text(v); }
DebugValue debug_of(const std::filesystem::path& v) { return DebugValue::text(v.string()); }
DebugValue debug_of(bool v) { return DebugValue::raw(v ? "true" : "false"); }
DebugValue debug_of(const Error& e) { return DebugValue::text(e.full_message()); }

}  // namespace qv::errors
