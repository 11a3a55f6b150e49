/*
 * Builds template faults and turns them into text. `error` wraps a kind and detail as a
 * `qv::Error`, `template_error_of` gets the record back out of a chain, and `message` extends
 * `description`, which starts from the kind's fixed wording.
 */
#include "tmpl/error.hpp"

namespace qv::tmpl {

std::string_view kind_description(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::SyntaxError: return "syntax error";
    case ErrorKind::UndefinedError: return "undefined value";
    case ErrorKind::InvalidOperation: return "invalid operation";
    case ErrorKind::UnknownFilter: return "unknown filter";
    case ErrorKind::UnknownTest: return "unknown test";
    case ErrorKind::UnknownFunction: return "unknown function";
    case ErrorKind::UnknownMethod: return "unknown method";
    case ErrorKind::TooManyArguments: return "too many arguments";
    case ErrorKind::MissingArgument: return "missing argument";
    case ErrorKind::BadSerialization: return "could not serialize to value";
    case ErrorKind::CannotUnpack: return "cannot unpack";
    case ErrorKind::WriteFailure: return "failed to write output";
    case ErrorKind::OutOfFuel: return "engine ran out of fuel";
  }
  // Reached only by a value outside the enumerators listed above.
  return "invalid operation";
}

std::string TemplateError::description() const {
  std::string out(kind_description(kind));
  if (detail) out += ": " + *detail;
  return out;
}

std::string TemplateError::message() const {
  std::string out = description();
  // Gives, for example, "unknown filter: foo (in page:3)".
  if (line) out += " (in " + name + ":" + std::to_string(*line) + ")";
  return out;
}

Error error(ErrorKind kind, std::optional<std::string> detail) {
  // Name, line and span start empty, so `message` adds no location until a line is set.
  return Error::of(TemplateError{kind, std::move(detail), {}, {}, {}});
}

TemplateError template_error_of(const Error& error) {
  if (const auto* t = error.outermost<TemplateError>()) return *t;
  // The full chain text becomes the detail, so no link's wording is lost.
  return TemplateError{ErrorKind::InvalidOperation, error.full_message(), {}, {}, {}};
}

}  // namespace qv::tmpl
