/*
 * Turns the output of a failed command into an error that keeps both streams and the exit status,
 * with a one-line message in which long arguments are shortened.
 */
#include "shell_exec/command_error.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "shell_exec/cmd.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

namespace qv::errors {

namespace {
std::string decode_stream(const std::string& bytes) {
  std::string text = utils::utf8_lossy(bytes);
  // Progress output that redraws a line with carriage returns becomes separate lines; a `\r\n`
  // pair therefore turns into two line breaks.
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

std::string quoted_argument(std::string_view arg) {
  constexpr size_t kWhole = 200, kShown = 80;
  size_t line_end = arg.find('\n');
  if (line_end == std::string_view::npos && arg.size() <= kWhole) return std::string(arg);
  // Without a line break `line_end` is `npos`, and the minimum selects the whole argument.
  // `fix\nmore` is shown as `fix… (8 bytes)`; a single line of 201 bytes keeps at most 80, cut at
  // a character boundary.
  std::string_view first = arg.substr(0, std::min(line_end, arg.size()));
  std::string shown(first.substr(0, utils::floor_char_boundary(first, kShown)));
  return fmt::format("{}… ({} bytes)", shown, arg.size());
}

std::string quoted_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line(program);
  for (const auto& a : args) {
    line += ' ';
    line += quoted_argument(a);
  }
  return line;
}

std::string CommandError::command_line() const { return quoted_command_line(program, args); }

std::string CommandError::message() const {
  // The signal is tested first, so it is the one named if both are set.
  if (signal) return fmt::format("{} failed (killed by signal {})", command_line(), *signal);
  if (exit_code) return fmt::format("{} failed (exit code {})", command_line(), *exit_code);
  return command_line() + " failed";
}

}  // namespace qv::errors
