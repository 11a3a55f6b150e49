#pragma once
// Small records that error messages embed: a failed command line with how it ended, and the
// extra `qv switch` arguments to repeat in suggested commands.

#include <string>
#include <vector>

#include "errors/debug_repr.hpp"

namespace qv::errors {

struct FailedCommand {
  std::string command;    // the command line as shown to the user
  std::string exit_info;  // how it ended, e.g. "exit code 128"

  DebugValue debug_value() const {
    return DebugValue::record("FailedCommand", {}).field("command", debug_of(command)).field("exit_info", debug_of(exit_info));
  }
};

struct SwitchSuggestionCtx {
  std::vector<std::string> extra_flags;    // options to repeat, unchanged
  std::vector<std::string> trailing_args;  // arguments after `--`

  DebugValue debug_value() const {
    return DebugValue::record("SwitchSuggestionCtx", {})
        .field("extra_flags", debug_of(extra_flags))
        .field("trailing_args", debug_of(trailing_args));
  }
};

}  // namespace qv::errors
