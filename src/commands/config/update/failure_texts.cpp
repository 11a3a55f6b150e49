/*
 * Words the failure contexts of the update, each a fixed opening followed by the kind of
 * configuration or the output path.
 */
#include "commands/config/update/failure_texts.hpp"

#include "path/path.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::update {

namespace {
std::string lower_label(qv::config::ConfigKind kind) { return utils::ascii_lower(qv::config::kind_word(kind)); }
}  // namespace

std::string migrate_failure(qv::config::ConfigKind kind) { return "Failed to migrate " + lower_label(kind); }
std::string reread_failure(qv::config::ConfigKind kind) { return "Failed to re-read " + lower_label(kind); }
// Skips lower_label, so the kind keeps its own capitals in this message, unlike in the two above.
std::string update_failure(qv::config::ConfigKind kind) {
  return "Failed to update " + std::string(qv::config::kind_word(kind));
}
std::string output_failure(const std::filesystem::path& output) {
  return "Failed to write output @ " + path::format_path_for_terminal(output);
}

}  // namespace qv::commands::config::update
