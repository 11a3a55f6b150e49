#pragma once
// A child that ran and ended in a way its caller does not accept.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::shell_exec {
struct Output;
}

namespace qv::errors {

struct CommandError {
  std::string program;
  std::vector<std::string> args;
  std::string stderr_text;  // UTF-8 (invalid bytes replaced), carriage returns made line feeds
  std::string stdout_text;
  std::optional<std::int32_t> exit_code;  // absent when a signal ended the child
  std::optional<std::int32_t> signal;     // the signal that ended the child

  // From a finished run; the streams are decoded here.
  static CommandError from_output(std::string program, std::vector<std::string> args,
                                  const shell_exec::Output& output);

  // "program arg1 arg2"
  std::string command_line() const;
  // The link's text in an error chain: "git status failed (exit code 128)", "… failed
  // (killed by signal 9)", or "… failed" when neither is known. The output is shown apart.
  std::string message() const;
};

}  // namespace qv::errors
