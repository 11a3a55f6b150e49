/*
 * Builds the texts of configuration reading errors in two steps: the found_ functions render the
 * offending value, and the invalid_ functions join that rendering to an expectation. Text from the
 * file is escaped or quoted where it is first rendered, so the invalid_ functions insert both
 * arguments as they are and must not be handed raw file text. Nothing here keeps state or knows
 * positions; the reader adds those when it wraps the message.
 */
#include "config/describe/messages.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "errors/debug_repr.hpp"

namespace qv::config::describe {

std::string escaped(std::string_view text) { return errors::debug_escape(text); }

std::string found_string(std::string_view text) { return "string " + errors::debug_quote(text); }

std::string found_integer(const toml::Integer& value) {
  switch (value.width()) {
    // The reader reports a 128-bit integer as a wrong type even when a narrower one would be out
    // of range, so the text names the width.
    case toml::IntWidth::I128: return fmt::format("integer `{}` as i128", value.decimal());
    case toml::IntWidth::U128: return fmt::format("integer `{}` as u128", value.decimal());
    default: return fmt::format("integer `{}`", value.decimal());
  }
}

std::string found_float(double value) { return fmt::format("floating point `{}`", plain_decimal(value)); }

std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string plain_decimal(double value) {
  // NaN and infinity must leave first: their to_chars text has no exponent, and stoi below would
  // throw on it.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // The shortest digits that read back, then written out without an exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  bool negative = !sci.empty() && sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  size_t e = sci.find('e');
  std::string digits;
  // Drops the point, so 1.25e+01 leaves the digits 125 and the exponent 1.
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exponent = std::stoi(std::string(sci.substr(e + 1)));
  // digits = d1 d2 d3 …, the value d1.d2d3… × 10^exponent.
  int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point <= 0) {
    // 0.0015 is 1.5e-03: point is -2, so two zeros go before 15.
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    // 1000 is 1e+03: point is 4 and there is one digit, so three zeros and ".0" follow.
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    // 12.5 has digits 125 and point 2, which splits them into 12 and 5.
    out = digits.substr(0, static_cast<size_t>(point)) + "." + digits.substr(static_cast<size_t>(point));
  }
  // Negative zero keeps its sign and gives "-0.0".
  return negative ? "-" + out : out;
}

std::string one_of(std::span<const std::string_view> items) {
  auto quoted = [](std::string_view s) { return "`" + escaped(s) + "`"; };
  // Reached when a record has no keys of its own to list.
  if (items.empty()) return "nothing";
  if (items.size() == 1) return quoted(items[0]);
  if (items.size() == 2) return quoted(items[0]) + " or " + quoted(items[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quoted(items[i]);
  }
  return out;
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", escaped(key)); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", escaped(key)); }
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  return fmt::format("unknown variant `{}`, expected {}", escaped(word), one_of(words));
}

std::string unknown_field(std::string_view key, std::span<const std::string_view> keys) {
  return fmt::format("unknown field `{}`, expected {}", escaped(key), one_of(keys));
}
std::string colon_in_name(std::string_view name) {
  return fmt::format("hook name '{}' cannot contain colons", escaped(name));
}

}  // namespace qv::config::describe
