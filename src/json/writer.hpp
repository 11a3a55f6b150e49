#pragma once
// The one JSON writer: every JSON text the program writes comes out of here, in one of two
// layouts. Documents printed for people and scripts use the pretty layout (two-space
// indentation, one member per line, "{}" and "[]" for empty containers); JSON kept for the
// program's own use (cache records, pipeline specs, variables) is compact, without any
// white space.
//
// Strings stay raw UTF-8: only the quotation mark, the backslash and the control characters
// 0x00-0x1F are escaped ("\b", "\t", "\n", "\f", "\r", else lowercase "\u00xx"). Integers are
// exact; floating-point numbers take their shortest round-trip digits, positional for
// decimal exponents -5..15 and scientific outside ("1e-6", "1e+16"), zero as "0.0", and a
// non-finite value as null. Object members keep the order of the value handed over.
//
// Text that is not valid UTF-8 fails the document with "path contains invalid UTF-8
// characters": only paths may reach the writer raw, every other text takes U+FFFD where it
// enters (`utils::utf8_lossy`). `Invalid::Replace` writes such text with U+FFFD instead,
// for records the program keeps for itself.
//
//   QV_TRY(std::string text, json::write(value, json::Layout::Pretty));

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"

namespace qv::json {

enum class Layout { Pretty, Compact };
enum class Invalid { Fail, Replace };

inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

Result<std::string> write(const nlohmann::ordered_json& value, Layout layout, Invalid invalid = Invalid::Fail);
Result<std::string> write(const nlohmann::json& value, Layout layout, Invalid invalid = Invalid::Fail);

// Compact text of a value the program keeps for itself; invalid UTF-8 becomes U+FFFD.
std::string compact(const nlohmann::ordered_json& value);

// A number as it was read (a JSON number text), written out unchanged: a value of the
// document that an edit leaves alone keeps its digits ("1e2", "12345678901234567890123").
nlohmann::ordered_json number_as_written(std::string_view text);

// The scalar forms, appended to `out`.
void append_string(std::string& out, std::string_view utf8);
void append_float(std::string& out, double value);

}  // namespace qv::json
