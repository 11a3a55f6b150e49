#pragma once
// I/O failures as error links. Callers test the kind ("not found" for a missing tool,
// "timed out", "interrupted" for cancellation) through `io_kind`.

#include <optional>
#include <string>

#include "errors/error.hpp"

namespace qv::utils {

enum class IoKind {
  NotFound,
  PermissionDenied,
  NotADirectory,
  AlreadyExists,
  Interrupted,
  TimedOut,
  InvalidInput,
  InvalidData,  // bytes that do not have the expected form (invalid UTF-8, a bad path answer)
  BrokenPipe,
  Other,
};

IoKind io_kind_from_errno(int err);

struct IoError {
  IoKind kind = IoKind::Other;
  int os_error = 0;  // errno, 0 when the error did not come from the system
  std::string text;
  std::string message() const { return text; }
};

// An error from an errno value: the system's text with " (os error N)".
Error os_error(int err);
// An error of a kind with a text of our own.
Error io_error(IoKind kind, std::string text);
// The kind of the first I/O link of the chain (a SpawnError keeps its cause's kind).
std::optional<IoKind> io_kind(const Error& error);

}  // namespace qv::utils
