// Python's two ways of formatting values into a text, as templates use them: the `%`
// operator and the `format` filter (printf style), and the `format` method of strings
// (replacement fields with the format specification mini-language).

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tmpl/builtin_helpers.hpp"
#include "utils/text.hpp"

namespace qv::tmpl::detail {

namespace {

// One format specification: [[fill]align][sign][#][0][width][grouping][.precision][type].
struct Spec {
  // Held as a string because one fill character may take several bytes in UTF-8.
  std::string fill = " ";
  char align = 0;  // '<', '>', '^', '=' or none
  // With '-' a sign is shown for negative numbers alone, so this value also stands for no sign
  // given, which format_text relies on.
  char sign = '-';
  bool alternate = false;
  // Takes effect in pad, and there only when no alignment was chosen.
  bool zero = false;
  // Counted in characters, not bytes.
  std::optional<size_t> width;
  char grouping = 0;  // ',' or '_'
  // Its meaning follows the type: digits after the point for 'f', 'e' and '%', significant digits
  // for 'g', and the most characters kept for a text. format_number_int refuses it for integer
  // types.
  std::optional<size_t> precision;
  char type = 0;
  // printf style: the least number of digits of an integer (its precision there).
  std::optional<size_t> min_digits;
};

[[noreturn]] void bad_spec(const std::string& why) { fail(ErrorKind::InvalidOperation, why); }

bool is_align(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// Reads decimal digits from `at` on and leaves `at` on the first character that is not one.
// Finding no digit is an error, worded for the precision because the other callers look for a
// digit before they call.
size_t read_number(std::string_view s, size_t& at) {
  size_t n = 0;
  bool any = false;
  while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
    n = n * 10 + static_cast<size_t>(s[at++] - '0');
    // Tested after each digit, so n is at most 100,000,000 before the next step and n * 10 + 9
    // cannot overflow, however long the run of digits is.
    if (n > 100'000'000) bad_spec("Too many decimal digits in format string");
    any = true;
  }
  if (!any) bad_spec("Format specifier missing precision");
  return n;
}

// One pass from left to right: each optional part is taken only at its own place, and whatever is
// left over makes the specification invalid. "*>+8,.2f" gives fill "*", align '>', sign '+', width
// 8, grouping ',', precision 2 and type 'f'.
Spec parse_spec(std::string_view text) {
  Spec s;
  size_t at = 0;
  auto chars = characters(text);
  // The second character is tried first, so that an alignment sign can itself be the fill: "<<5"
  // means fill '<', align '<', width 5. The split into characters lets a fill of several bytes
  // count as one.
  if (chars.size() >= 2 && chars[1].size() == 1 && is_align(chars[1][0])) {
    s.fill = std::string(chars[0]);
    s.align = chars[1][0];
    // `at` is a byte offset: the bytes of the fill plus one for the alignment sign.
    at = chars[0].size() + 1;
  } else if (!text.empty() && is_align(text[0])) {
    s.align = text[0];
    at = 1;
  }
  if (at < text.size() && (text[at] == '+' || text[at] == '-' || text[at] == ' ')) s.sign = text[at++];
  if (at < text.size() && text[at] == 'z') ++at;
  if (at < text.size() && text[at] == '#') {
    s.alternate = true;
    ++at;
  }
  // The first 0 is taken as the flag and not as part of the width, so "08" is the zero flag with
  // width 8.
  if (at < text.size() && text[at] == '0') {
    s.zero = true;
    ++at;
  }
  if (at < text.size() && text[at] >= '0' && text[at] <= '9') s.width = read_number(text, at);
  if (at < text.size() && (text[at] == ',' || text[at] == '_')) s.grouping = text[at++];
  if (at < text.size() && text[at] == '.') {
    ++at;
    s.precision = read_number(text, at);
  }
  // No check of the letter here: which types are allowed depends on the value, so each formatting
  // function refuses those it does not know.
  if (at < text.size()) s.type = text[at++];
  if (at != text.size()) bad_spec("Invalid format specifier");
  return s;
}

// `body` padded to the width; `split` is where "=" alignment puts the padding (after the
// sign and base prefix).
std::string pad(std::string body, const Spec& s, char default_align, size_t split = 0) {
  const size_t shown = characters(body).size();
  if (!s.width || *s.width <= shown) return body;
  const size_t n = *s.width - shown;
  // Charged before the padding is built, since a short specification can ask for a very large
  // width.
  charge_bytes(body.size() + n * s.fill.size());
  std::string fill = s.fill;
  char align = s.align;
  // The zero flag gives way to an explicit alignment. For numbers, whose default is '>', it turns
  // into '=' so that the zeros land after the sign: -42 with "06" has split 1 and n 3, which gives
  // "-00042". A text keeps its '<', so "ab" with "05" becomes "ab000".
  if (!align && s.zero) {
    fill = "0";
    align = default_align == '>' ? '=' : default_align;
  }
  if (!align) align = default_align;
  auto run = [&](size_t k) {
    std::string out;
    for (size_t i = 0; i < k; ++i) out += fill;
    return out;
  };
  switch (align) {
    case '<': return body + run(n);
    // An odd remainder goes to the right: "ab" in width 5 gets one fill before it and two after.
    case '^': return run(n / 2) + body + run(n - n / 2);
    // `split` is a byte offset into the body. Callers that pass none have 0, and the padding then
    // goes in front of everything.
    case '=': return body.substr(0, split) + run(n) + body.substr(split);
    default: return run(n) + body;
  }
}

// Digits with a separator every `every` digits from the right.
std::string grouped(const std::string& digits, char sep, size_t every) {
  if (!sep) return digits;
  std::string out;
  // The length of the short first group, 0 when the digits divide evenly. For 1234567 by threes it
  // is 1, so separators go before indexes 1 and 4: "1,234,567". The test i > 0 keeps a separator
  // from leading the text when there is no short group.
  size_t lead = digits.size() % every;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i >= lead && i > 0 && (i - lead) % every == 0) out += sep;
    out += digits[i];
  }
  return out;
}

// The sign shown before a number formatted from its magnitude; a minus appears whatever flag was
// given.
std::string sign_of(bool negative, char sign) {
  if (negative) return "-";
  if (sign == '+') return "+";
  if (sign == ' ') return " ";
  return "";
}

// Declared ahead because integers with a float type are handed over to it.
std::string format_number_float(double v, const Spec& given);

std::string format_number_int(int64_t v, const Spec& s) {
  switch (s.type) {
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case '%':
      // The conversion to double rounds integers beyond 2^53 that it cannot hold exactly:
      // 9007199254740993 is shown as 9007199254740992.
      return format_number_float(static_cast<double>(v), s);
    default: break;
  }
  // This test must follow the float types, for which a precision is fine with an integer value.
  // The printf conversions get past it by moving their precision to min_digits first.
  if (s.precision) bad_spec("Precision not allowed in integer format specifier");
  const bool negative = v < 0;
  // Negated as an unsigned number, because the smallest int64_t has no positive counterpart in its
  // own type; here it becomes 2^63.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  if (s.type == 'c') {
    // The range of Unicode code points, checked before the cast to 32 bits could cut a larger
    // value down to a valid one.
    if (v < 0 || v > 0x10FFFF) fail(ErrorKind::InvalidOperation, "%c arg not in range(0x110000)");
    std::string ch;
    utils::append_utf8(ch, static_cast<uint32_t>(v));
    return pad(ch, s, '<');
  }
  int base = 10;
  std::string prefix;
  switch (s.type) {
    case 0: case 'd': case 'n': break;
    case 'b': base = 2; prefix = "0b"; break;
    case 'o': base = 8; prefix = "0o"; break;
    case 'x': base = 16; prefix = "0x"; break;
    case 'X': base = 16; prefix = "0X"; break;
    default: bad_spec(std::string("Unknown format code '") + s.type + "' for object of type 'int'");
  }
  // The prefix is chosen along with the base and dropped again unless '#' asked for it.
  if (!s.alternate) prefix.clear();
  if (s.grouping == ',' && base != 10) bad_spec("Cannot specify ',' with '" + std::string(1, s.type) + "'.");
  const char* alphabet = s.type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string digits;
  // Builds the digits from the last to the first. The body runs before the test so that zero
  // yields "0" and not an empty text. For 255 in base 16 both rounds give 15, hence "ff".
  do {
    digits.insert(digits.begin(), alphabet[magnitude % static_cast<uint64_t>(base)]);
    magnitude /= static_cast<uint64_t>(base);
  } while (magnitude);
  // These zeros belong to the number and come after the prefix, unlike padding to a width: "%.5d"
  // of 42 gives "00042" and "%#.4x" of 255 gives "0x00ff".
  if (s.min_digits && digits.size() < *s.min_digits) {
    charge_bytes(*s.min_digits);
    digits.insert(0, *s.min_digits - digits.size(), '0');
  }
  // Decimal digits go in threes, the other bases in fours, so 0xdeadbeef with "_x" reads
  // "dead_beef".
  digits = grouped(digits, s.grouping, base == 10 ? 3 : 4);
  // Sign and prefix are kept together so that their length can serve as the split. -255 with
  // "#010x" has the head "-0x" and the digits "ff"; the five missing places are filled between
  // them: "-0x00000ff".
  std::string head = sign_of(negative, s.sign) + prefix;
  return pad(head + digits, s, '>', head.size());
}

// Formats through the C library. Callers pass a magnitude without its sign, which they add
// themselves, and the precision goes in as an argument through ".*", so the format string holds
// nothing but the flag and the conversion.
std::string printf_float(const char* conversion, bool alternate, size_t precision, double v) {
  charge_bytes(precision + 32);  // the C library builds that many digits before we see them
  std::string format = std::string("%") + (alternate ? "#" : "") + ".*" + conversion;
  // A first call without a buffer only measures the text; the second one writes it.
  int n = std::snprintf(nullptr, 0, format.c_str(), static_cast<int>(precision), v);
  if (n < 0) fail(ErrorKind::InvalidOperation, "cannot format number");
  // The length is charged as well because the precision does not bound it: 1e300 as "%f" has 301
  // digits before the point.
  charge_bytes(static_cast<size_t>(n));
  // One byte more than the text, for the terminating zero that snprintf writes and that is taken
  // off afterwards.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format.c_str(), static_cast<int>(precision), v);
  out.pop_back();
  return out;
}

// A fixed-point text with the integer part grouped.
std::string group_fixed(const std::string& text, char sep) {
  if (!sep) return text;
  // The integer part ends at the first character that is not a digit, such as the point or an
  // exponent's 'e'. 1234567.891 becomes "1,234,567" plus ".891"; with digits alone the whole text
  // is grouped.
  size_t end = text.find_first_not_of("0123456789");
  return grouped(text.substr(0, end), sep, 3) + (end == std::string::npos ? "" : text.substr(end));
}

// Without a type and with a precision: like 'g', but the exponent form from precision - 1 on
// and at least one digit after the point in the fixed form.
std::string general_without_type(double magnitude, size_t precision, bool alternate) {
  size_t p = precision == 0 ? 1 : precision;
  // The exponent is read from the number already rounded to p digits, as rounding may raise it.
  // 9.96 with precision 2 gives "1.0e+01", so the exponent is 1 and not 0, and the result is
  // "1e+01".
  std::string sci = printf_float("e", false, p - 1, magnitude);
  int exponent = std::atoi(sci.c_str() + sci.find('e') + 1);
  auto trim = [&](std::string t) {
    if (alternate) return t;
    // The exponent is set aside so that its own zeros survive: "1.50e+10" loses one zero of the
    // mantissa and becomes "1.5e+10".
    size_t e = t.find('e');
    std::string mantissa = t.substr(0, e), rest = e == std::string::npos ? "" : t.substr(e);
    if (mantissa.find('.') != std::string::npos) {
      while (mantissa.back() == '0') mantissa.pop_back();
      if (mantissa.back() == '.') mantissa.pop_back();
    }
    return mantissa + rest;
  };
  // p - 1 - exponent decimals keep p significant digits. 1234.5 with precision 6 has exponent 3,
  // so two decimals give "1234.50", trimmed to "1234.5". 1200 with precision 5 is trimmed to
  // "1200" and gets its ".0" back, while with precision 4 it takes the exponent form, "1.2e+03".
  if (exponent >= -4 && exponent < static_cast<int>(p) - 1) {
    std::string fixed = trim(printf_float("f", false, static_cast<size_t>(static_cast<int>(p) - 1 - exponent), magnitude));
    if (fixed.find('.') == std::string::npos) fixed += ".0";
    return fixed;
  }
  return trim(sci);
}

std::string format_number_float(double v, const Spec& s) {
  // Read from the sign bit rather than by v < 0, so that -0.0 keeps its minus. The body is made
  // from the magnitude, which leaves the sign to sign_of and lets '=' padding go behind it.
  const bool negative = std::signbit(v);
  const double magnitude = std::fabs(v);
  const bool upper_case = s.type == 'E' || s.type == 'F' || s.type == 'G';
  std::string body;
  // Handled apart because these have no digits for a precision or a grouping to act on.
  if (std::isnan(v) || std::isinf(v)) {
    body = std::isnan(v) ? "nan" : "inf";
    if (upper_case) body = upper(body);
    if (s.type == '%') body += '%';
  } else {
    // The default of 6 serves the types with a letter. Without a type the precision itself is
    // looked at again, since its absence selects format_float.
    const size_t precision = s.precision.value_or(6);
    switch (s.type) {
      case 'f': case 'F': body = group_fixed(printf_float("f", s.alternate, precision, magnitude), s.grouping); break;
      case 'e': case 'E': body = printf_float(s.type == 'e' ? "e" : "E", s.alternate, precision, magnitude); break;
      case 'g': case 'G': body = printf_float(s.type == 'g' ? "g" : "G", s.alternate, precision, magnitude); break;
      case '%':
        // The sign '%' is added after grouping: 12.5 with ",.1%" becomes 1250.0 and then
        // "1,250.0%".
        body = group_fixed(printf_float("f", s.alternate, precision, magnitude * 100), s.grouping) + "%";
        break;
      case 0: case 'n':
        if (s.precision) {
          body = general_without_type(magnitude, *s.precision, s.alternate);
        } else {
          format_float(magnitude, body);
        }
        if (s.grouping) body = group_fixed(body, s.grouping);
        break;
      default: bad_spec(std::string("Unknown format code '") + s.type + "' for object of type 'float'");
    }
  }
  std::string head = sign_of(negative, s.sign);
  return pad(head + body, s, '>', head.size());
}

// Refuses the parts that have a meaning for numbers only, then cuts to the precision and pads. The
// cut comes first: "hello" with "5.2" is "he" followed by three spaces.
std::string format_text(std::string_view text, const Spec& s) {
  if (s.type && s.type != 's') bad_spec(std::string("Unknown format code '") + s.type + "' for object of type 'str'");
  if (s.sign != '-') bad_spec("Sign not allowed in string format specifier");
  if (s.align == '=') bad_spec("'=' alignment not allowed in string format specifier");
  std::string body(text);
  if (s.precision) {
    auto chars = characters(text);
    // Cut by characters, as cutting by bytes could leave half of one at the end.
    if (chars.size() > *s.precision) {
      body.clear();
      for (size_t i = 0; i < *s.precision; ++i) body += chars[i];
    }
  }
  return pad(std::move(body), s, '<');
}

// Python's names for the kinds that are called otherwise here, for use in error messages.
std::string type_name_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: return "NoneType";
    case Value::Kind::List: return "list";
    case Value::Kind::Map: return "dict";
    default: return std::string(v.kind_name());
  }
}

// `format(value, spec)`.
std::string format_with_spec(const Value& v, std::string_view spec_text) {
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  // Without a specification a value of whatever kind gives its plain text. Lists, maps and none
  // have no other way through, because a specification for them ends in the failure below.
  if (spec_text.empty()) return v.to_string();
  Spec s = parse_spec(spec_text);
  if (v.is_string()) return format_text(v.str(), s);
  // With a specification a boolean counts as the number 1 or 0, so "d" of true gives "1".
  if (v.is_bool()) return format_number_int(v.as_bool() ? 1 : 0, s);
  if (v.is_int()) return format_number_int(v.as_int(), s);
  if (v.is_float()) return format_number_float(v.as_float(), s);
  fail(ErrorKind::InvalidOperation, "unsupported format string passed to " + type_name_of(v) + ".__format__");
}

// --- printf style ---

double float_argument(const Value& v, char type) {
  if (v.is_number()) return v.as_number();
  if (v.is_bool()) return v.as_bool() ? 1.0 : 0.0;
  // Tested before the general failure so that an undefined value is reported as such and not as a
  // wrong type.
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  fail(ErrorKind::InvalidOperation,
       std::string("%") + type + " format: a real number is required, not " + type_name_of(v));
}

int64_t int_argument(const Value& v, char type) {
  if (v.is_int()) return v.as_int();
  if (v.is_bool()) return v.as_bool() ? 1 : 0;
  // The decimal conversions cut a float toward zero, so -3.9 becomes -3. The others, such as %x,
  // refuse a float.
  if (v.is_float() && (type == 'd' || type == 'i' || type == 'u')) {
    double f = std::trunc(v.as_float());
    // Casting a float outside the range of int64_t is undefined behaviour. The bound lies a little
    // below 2^63, about 9.223e18; infinities and NaN are caught by isfinite.
    if (!std::isfinite(f) || std::fabs(f) >= 9.2e18) fail(ErrorKind::InvalidOperation, "cannot convert float to integer");
    return static_cast<int64_t>(f);
  }
  if (v.is_undefined()) fail(ErrorKind::UndefinedError);
  fail(ErrorKind::InvalidOperation, std::string("%") + type + " format: " +
                                        (type == 'd' || type == 'i' || type == 'u' ? "a real number" : "an integer") +
                                        " is required, not " + type_name_of(v));
}

// Translates a printf conversion into the Spec that the shared formatting functions understand.
// The Spec is taken by value, so it can be adjusted freely for this one conversion.
std::string convert_one(const Value& v, Spec s, char type) {
  // A number with the zero flag is left without an alignment, because pad applies the flag only
  // then. For the text conversions the flag has no effect: "%05s" of "ab" pads with three spaces.
  if (!s.align) s.align = s.zero && type != 's' && type != 'r' && type != 'a' ? 0 : '>';  // printf pads on the left
  switch (type) {
    case 's': s.type = 0; return format_text(text_of(v), s);
    case 'r':
    case 'a': s.type = 0; return format_text(repr_of(v), s);
    case 'c': {
      if (v.is_string()) {
        if (characters(v.str()).size() != 1) fail(ErrorKind::InvalidOperation, "%c requires an int or a unicode character");
        s.type = 0;
        return format_text(v.str(), s);
      }
      s.type = 'c';
      return format_number_int(int_argument(v, 'c'), s);
    }
    case 'd': case 'i': case 'u':
      // In printf the precision of an integer is its least number of digits. It has to leave
      // `precision`, which format_number_int would refuse.
      s.min_digits = s.precision;
      s.precision.reset();
      s.type = 'd';
      return format_number_int(int_argument(v, type), s);
    case 'o': case 'x': case 'X':
      s.min_digits = s.precision;
      s.precision.reset();
      s.type = type;
      return format_number_int(int_argument(v, type), s);
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G':
      s.type = type;
      return format_number_float(float_argument(v, type), s);
    default: fail(ErrorKind::InvalidOperation, std::string("unsupported format character '") + type + "'");
  }
}

// The arguments of `format % values`: a list stands for a tuple (unless one conversion
// takes the whole list), a map for named values, anything else for itself.
struct PercentArgs {
  std::vector<Value> positional;
  // Points at the caller's value and owns nothing; it is set when the right operand is a mapping
  // and is what "%(name)s" needs.
  const Value* mapping = nullptr;
  size_t next = 0;
  // Gives the next positional argument, for conversions and '*' alike. The reference points into
  // `positional`, which must not change while it is in use.
  const Value& take() {
    if (next >= positional.size()) fail(ErrorKind::InvalidOperation, "not enough arguments for format string");
    return positional[next++];
  }
};

// Counts the conversions ahead of the real parse, to decide how a list is to be taken. "%%" is
// stepped over as a pair: "%d of %d%%" counts two. Writing the bound as i + 1 keeps an empty
// format from wrapping below zero.
size_t conversions_in(std::string_view format) {
  size_t n = 0;
  for (size_t i = 0; i + 1 < format.size(); ++i)
    if (format[i] == '%') {
      if (format[i + 1] == '%') ++i;
      else ++n;
    }
  return n;
}

}  // namespace

std::string percent_format(std::string_view format, const Value& values, bool arguments) {
  PercentArgs args;
  // With one conversion and a list that has not exactly one item, the list is the argument itself:
  // "%s" with [1, 2] prints the whole list, while "%s" with [1] prints 1. `arguments` set to true
  // spreads a list in every case.
  if (values.is_list() && (arguments || !(conversions_in(format) == 1 && values.items().size() != 1)))
    args.positional = values.items();
  else
    args.positional = {values};
  // The map stays the single positional argument too, so a plain "%s" can print it whole.
  if (is_mapping(values)) args.mapping = &values;
  bool used_keys = false;
  std::string out;
  for (size_t i = 0; i < format.size();) {
    char c = format[i];
    if (c != '%') {
      size_t next = format.find('%', i);
      out.append(format.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
      i = next == std::string_view::npos ? format.size() : next;
      continue;
    }
    ++i;
    if (i >= format.size()) fail(ErrorKind::InvalidOperation, "incomplete format");
    std::optional<Value> keyed;
    if (format[i] == '(') {
      size_t close = format.find(')', i);
      if (close == std::string_view::npos) fail(ErrorKind::InvalidOperation, "incomplete format key");
      if (!args.mapping) fail(ErrorKind::InvalidOperation, "format requires a mapping");
      keyed = get_item(*args.mapping, Value(format.substr(i + 1, close - i - 1)));
      if (keyed->is_undefined())
        fail(ErrorKind::InvalidOperation, "missing key " + repr_of(Value(format.substr(i + 1, close - i - 1))));
      used_keys = true;
      i = close + 1;
    }
    Spec s;
    // Flags may come in any order and repeat. '+' wins over a space whichever comes first.
    for (; i < format.size(); ++i) {
      char f = format[i];
      if (f == '-') s.align = '<';
      else if (f == '0') s.zero = true;
      else if (f == '+') s.sign = '+';
      else if (f == ' ' && s.sign != '+') s.sign = ' ';
      else if (f == '#') s.alternate = true;
      else break;
    }
    // As in printf, '-' cancels '0' regardless of their order.
    if (s.align == '<') s.zero = false;
    // Reads a width or a precision, either as digits or, for '*', from the next argument, and
    // leaves `into` alone when there is neither. Since '*' takes arguments in passing, "%*.*f"
    // with [8, 2, 3.14159] uses 8 and 2 first and then formats the third as "3.14" after four
    // spaces.
    auto number = [&](std::optional<size_t>& into) {
      if (i < format.size() && format[i] == '*') {
        ++i;
        const Value& w = args.take();
        if (!w.is_int()) fail(ErrorKind::InvalidOperation, "* wants int");
        int64_t n = w.as_int();
        // A negative width given through '*' means left alignment in its absolute value, so -5
        // acts like "%-5".
        if (n < 0) {
          s.align = '<';
          n = -n;
        }
        into = static_cast<size_t>(n);
      } else if (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        into = read_number(format, i);
      }
    };
    number(s.width);
    if (i < format.size() && format[i] == '.') {
      ++i;
      // A point without a number means precision 0: "%.f" of 3.7 gives "4".
      if (i < format.size() && (format[i] == '*' || (format[i] >= '0' && format[i] <= '9'))) number(s.precision);
      else s.precision = 0;
    }
    while (i < format.size() && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L')) ++i;
    if (i >= format.size()) fail(ErrorKind::InvalidOperation, "incomplete format");
    char type = format[i++];
    // Handled before an argument is taken, since "%%" uses none.
    if (type == '%') {
      out += '%';
      continue;
    }
    out += convert_one(keyed ? *keyed : args.take(), s, type);
    charge_bytes(out.size());
  }
  // Positional arguments must all be used, so "hello" % 5 fails. A map may go unused, as may some
  // of its keys.
  if (!used_keys && !args.mapping && args.next < args.positional.size())
    fail(ErrorKind::InvalidOperation, "not all arguments converted during string formatting");
  return out;
}

std::string brace_format(std::string_view format, const Args& args) {
  // Whether fields are numbered automatically ("{}") or by hand ("{0}"). It is unset until the
  // first such field decides, and nested fields share it along with the counter. Named fields do
  // not touch it.
  std::optional<bool> automatic;
  size_t next_auto = 0;
  auto argument = [&](std::string_view name) -> Value {
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) {
      size_t index = 0;
      if (name.empty()) {
        // An unset optional equals neither true nor false, so the first positional field passes in
        // either style.
        if (automatic == false)
          fail(ErrorKind::InvalidOperation, "cannot switch from manual field specification to automatic field numbering");
        automatic = true;
        index = next_auto++;
      } else {
        if (automatic == true)
          fail(ErrorKind::InvalidOperation, "cannot switch from automatic field numbering to manual field specification");
        automatic = false;
        size_t at = 0;
        index = read_number(name, at);
        // A name that starts with a digit must be digits throughout: for "0x" the reading stops at
        // 1 and the name is refused.
        if (at != name.size()) fail(ErrorKind::InvalidOperation, "invalid field name " + std::string(name));
      }
      if (index >= args.positional.size())
        fail(ErrorKind::InvalidOperation,
             "Replacement index " + std::to_string(index) + " out of range for positional args tuple");
      return args.positional[index];
    }
    if (const Value* v = args.kwarg(name)) return *v;
    fail(ErrorKind::InvalidOperation, "missing key " + repr_of(Value(name)));
  };
  // "name", then ".attr" and "[key]" steps.
  auto field_value = [&](std::string_view field) -> Value {
    // "user.names[0]" looks up the argument "user", then its item "names", then item 0 of that.
    // Without a step `end` is npos and the whole field is the name.
    size_t end = field.find_first_of(".[");
    Value v = argument(field.substr(0, end));
    while (end != std::string_view::npos && end < field.size()) {
      if (field[end] == '.') {
        size_t stop = field.find_first_of(".[", end + 1);
        // An attribute step is an item lookup under a text key, the same access that "[key]"
        // makes. When no further step follows, `stop` is npos and the key runs to the end of the
        // field.
        v = get_item(v, Value(field.substr(end + 1, stop == std::string_view::npos ? stop : stop - end - 1)));
        end = stop;
      } else {
        size_t close = field.find(']', end);
        if (close == std::string_view::npos) fail(ErrorKind::InvalidOperation, "Missing ']' in format string");
        std::string_view key = field.substr(end + 1, close - end - 1);
        auto number = parse_int(key);
        // Keys that start with a digit and parse as an integer are used as numbers. "-1" stays a
        // text, as in Python, where it is no index inside a field either.
        v = get_item(v, number && !key.empty() && key[0] >= '0' && key[0] <= '9' ? Value(*number) : Value(key));
        end = close + 1;
      }
      // Checked after each step, so that no lookup is made on an undefined value and the failure
      // comes at the first missing link.
      if (v.is_undefined()) fail(ErrorKind::UndefinedError);
    }
    return v;
  };
  // Held in a std::function so that it can call itself for the specification of a field, which may
  // contain fields of its own. `depth` tells how far down that is.
  std::function<std::string(std::string_view, int)> expand = [&](std::string_view text, int depth) -> std::string {
    std::string out;
    for (size_t i = 0; i < text.size();) {
      char c = text[i];
      if (c == '}') {
        if (i + 1 < text.size() && text[i + 1] == '}') {
          out += '}';
          i += 2;
          continue;
        }
        fail(ErrorKind::InvalidOperation, "Single '}' encountered in format string");
      }
      if (c != '{') {
        out += c;
        ++i;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == '{') {
        out += '{';
        i += 2;
        continue;
      }
      // The field up to its matching "}", nested fields inside the format specification.
      size_t j = i + 1;
      // Counts braces until the field closes. In "{:{width}}" the count goes 1, 2, 1, 0 and j ends
      // one past the last brace, hence the - 2 for the length of what lies between.
      int open = 1;
      for (; j < text.size() && open > 0; ++j) {
        if (text[j] == '{') ++open;
        else if (text[j] == '}') --open;
      }
      if (open > 0) fail(ErrorKind::InvalidOperation, "expected '}' before end of string");
      std::string_view inner = text.substr(i + 1, j - i - 2);
      size_t colon = std::string_view::npos, bang = std::string_view::npos;
      // Finds the conversion and the specification. Inside brackets '!' and ':' belong to a key,
      // as in "{d[a:b]}". The search ends at the first ':', so a '!' after it is part of the
      // specification, as in "{x:!>5}".
      for (size_t k = 0, brackets = 0; k < inner.size(); ++k) {
        if (inner[k] == '[') ++brackets;
        else if (inner[k] == ']' && brackets) --brackets;
        else if (!brackets && inner[k] == '!' && bang == std::string_view::npos) bang = k;
        else if (!brackets && inner[k] == ':') {
          colon = k;
          break;
        }
      }
      // npos is the largest value, so the smaller of the two is the end of the name, or the whole
      // field when neither was found.
      std::string_view field = inner.substr(0, std::min(colon, bang));
      // The value is resolved before the nested specification. With automatic numbering "{:{}}"
      // therefore takes its value from argument 0 and its width from argument 1.
      Value v = field_value(field);
      if (bang != std::string_view::npos && bang < colon) {
        std::string_view conversion = inner.substr(bang + 1, colon == std::string_view::npos ? colon : colon - bang - 1);
        // The conversion makes the value a string, so the specification that follows is applied as
        // for a text.
        if (conversion == "r" || conversion == "a") v = Value(repr_of(v));
        else if (conversion == "s") v = Value(text_of(v));
        else fail(ErrorKind::InvalidOperation, "Unknown conversion specifier " + std::string(conversion));
      }
      std::string spec;
      if (colon != std::string_view::npos) {
        // The outer text has depth 0 and a specification inside it depth 1. A specification within
        // that is expanded at depth 2, where a field with yet another one is refused, which bounds
        // the recursion.
        if (depth > 1) fail(ErrorKind::InvalidOperation, "Max string recursion exceeded");
        spec = expand(inner.substr(colon + 1), depth + 1);
      }
      out += format_with_spec(v, spec);
      charge_bytes(out.size());
      i = j;
    }
    return out;
  };
  return expand(format, 0);
}

}  // namespace qv::tmpl::detail
