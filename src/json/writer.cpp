/*
 * Turns a tree of JSON values into text, compact or indented by two spaces a level. Both `write`
 * overloads hand the root to one recursive writer, which appends to a single string as it walks
 * depth first, so output order is the tree's own iteration order. The walk can fail only on text
 * that is not UTF-8, and then the partial string is dropped and an error returned. Numbers stored
 * as text travel through the tree as tagged binary values and come out byte for byte.
 */
#include "json/writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include "utils/text.hpp"

namespace qv::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";
// The binary subtype that marks a number kept as its text.
constexpr std::uint64_t kNumberAsWritten = 0x4e;

// A template because the two `write` overloads take different tree types. It holds a reference to
// the caller's string, which must outlive it; after a false result that string ends mid-value and
// must not be used.
template <class J>
class ValueWriter {
 public:
  ValueWriter(std::string& out, Layout layout, Invalid invalid) : out_(out), layout_(layout), invalid_(invalid) {}

  // False means a string or key was refused under `Invalid::Fail`; it passes straight up through
  // the enclosing containers. `level` only sets the indentation.
  bool value(const J& v, int level) {
    switch (v.type()) {
      case nlohmann::detail::value_t::null:
      case nlohmann::detail::value_t::discarded:
        out_ += "null";
        return true;
      case nlohmann::detail::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        return true;
      case nlohmann::detail::value_t::number_integer:
        out_ += std::to_string(v.template get<int64_t>());
        return true;
      case nlohmann::detail::value_t::number_unsigned:
        out_ += std::to_string(v.template get<uint64_t>());
        return true;
      case nlohmann::detail::value_t::number_float:
        append_float(out_, v.template get<double>());
        return true;
      case nlohmann::detail::value_t::string:
        return string(v.template get_ref<const std::string&>());
      case nlohmann::detail::value_t::binary: {
        const auto& bytes = v.get_binary();
        // Copied without quotes or checks: "1.10" stays 1.10, where a double would come out as
        // 1.1.
        if (bytes.has_subtype() && bytes.subtype() == kNumberAsWritten) out_.append(bytes.begin(), bytes.end());
        else out_ += "null";
        return true;
      }
      case nlohmann::detail::value_t::array:
        return container(v, level, '[', ']', false);
      case nlohmann::detail::value_t::object:
        return container(v, level, '{', '}', true);
    }
    return true;
  }

 private:
  // Serves keys and values alike. The check comes first because `append_string` copies bytes from
  // 0x80 up unchanged.
  bool string(const std::string& text) {
    if (utils::is_valid_utf8(text)) {
      append_string(out_, text);
      return true;
    }
    if (invalid_ == Invalid::Fail) return false;
    append_string(out_, utils::utf8_lossy(text));
    return true;
  }

  void indent(int level) {
    out_ += '\n';
    out_.append(static_cast<size_t>(level) * 2, ' ');
  }

  bool container(const J& v, int level, char open, char close, bool object) {
    out_ += open;
    // Leaves before any line break, so an empty container stays `[]` or `{}` in the pretty layout
    // too.
    if (v.empty()) {
      out_ += close;
      return true;
    }
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      if (layout_ == Layout::Pretty) indent(level + 1);
      if (object) {
        // Guarded by `object` because nlohmann's iterator throws when asked for the key of an
        // array element.
        if (!string(it.key())) return false;
        out_ += layout_ == Layout::Pretty ? ": " : ":";
      }
      if (!value(*it, level + 1)) return false;
    }
    if (layout_ == Layout::Pretty) indent(level);
    out_ += close;
    return true;
  }

  std::string& out_;
  Layout layout_;
  Invalid invalid_;
};

template <class J>
Result<std::string> write_value(const J& value, Layout layout, Invalid invalid) {
  std::string out;
  if (!ValueWriter<J>(out, layout, invalid).value(value, 0)) return Error::msg(std::string(kInvalidPathText));
  return out;
}

}  // namespace

Result<std::string> write(const nlohmann::ordered_json& value, Layout layout, Invalid invalid) {
  return write_value(value, layout, invalid);
}
Result<std::string> write(const nlohmann::json& value, Layout layout, Invalid invalid) {
  return write_value(value, layout, invalid);
}

// The text is not checked, so the caller must pass a valid JSON number. The result is of binary
// type: `is_number()` is false for it.
nlohmann::ordered_json number_as_written(std::string_view text) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), kNumberAsWritten);
}

std::string compact(const nlohmann::ordered_json& value) {
  // `Invalid::Replace` rules out the one failure, so the result always holds a value.
  return std::move(write(value, Layout::Compact, Invalid::Replace).value());
}

void append_string(std::string& out, std::string_view utf8) {
  out += '"';
  for (char ch : utf8) {
    // Where `char` is signed, a byte from 0x80 up would be negative, pass the `< 0x20` test and
    // index `kHex` out of bounds.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Finite values always get a fraction or an exponent, so a reader can tell them from integers: 3
// becomes `3.0`. JSON has no NaN or infinity, hence `null`.
void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // `signbit` rather than `< 0`, so that negative zero keeps its sign as `-0.0`.
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0.0) {
    out += "0.0";
    return;
  }
  // The shortest round-trip digits in scientific form: "d.ddde±XX".
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // `atoi` takes the sign and the padding zero, so "-07" gives -7; the copy supplies the
  // terminator that `buf` lacks.
  int exp = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
  int n = static_cast<int>(digits.size());
  // Plain notation from 1e-5 up to, but not including, 1e16; 1e15 is written with all its zeros,
  // 1e16 as `1e+16`.
  if (exp >= -5 && exp <= 15) {
    if (exp < 0) {
      out += "0.";
      // 1.5e-05 has digits "15" and exponent -5: four zeros, giving 0.000015.
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    } else if (exp < n - 1) {
      // 123.45 has five digits and exponent 2, so the point goes after the third.
      out += digits.substr(0, static_cast<size_t>(exp) + 1);
      out += '.';
      out += digits.substr(static_cast<size_t>(exp) + 1);
    } else {
      out += digits;
      // 1200 has digits "12" and exponent 3: two zeros are added, then ".0".
      out.append(static_cast<size_t>(exp - n + 1), '0');
      out += ".0";
    }
    return;
  }
  out += digits[0];
  if (n > 1) {
    out += '.';
    out += digits.substr(1);
  }
  out += exp >= 0 ? "e+" : "e-";
  out += std::to_string(std::abs(exp));
}

}  // namespace qv::json
