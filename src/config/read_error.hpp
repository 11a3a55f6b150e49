#pragma once
// The error of every configuration reader, and the frame that reads a record from one TOML
// text so that a failure is located by line and column.
//
// A reader that fails on a value leaves the location open; the table reader that handed the
// value over sets it (`located`) and puts its key in front of the key path (`within`), so the
// error names the innermost value and the path from the root down. Reading from a text
// (`read_text`) attaches the text, and an error still without a location takes the root's
// (line 1, column 1).
//
//   auto r = config::read_text<UserConfig>(text, [](const toml::Table& root) { ... });
//   if (!r) std::cerr << r.error().display();

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "toml/document.hpp"

namespace qv::config {

struct ConfigReadError {
  std::string text_message;
  std::optional<toml::Span> span;
  std::vector<std::string> key_path;  // outermost key first
  std::shared_ptr<const std::string> text;

  static ConfigReadError of(std::string message) { return ConfigReadError{std::move(message), {}, {}, {}}; }

  // Sets the location unless it has one.
  ConfigReadError& located(toml::Span s) {
    if (!span) span = s;
    return *this;
  }
  // Puts a key in front of the key path.
  ConfigReadError& within(std::string key) {
    key_path.insert(key_path.begin(), std::move(key));
    return *this;
  }

  // With a location and the text: the caret display ("TOML parse error at line L, column C",
  // the quoted line, the carets, the message). Otherwise the message and, when the key path is
  // not empty, "in `a.b`". Every line ends with a line feed.
  std::string display() const;
  std::string message() const { return display(); }
};

// A read value or its error.
template <class T>
class [[nodiscard]] ReadResult {
 public:
  ReadResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}             // NOLINT(implicit)
  ReadResult(ConfigReadError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  ConfigReadError& error() & { return std::get<1>(v_); }
  const ConfigReadError& error() const& { return std::get<1>(v_); }
  ConfigReadError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, ConfigReadError> v_;
};

// A text with its leading UTF-8 byte-order mark removed.
std::string_view without_bom(std::string_view text);

// The parse fault of a text as a reader error (located, with the text).
ConfigReadError from_parse_error(const Error& error);

// Reads a record from a parsed document's root table; a failure takes the root's location
// when it has none, and the document's text.
template <class T, class Reader>
ReadResult<T> read_document(const toml::Document& doc, Reader&& read_root) {
  ReadResult<T> r = read_root(doc.root());
  if (!r) {
    r.error().located(doc.root().span);
    r.error().text = std::make_shared<const std::string>(doc.text());
  }
  return r;
}

// Reads a record from a whole text: the byte-order mark is skipped, the text parsed (a syntax
// fault, a repeated key among them, ends the read), and the root table handed to the reader.
template <class T, class Reader>
ReadResult<T> read_text(std::string_view text, Reader&& read_root) {
  auto doc = toml::parse(std::string(without_bom(text)));
  if (!doc) return from_parse_error(doc.error());
  return read_document<T>(*doc, std::forward<Reader>(read_root));
}

}  // namespace qv::config
