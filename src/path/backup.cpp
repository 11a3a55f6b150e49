/*
 * Renames a path to a time-stamped sibling, adding a counter until a free name is found.
 */
#include "path/backup.hpp"

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "path/path.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::path {

namespace fs = std::filesystem;

Result<fs::path> move_to_backup(const fs::path& path) {
  // The time is read once, so retries share one stamp and differ only in the counter.
  std::time_t now = static_cast<std::time_t>(utils::now_epoch_secs());
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  // "/a/b/" has an empty last component; trimmed to "/a/b", it gives the name "b" and a sibling in
  // "/a". For "/" the name stays empty and is refused below.
  fs::path trimmed = path;
  while (trimmed.has_relative_path() && trimmed.filename().empty()) trimmed = trimmed.parent_path();
  fs::path name = trimmed.filename();
  if (name.empty() || name == "." || name == "..")
    return Error::msg("Cannot generate backup path for " + format_path_for_display(path));
  for (uint64_t n = 1;; ++n) {
    std::string suffix = n == 1 ? std::string(stamp) : fmt::format("{}-{}", stamp, n);
    fs::path backup = trimmed.parent_path() / (name.string() + ".bak." + suffix);
    // Never a plain rename: it would silently replace an empty directory of that name.
    int err = utils::rename_noreplace(trimmed.c_str(), backup.c_str());
    if (err == 0) return backup;
    // Name taken, perhaps by a backup from the same second: the next tries end in "-2", "-3" and
    // so on.
    if (err == EEXIST) continue;
    return utils::os_error(err).context("Failed to move " + format_path_for_display(path) + " to " +
                                        format_path_for_display(backup));
  }
}

}  // namespace qv::path
