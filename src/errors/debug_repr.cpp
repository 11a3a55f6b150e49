#include "errors/debug_repr.hpp"

#include <fmt/format.h>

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

// U+202A..U+202E and U+2066..U+2069 from the second and third bytes of their UTF-8 form.
bool bidi_control(char second, char third) {
  auto b = static_cast<unsigned char>(second), c = static_cast<unsigned char>(third);
  return (b == 0x80 && c >= 0xAA && c <= 0xAE) || (b == 0x81 && c >= 0xA6 && c <= 0xA9);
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
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
          // C1 controls (U+0080..U+009F) include a single-byte CSI for some terminals.
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[++i]));
        } else if (c == 0xE2 && i + 2 < text.size() && bidi_control(text[i + 1], text[i + 2])) {
          // Bidirectional overrides and isolates would make the text read as another.
          unsigned low = ((static_cast<unsigned char>(text[i + 1]) & 0x3f) << 6) |
                         (static_cast<unsigned char>(text[i + 2]) & 0x3f);
          out += fmt::format("\\u{{{:x}}}", 0x2000 + low);
          i += 2;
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
