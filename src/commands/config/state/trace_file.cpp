/*
 * Reads a trace file whole and returns its text only after checking that it is UTF-8.
 */
#include "commands/config/state/trace_file.hpp"

#include <fmt/format.h>

#include "path/path.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::state {

Result<std::string> read_trace_file(const std::filesystem::path& path) {
  // A lambda, so the path is formatted only on failure and both failures get the same context.
  auto context = [&] { return fmt::format("Failed to read trace {}", path::format_path_for_display(path)); };
  auto text = utils::read_regular_file(path);
  if (!text) return std::move(text).error().context(context());
  if (!utils::is_valid_utf8(*text))
    return utils::io_error(utils::IoKind::InvalidData, "stream did not contain valid UTF-8").context(context());
  return std::move(*text);
}

}  // namespace qv::commands::config::state
