/*
 * Turns reader and parser failures into text for display and strips a leading byte-order mark.
 */
#include "config/read_error.hpp"

#include "errors/debug_repr.hpp"
#include "utils/text.hpp"

namespace qv::config {

std::string ConfigReadError::display() const {
  // Carets need both parts; with either missing, the message and key path stand in.
  if (span && text) return toml::render_error(*text, *span, text_message);
  std::string out = utils::escape_for_display(text_message) + "\n";
  if (!key_path.empty()) {
    std::string path;
    for (const auto& k : key_path) {
      if (!path.empty()) path += '.';
      path += errors::debug_escape(k);  // keys come from the file
    }
    out += "in `" + utils::escape_for_display(path) + "`\n";  // and their bidi controls
  }
  return out;
}

std::string_view without_bom(std::string_view text) {
  // The mark is three bytes, so a shorter text compares unequal and is returned whole.
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

ConfigReadError from_parse_error(const Error& error) {
  // Other errors keep just their message, with no span or text.
  if (const auto* pe = error.find<toml::ParseError>()) return ConfigReadError{pe->text_message, pe->span, {}, pe->text};
  return ConfigReadError::of(error.message());
}

}  // namespace qv::config
