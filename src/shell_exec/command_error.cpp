#include "shell_exec/command_error.hpp"

#include <fmt/format.h>

#include "shell_exec/cmd.hpp"
#include "utils/text.hpp"

namespace qv::errors {

namespace {
std::string decode_stream(const std::string& bytes) {
  std::string text = utils::utf8_lossy(bytes);
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}
}  // namespace

CommandError CommandError::from_output(std::string program, std::vector<std::string> args,
                                       const shell_exec::Output& output) {
  CommandError e;
  e.program = std::move(program);
  e.args = std::move(args);
  e.stderr_text = decode_stream(output.stderr_bytes);
  e.stdout_text = decode_stream(output.stdout_bytes);
  e.exit_code = output.status.code;
  e.signal = output.status.signal;
  return e;
}

std::string CommandError::command_line() const {
  std::string line = program;
  for (const auto& a : args) {
    line += ' ';
    line += a;
  }
  return line;
}

std::string CommandError::message() const {
  if (signal) return fmt::format("{} failed (killed by signal {})", command_line(), *signal);
  if (exit_code) return fmt::format("{} failed (exit code {})", command_line(), *exit_code);
  return command_line() + " failed";
}

}  // namespace qv::errors
