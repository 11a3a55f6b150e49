/*
 * Runs a batch of shell commands and writes each line they print to stderr behind a coloured,
 * padded name. The column width is measured over the whole batch before anything runs, and the
 * callback finds a line's command through its index in that same list.
 */
#include "output/concurrent.hpp"

#include <algorithm>

#include "output/stream.hpp"
#include "styling/style.hpp"
#include "styling/text.hpp"
#include "utils/text.hpp"

namespace qv::output::concurrent {

namespace {
constexpr std::string_view kLogTarget = "quorvel::output::concurrent";
}  // namespace

std::string prefixed_line(std::string_view name, size_t index, size_t width, std::string_view text) {
  static constexpr styling::Color kColors[] = {styling::colors::cyan,        styling::colors::magenta,
                                               styling::colors::yellow,      styling::colors::green,
                                               styling::colors::blue,        styling::colors::bright_cyan,
                                               styling::colors::bright_magenta, styling::colors::bright_yellow};
  // The name comes from the project's configuration: escaped, and padded as shown.
  const std::string shown = utils::escape_for_display(name);
  // The colour follows from the index alone and repeats after eight: index 9 gets magenta, as
  // index 1 does.
  std::string out = styling::Style().bold().fg(kColors[index % 8]).escape();
  out += shown;
  size_t chars = utils::code_point_count(shown);
  // Counted in code points of the escaped name: "build" at width 7 gets two spaces. The test also
  // keeps the unsigned subtraction from wrapping when the name is longer than the width.
  if (chars < width) out.append(width - chars, ' ');
  out += styling::kReset;
  out += " │ ";
  out += text;
  return out;
}

Result<std::vector<Outcome>> relay_concurrent_commands(const std::vector<ConcurrentCommand>& commands) {
  size_t width = 0;
  for (const auto& c : commands) width = std::max(width, utils::code_point_count(utils::escape_for_display(c.name)));
  return shell_exec::run_shell_batch(
      commands,
      [&](const shell_exec::OutputLine& line) {
        std::string text = prefixed_line(commands[line.index].name, line.index, width, line.text);
        text += '\n';
        (void)write_stderr(text);
      },
      kLogTarget);
}

}  // namespace qv::output::concurrent
