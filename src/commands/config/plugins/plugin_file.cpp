/*
 * Installs, removes and checks a plug-in that consists of one file. Installing compares the bytes
 * on disk with the wanted text, asks, creates the directory and writes the file; removing asks and
 * deletes the file alone. The two checks take the path as a Result, so a caller can pass in a path
 * lookup directly and a failed one counts as false.
 */
#include "commands/config/plugins/plugin_file.hpp"

#include <fmt/format.h>

#include <system_error>

#include "commands/config/plugins/probe.hpp"
#include "config/loading/locations.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::config {

namespace {

namespace fs = std::filesystem;
using styling::bold;

// The file's bytes when it is a regular file that can be read.
std::optional<std::string> file_bytes(const fs::path& file) {
  // Missing, unreadable and not regular all give nothing, so callers treat such a file as not
  // current.
  auto text = utils::read_regular_file(file);
  if (!text) return std::nullopt;
  return std::move(*text);
}

void print_activity_hint() {
  output::eprintln(styling::hint_message(fmt::format("Activity markers (🤖/💬) will appear in {}",
                                                     styling::underline("qv list"))));
}

}  // namespace

std::optional<std::string> location_variable(const char* name) {
  auto value = qv::config::env_text(name);
  // Empty counts as unset; used as a directory, an empty value would put the plug-in at a path
  // relative to the working directory.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

Result<fs::path> required_home() {
  auto home = path::home_dir();
  if (!home) return Error::msg("Could not determine home directory");
  return *home;
}

Result<void> install_plugin_file(std::string_view name, const fs::path& file, std::string_view text, bool yes) {
  const std::string shown = bold(path::format_path_for_display(file));
  // Comes before the question, so repeating an install neither asks nor writes.
  if (auto current = file_bytes(file); current && *current == text) {
    output::eprintln(styling::info_message("Plugin already installed @ " + shown));
    return ok();
  }
  // The content is known not to match here, so whatever exists at the path makes this an update.
  // The word also begins the refusal message, as in "Update cancelled".
  std::string_view action = utils::has_metadata(file) ? "Update" : "Install";
  QV_TRY(bool go, plugins::confirmed(yes, fmt::format("{} {} plugin @ {}?", action, name, shown), [&] {
    output::eprintln(styling::info_message("Would write to " + shown));
  }, action));
  if (!go) return ok();
  fs::path parent = file.parent_path();
  if (parent.empty()) return Error::msg("Plugin path has no parent directory");
  std::error_code ec;
  // A directory that already exists is not an error for this call.
  fs::create_directories(parent, ec);
  if (ec)
    return utils::os_error(ec.value())
        .context(fmt::format("Failed to create directory {}", path::format_path_for_display(parent)));
  // The atomic write keeps an agent that starts at this moment from loading half a file.
  auto written = utils::write_atomic(file, text, utils::AtLink::FollowToRegularFile);
  if (!written)
    return std::move(written).error().context(
        fmt::format("Failed to write plugin to {}", path::format_path_for_display(file)));
  output::eprintln(styling::success_message("Plugin installed @ " + shown));
  print_activity_hint();
  return ok();
}

Result<void> uninstall_plugin_file(std::string_view name, const fs::path& file, bool yes) {
  if (!utils::has_metadata(file)) {
    output::eprintln(styling::info_message("Plugin not installed"));
    return ok();
  }
  const std::string shown = bold(path::format_path_for_display(file));
  QV_TRY(bool go, plugins::confirmed(yes, fmt::format("Remove {} plugin @ {}?", name, shown), [&] {
    output::eprintln(styling::info_message("Would remove " + shown));
  }, "Uninstall"));
  if (!go) return ok();
  std::error_code ec;
  // A file that vanished after the check sets no error and counts as removed. Of a symbolic link,
  // the link itself is deleted and not its target.
  fs::remove(file, ec);
  if (ec)
    return utils::os_error(ec.value())
        .context(fmt::format("Failed to remove plugin at {}", path::format_path_for_display(file)));
  output::eprintln(styling::success_message("Plugin removed from " + shown));
  return ok();
}

bool plugin_file_exists(const Result<fs::path>& file) { return file && utils::has_metadata(*file); }

bool plugin_file_current(const Result<fs::path>& file, std::string_view text) {
  if (!file) return false;
  auto bytes = file_bytes(*file);
  // Compares bytes, so a copy that differs only in its line ends is not current.
  return bytes && *bytes == text;
}

}  // namespace qv::commands::config
