/*
 * Prints warnings for unknown or misplaced configuration keys and builds their wording. The two
 * public warn functions check suppression, collect the findings for their kind of file and pass
 * them to warn_once, which uses a mutex-guarded set of paths to let each file through once.
 * format_key_warning then makes one message per finding.
 */
#include "config/deprecation/key_warnings.hpp"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "config/deprecation/migrate.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "styling/message.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::config::deprecation {

namespace {

namespace fs = std::filesystem;
using unknown_tree::KeyWarning;

// Files whose key warnings this process has printed.
std::mutex g_warned_mutex;
std::set<fs::path> WARNED_CONFIG_FILES;
// The initializer registers the reset hook at program start; the bool exists only to run it.
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] {
  std::lock_guard lock(g_warned_mutex);
  WARNED_CONFIG_FILES.clear();
});

void warn_once(const std::vector<KeyWarning>& warnings, const fs::path& path, ConfigFileKind kind) {
  // A file without findings is not recorded, so a later load of it that has some still prints
  // them.
  if (warnings.empty()) return;
  // Two spellings or links that resolve to one file share a key; if resolving fails, the path as
  // given is used.
  fs::path key = path::canonicalize(path).value_or(path);
  {
    std::lock_guard lock(g_warned_mutex);
    // Recorded before printing, so a second thread with the same file returns here. The lock is
    // released before the output starts.
    if (!WARNED_CONFIG_FILES.insert(std::move(key)).second) return;
  }
  for (const auto& w : warnings) output::eprintln(styling::warning_message(format_key_warning(kind_word(kind), w)));
  (void)output::flush_stderr();
}

}  // namespace

void warn_user_config_keys(const unknown_tree::ReadFile& file, const fs::path& path, ConfigFileKind kind) {
  // Leaving here skips the key check and does not mark the file as warned.
  if (config_warnings_suppressed()) return;
  warn_once(unknown_tree::unknown_keys_user(file), path, kind);
}

void warn_project_config_keys(std::string_view text, const fs::path& path) {
  if (config_warnings_suppressed()) return;
  warn_once(unknown_tree::unknown_keys_project(text), path, ConfigFileKind::Project);
}

// With label `User config` and unknown key `foo` the result is `User config has unknown field foo
// (will be ignored)`, with foo in bold.
std::string format_key_warning(std::string_view label, const KeyWarning& warning) {
  // Keys come from the file: outside text.
  auto key = [](std::string_view k) { return styling::bold(utils::escape_for_display(k)); };
  auto misplaced = [&](std::string_view k, std::string_view other_file) {
    std::string out = fmt::format("{} has key {} which belongs in {} (will be ignored)", label, key(k), other_file);
    if (auto hint = unknown_tree::project_entry_hint(other_file, k)) out += "; " + *hint;
    return out;
  };
  return std::visit(
      [&](const auto& w) -> std::string {
        using W = std::decay_t<decltype(w)>;
        if constexpr (std::is_same_v<W, KeyWarning::UnknownKey>) {
          return fmt::format("{} has unknown field {} (will be ignored)", label, key(w.key));
        } else if constexpr (std::is_same_v<W, KeyWarning::UnknownPath>) {
          return fmt::format("{} has unknown field {} (will be ignored)", label, key(w.path));
        } else if constexpr (std::is_same_v<W, KeyWarning::MisplacedKey>) {
          return misplaced(w.key, w.other_file);
        } else if constexpr (std::is_same_v<W, KeyWarning::MisplacedPath>) {
          return misplaced(w.path, w.other_file);
        } else {
          // Takes the alternatives not matched above; this message names the new location.
          return fmt::format("{} has key {} which belongs in {} as {}", label, key(w.key), w.other_file, w.new_location);
        }
      },
      warning.v);
}

}  // namespace qv::config::deprecation
