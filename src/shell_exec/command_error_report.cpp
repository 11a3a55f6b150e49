/*
 * Merges the two streams of a failed child into one text and puts it under the error line; a
 * stream of white space alone adds neither a newline nor an empty gutter.
 */
#include "shell_exec/command_error_report.hpp"

#include "app_error/render_style.hpp"
#include "utils/text.hpp"

namespace qv::errors {

std::string join_output(const CommandError& e) {
  std::string err(utils::trim(e.stderr_text));
  std::string out(utils::trim(e.stdout_text));
  if (!err.empty() && !out.empty()) return err + "\n" + out;
  return err.empty() ? out : err;
}

std::string render_command_error(const CommandError& e) {
  std::string out = app_error::style::error_line(e.message());
  std::string output = join_output(e);
  if (!output.empty()) out += "\n" + app_error::style::gutter(output);
  return out;
}

}  // namespace qv::errors
