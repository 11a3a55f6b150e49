#pragma once
// Process-level outcomes that decide how a failed run ends: a child that exited badly, a
// failed hook command, a declined approval, an error already shown, an interruption.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "errors/error.hpp"
#include "errors/hook_kinds.hpp"

namespace qv::app_error {

struct AppError {
  struct ChildProcessExited {
    int32_t code = 1;
    std::optional<int32_t> physical_signal;  // the signal that killed the child
    std::optional<int32_t> cancellation;     // the signal that made us cancel it
  };
  struct HookCommandFailed {
    errors::HookType hook_type;
    errors::HookSource source;
    std::optional<std::string> command_name;  // absent for an unnamed command
    std::optional<std::string> template_;     // the command's template text
    Error error;                              // what went wrong; the chain continues into it
  };
  struct CommandNotApproved {};
  struct AlreadyDisplayed {
    int32_t exit_code = 1;
  };
  struct Interrupted {
    int32_t signal = 2;
    std::optional<std::string> hint;
  };
  using Variant = std::variant<ChildProcessExited, HookCommandFailed, CommandNotApproved, AlreadyDisplayed, Interrupted>;
  Variant v;

  AppError(Variant value) : v(std::move(value)) {}  // NOLINT(implicit)

  template <class T>
  const T* as() const {
    return std::get_if<T>(&v);
  }

  // Plain display text ("exit code 3", "pre-merge user:lint failed", "Terminated", …).
  std::string message() const;
  // The block printed for the final error (may be empty).
  std::string render() const;
  // A hook failure's underlying error follows this link in a chain.
  void visit_causes(CauseVisitor& v) const {
    if (auto* h = as<HookCommandFailed>()) v.error(h->error);
  }
};

// A child that ended unsuccessfully: 128 + the signal that ended it, else its exit code.
AppError::ChildProcessExited child_process_exited(std::optional<int32_t> code, std::optional<int32_t> signal);

// "{type} {source}:{name}" or "{type} {source} hook".
std::string hook_label(errors::HookSource source, errors::HookType hook_type, const std::optional<std::string>& command_name);

// A hook failure whose report adds how to skip hooks of that type.
struct HookErrorWithHint {
  AppError inner;
  errors::HookType hook_type;

  std::string message() const { return inner.message(); }
  std::string render() const;
  void visit_causes(CauseVisitor& v) const { v.record(inner); }
};

}  // namespace qv::app_error
