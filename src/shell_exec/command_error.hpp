#pragma once
// A child that ran and ended in a way its caller does not accept.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::shell_exec {
struct Output;
}

namespace qv::errors {

// An argument as an error quotes it: whole when it is one line of at most 200 bytes; otherwise
// its first line, cut to 80 bytes, then "… (N bytes)" with the size of the whole argument.
std::string quoted_argument(std::string_view arg);
// The program and its arguments, each as `quoted_argument` gives it, joined by spaces.
std::string quoted_command_line(std::string_view program, const std::vector<std::string>& args);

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
