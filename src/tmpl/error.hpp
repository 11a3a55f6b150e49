#pragma once
// Faults of the template engine: a kind, an optional detail, and where the template went
// wrong (its name, the line counted from 1, the byte span of the failing piece). A fault is
// the payload of a qv::Error; callbacks registered with an Environment return such errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::tmpl {

// Byte offsets into the template source, end exclusive.
struct Span {
  uint32_t start = 0;
  uint32_t end = 0;
  bool contains(Span other) const { return start <= other.start && other.end <= end; }
  friend bool operator==(const Span&, const Span&) = default;
};

enum class ErrorKind {
  SyntaxError,
  UndefinedError,
  InvalidOperation,
  UnknownFilter,
  UnknownTest,
  UnknownFunction,
  UnknownMethod,
  TooManyArguments,
  MissingArgument,
  BadSerialization,
  CannotUnpack,
  WriteFailure,
  OutOfFuel,
};

// The kind's description ("syntax error", "undefined value", …).
std::string_view kind_description(ErrorKind kind);

struct TemplateError {
  ErrorKind kind = ErrorKind::InvalidOperation;
  std::optional<std::string> detail;
  std::string name;  // the template's name; empty outside a template
  std::optional<size_t> line;
  std::optional<Span> span;

  // "description" or "description: detail".
  std::string description() const;
  // The description, then " (in name:line)" when the fault is located.
  std::string message() const;
};

// An error value of the given kind, for callbacks and helpers.
Error error(ErrorKind kind, std::optional<std::string> detail = std::nullopt);
// The engine's record in an error chain: the outermost link's, or one made of any other
// error as an invalid operation whose detail is the whole chain's text.
TemplateError template_error_of(const Error& error);

}  // namespace qv::tmpl
