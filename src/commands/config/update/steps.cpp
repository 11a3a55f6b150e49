/*
 * Holds the steps that the update shares between its ways of writing: reading a configuration
 * file, computing its migrated text, and moving approved commands to the approvals file.
 * prepare_update bundles the old text, the new text and the deprecations in a ConfigUpdate, which
 * the later steps take as their input.
 */
#include "commands/config/update/failure_texts.hpp"
#include "commands/config/update/update.hpp"
#include "config/records/approvals.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/loading/locations.hpp"
#include "config/loading/mutation.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::update {

namespace fs = std::filesystem;
namespace dep = qv::config::deprecation;

namespace {

bool has_approved_commands(const std::vector<dep::DeprecationChange>& changes) {
  for (const auto& change : changes)
    if (std::holds_alternative<dep::DeprecationChange::ApprovedCommands>(change.v)) return true;
  return false;
}

}  // namespace

Result<std::string> read_config_text(const fs::path& path, qv::config::ConfigKind kind) {
  std::string what = "Failed to read " + utils::ascii_lower(qv::config::kind_word(kind));
  auto text = utils::read_regular_file(path);
  if (!text) return std::move(text).context(what);
  // Checked here so that the later steps can treat the content as UTF-8 text.
  if (!utils::is_valid_utf8(*text))
    return utils::io_error(utils::IoKind::InvalidData, "stream did not contain valid UTF-8").context(what);
  return std::move(*text);
}

Result<ConfigUpdate> prepare_update(const fs::path& path, std::string content, dep::DeprecationInfo info) {
  std::string migrated = dep::compute_migrated_content(content);
  // A migration whose result could not be read back as configuration fails here, before anything
  // is previewed or written.
  QV_TRY_VOID(qv::config::ensure_config_text_readable(migrated).context(migrate_failure(info.kind)));
  // The original text is kept beside the migrated one because it is compared with the file again
  // before the rewrite.
  return ConfigUpdate{path, std::move(content), std::move(migrated), std::move(info)};
}

Result<void> copy_approved_commands(const ConfigUpdate& update) {
  // Returning first means that an update without such lists does not need an approvals path at
  // all.
  if (!has_approved_commands(update.info.changes)) return {};
  // The approvals that are read (QUORVEL_APPROVALS_PATH included) receive the lists; without
  // such a file the lists stay where they are and so does the configuration file.
  QV_TRY(auto approvals, qv::config::approvals::require_approvals_path());
  // Reads the lists from the configuration file itself, so it has to run before that file is
  // replaced by the migrated text, which omits them.
  QV_TRY(auto written, qv::config::Approvals::migrate_from_config(update.path, approvals));
  // Nothing was copied, so there is nothing to announce.
  if (!written) return {};
  output::eprintln(styling::info_message(" Copied approved commands to " +
                                         styling::bold(utils::escape_line_for_display(written->filename().string()))));
  return {};
}

// Carries its own line feed because callers print it with eprint; when there is nothing to warn
// about, the empty string prints nothing.
std::string output_omission_warning(const std::vector<dep::DeprecationChange>& changes) {
  if (!has_approved_commands(changes)) return "";
  return styling::warning_message("Output omits deprecated " + styling::bold("approved-commands") +
                                  "; to migrate them to approvals.toml, run " + styling::bold("qv config update")) +
         "\n";
}

}  // namespace qv::commands::config::update
