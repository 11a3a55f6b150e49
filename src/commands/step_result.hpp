#pragma once
// What a step of a command made, and the error that ended it: a step that failed after it
// had already changed something (a commit made, a branch moved) still reports what it made,
// so that the command's JSON document can name it before the error is returned.

#include <optional>
#include <utility>

#include "errors/error.hpp"

namespace qv::commands {

template <class T>
struct StepResult {
  std::optional<T> outcome;    // what the step made; may be set beside an error
  std::optional<Error> error;  // none: the step succeeded

  static StepResult success(T value) { return StepResult{std::move(value), std::nullopt}; }
  static StepResult failure(Error e, std::optional<T> made = std::nullopt) {
    return StepResult{std::move(made), std::move(e)};
  }
  // A plain result: its error carries nothing made.
  static StepResult from(Result<T> result) {
    if (!result) return failure(std::move(result).error());
    return success(std::move(*result));
  }

  bool ok() const { return !error; }
  // The error alone (the outcome is dropped), or success.
  Result<void> status() const {
    if (error) return *error;
    return ok_void();
  }

 private:
  static Result<void> ok_void() { return {}; }
};

}  // namespace qv::commands
