/*
 * Runs `qv config update`: collects the pending migrations, then rewrites the files in place,
 * prints the migrated text to stdout or writes it to one file. In place, the order is preview, one
 * question for all files, a check that no file has changed, and only then the writes. Each
 * ConfigUpdate carries the text that was previewed and the text that replaces it through these
 * steps. Notices and messages go to stderr, which leaves stdout to the migrated text.
 */
#include "commands/config/update/update.hpp"

#include <cerrno>

#include "commands/config/update/failure_texts.hpp"
#include "config/deprecation/notices.hpp"
#include "config/deprecation/update_hint.hpp"
#include "config/loading/lock.hpp"
#include "output/prompt.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/color.hpp"
#include "styling/message.hpp"
#include "utils/fs.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::update {

namespace fs = std::filesystem;
namespace dep = qv::config::deprecation;
using qv::config::ConfigKind;

namespace {

std::string label(const ConfigUpdate& u) { return std::string(qv::config::kind_word(u.info.kind)); }
std::string lower_label(const ConfigUpdate& u) { return utils::ascii_lower(label(u)); }

void print_info(std::string_view text) { output::eprintln(styling::info_message(text)); }

void preview(const ConfigUpdate& u) {
  // Invalid UTF-8 in the file name is replaced for the diff heading, and a path without a file
  // name is called "config".
  std::string name = u.path.has_filename() ? utils::utf8_lossy(u.path.filename().string()) : "config";
  output::eprint(dep::print_deprecation_notices(u.info) + dep::show_migration_diff(u.content, u.migrated, name));
}

// The change check: the file must still hold the text previewed.
Result<void> ensure_unchanged(const ConfigUpdate& u) {
  auto text = read_config_text(u.path, u.info.kind);
  // The cause keeps its own "Failed to read" context, with this one placed above it.
  if (!text) return std::move(text).error().context(reread_failure(u.info.kind));
  if (*text == u.content) return {};
  return Error::msg(label(u) + " changed @ " + styling::bold(path::format_path_for_display(u.path)) +
                    " since the preview; to migrate the current contents, re-run " +
                    styling::bold("qv config update"));
}

Result<void> update_in_place(const std::vector<ConfigUpdate>& updates, bool yes) {
  if (updates.empty()) {
    print_info("No deprecated settings found");
    return {};
  }
  for (const auto& u : updates) preview(u);
  // `yes` skips the question but not the preview.
  if (!yes) {
    output::eprintln("");
    QV_TRY(auto answer, output::prompt::confirm("Apply updates?", output::prompt::no_preview));
    // Declining is a normal outcome: nothing has been written yet and the command succeeds.
    if (answer == output::prompt::Answer::Declined) {
      print_info("Update cancelled");
      return {};
    }
  }
  // Each file's lock is held from the second read until it is replaced, so a locked writer
  // of the same file either finished before the check or waits for the rewrite.
  std::vector<qv::config::ConfigLock> locks;
  for (const auto& u : updates) {
    if (u.info.kind == ConfigKind::User) {
      QV_TRY(auto lock, qv::config::acquire_config_lock(u.path));
      locks.push_back(std::move(lock));
    }
    // Every file is checked before the first is written, so a change in the second one stops the
    // run with both untouched.
    QV_TRY_VOID(ensure_unchanged(u));
  }
  for (const auto& u : updates) {
    // The copy comes first: if it fails, the configuration file still holds its lists. A failure
    // at the second file does not undo the first.
    QV_TRY_VOID(copy_approved_commands(u));
    QV_TRY_VOID(utils::write_atomic(u.path, u.migrated, utils::AtLink::FollowToRegularFile).context(update_failure(u.info.kind)));
    output::eprintln(styling::success_message("Updated " + lower_label(u)));
  }
  return {};
}

void write_stdout_text(const std::string& text) {
  // The bytes as migrated; on a terminal their control characters are escaped.
  std::string shown = styling::is_terminal(1) ? utils::escape_for_display(text) : text;
  if (output::write_stdout_raw(shown) == output::WriteStatus::Failed) output::fatal_write_error("stdout", errno);
}

Result<void> update_to_stdout(const std::vector<ConfigUpdate>& updates) {
  // Goes to stderr, so redirected output holds only configuration text.
  for (const auto& u : updates) output::eprint(output_omission_warning(u.info.changes));
  std::string text;
  // A single migration is printed bare and can be redirected straight into a file. Two are each
  // headed by a "#" line with label and path, and a line feed is added between them.
  if (updates.size() == 1) {
    text = updates[0].migrated;
  } else {
    for (size_t i = 0; i < updates.size(); ++i) {
      if (i > 0) text += '\n';
      text += "# " + label(updates[i]) + " (" + updates[i].path.string() + ")\n" + updates[i].migrated;
    }
  }
  // With no updates nothing is written, and the command still succeeds.
  if (!text.empty()) write_stdout_text(text);
  return {};
}

Result<void> update_to_file(const std::vector<ConfigUpdate>& updates, const fs::path& output) {
  if (updates.empty()) {
    print_info("No deprecated settings found");
    return {};
  }
  // collect_updates returns at most the user and the project update, so more than one means both,
  // as the message says.
  if (updates.size() > 1)
    return Error::msg("Cannot write " + styling::bold("user config") + " and " + styling::bold("project config") +
                      " migrations to one file; to inspect both, use " + styling::bold("--output=-") +
                      "; to apply them in place, run " + styling::bold("qv config update"));
  const ConfigUpdate& u = updates[0];
  fs::path target = path::resolve_user_path(output);
  // An output that resolves to the configuration file itself, perhaps through a link, would
  // overwrite the only copy of the approved commands, so they are copied first. For another file
  // the source keeps its lists and a warning is enough.
  if (path::same_path(path::canonicalize_lenient(target), path::canonicalize_lenient(u.path)))
    QV_TRY_VOID(copy_approved_commands(u));
  else
    output::eprint(output_omission_warning(u.info.changes));
  QV_TRY_VOID(utils::write_atomic(target, u.migrated, utils::AtLink::FollowToRegularFile).context(output_failure(target)));
  output::eprintln(styling::success_message("Wrote " + lower_label(u) + " migration @ " +
                                            path::format_path_for_display(target)));
  return {};
}

}  // namespace

Result<void> handle_config_update(bool yes, const std::optional<fs::path>& output) {
  // Tells the collection whether an output was given, which lets a linked worktree migrate the
  // project file's text too.
  QV_TRY(auto updates, collect_updates(output.has_value()));
  // `yes` matters only on this path, as the other two ask no question.
  if (!output) return update_in_place(updates, yes);
  // Only a bare "-" means stdout; "./-" is a file of that name.
  if (*output == "-") return update_to_stdout(updates);
  return update_to_file(updates, *output);
}

}  // namespace qv::commands::config::update
