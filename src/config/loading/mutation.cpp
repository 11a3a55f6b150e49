/*
 * Writes one setting into a configuration file and keeps the rest of its text. Each setter hands a
 * small edit to write_setting, which takes the file's lock, reads the file as both a typed
 * configuration and an editable document, and runs the edit on a copy of the typed one.
 * write_config_file_checked then applies the same change to the document and accepts the text only
 * if it reads back equal to that copy. The accepted text replaces the file, and a warning lists
 * any migrations it needed.
 */
#include "config/loading/mutation.hpp"

#include <cerrno>
#include <functional>

#include "config/loading/lock.hpp"
#include "config/config_errors.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::config {

namespace fs = std::filesystem;

namespace {

Error edit_message_error(std::string text) { return Error::of(errors::ConfigError{errors::ConfigError::Message{std::move(text)}}); }
// The error is labelled as the user configuration whatever `path` is.
Error parse_failure(const fs::path& path, ConfigReadError error) {
  return Error::of(errors::ConfigError{errors::ConfigError::Parse{ConfigParseError{ConfigKind::User, path, std::move(error)}}});
}

Result<toml::Document> empty_document() { return toml::parse(std::string()); }

// The document read back as a configuration equal to the expected one.
bool reads_back_as(const toml::Document& doc, const UserConfig& expected) {
  auto back = UserConfig::deserialize(doc);
  return back && back.value() == expected;
}

}  // namespace

// With an empty table path this is the key alone.
std::string ConfigEdit::key_path() const {
  std::string out;
  for (const auto& t : table_path) out += t + ".";
  return out + key;
}

Result<LoadedConfigFile> read_config_file(const fs::path& path) {
  // Only an absent file counts as empty. One that exists but can't be read or parsed is an error,
  // so write_setting stops before replacing content it did not understand.
  if (!utils::has_metadata(path)) {
    QV_TRY(auto doc, empty_document());
    return LoadedConfigFile{UserConfig{}, std::move(doc)};
  }
  auto text = utils::read_regular_file(path);
  std::string shown = path::format_path_for_terminal(path);
  if (!text) return edit_message_error("Failed to read config file " + shown + ": " + text.error().message());
  if (!utils::is_valid_utf8(*text))
    return edit_message_error("Failed to read config file " + shown + ": stream did not contain valid UTF-8");
  auto doc = toml::parse(*text);
  if (!doc) return parse_failure(path, from_parse_error(doc.error()));
  auto typed = UserConfig::deserialize(*doc);
  if (!typed) return parse_failure(path, std::move(typed).error());
  return LoadedConfigFile{std::move(typed).value(), std::move(*doc)};
}

// The walk only checks, so that the error can name the part in the way: for {commit, generation}
// and a file with `commit = 1`, that is `commit`. A missing table ends the walk, since nothing
// below it can conflict.
Result<void> apply_config_edit(const ConfigEdit& edit, toml::Document& document) {
  const toml::Table* at = &document.root();
  for (const auto& name : edit.table_path) {
    if (at == nullptr) break;  // created below by the editor
    const toml::Value* v = at->get(name);
    if (v == nullptr) {
      at = nullptr;
      continue;
    }
    at = v->as_table();
    if (at == nullptr) return edit_message_error("Failed to write config file: `" + name + "` is not a table");
  }
  auto set = document.set(edit.table_path, edit.key, edit.value);
  if (!set) return edit_message_error("Failed to write config file: " + set.error().message());
  return ok();
}

// Tries the edit on the document as it stands, then on a migrated copy. Both must read back as the
// same `expected`, so a migration that changed how any other setting reads is refused as well.
// `notes` stays empty when the first try succeeds.
Result<CheckedText> write_config_file_checked(const LoadedConfigFile& loaded, const ConfigEdit& edit,
                                              const UserConfig& expected) {
  toml::Document plain = loaded.document;
  QV_TRY_VOID(apply_config_edit(edit, plain));
  if (reads_back_as(plain, expected)) return CheckedText{plain.text(), {}};
  // A deprecated setting beside the new one may shadow it: migrate, then try again.
  toml::Document migrated = loaded.document;
  // Starts again from the loaded document, because `plain` already carries the edit.
  std::vector<deprecation::DeprecationChange> notes;
  deprecation::migrate_document(migrated, false, notes);
  QV_TRY_VOID(apply_config_edit(edit, migrated));
  if (reads_back_as(migrated, expected)) return CheckedText{migrated.text(), std::move(notes)};
  return edit_message_error("Refusing to write a config file qv could not read back: " + edit.key_path());
}

Result<void> ensure_config_text_readable(std::string_view text) {
  auto doc = toml::parse(std::string(text));
  if (!doc) return edit_message_error("Refusing to write a config file qv could not read back: " + doc.error().message());
  return ok();
}

namespace {

// A typed edit: changes the configuration and names the setting, or none when the value is
// already there.
using TypedEdit = std::function<std::optional<ConfigEdit>(UserConfig&)>;

// `edit` runs twice, on the file's configuration and on the one in memory, so it must give the
// same change each time and depend only on its argument and its captured values.
Result<void> write_setting(UserConfig& in_memory, const fs::path& path, const TypedEdit& edit) {
  // Taken before the read and held until the return; otherwise another writer's change made
  // between the read and the write would be lost.
  QV_TRY(auto lock, acquire_config_lock(path));
  QV_TRY(auto loaded, read_config_file(path));
  // `expected` becomes the file's configuration plus this one change, without the values that
  // other layers gave `in_memory`. It is what the new text is compared with.
  UserConfig expected = loaded.config;
  auto change = edit(expected);
  // The rest of the run sees the new value even when the write below fails.
  edit(in_memory);
  // The file already has the value, so it is left untouched; the configuration in memory was still
  // updated above, as it may have differed.
  if (!change) return ok();
  QV_TRY(auto checked, write_config_file_checked(loaded, *change, expected));
  std::string shown = path::format_path_for_display(path);
  if (auto w = utils::write_atomic(path, checked.text, utils::AtLink::FollowToRegularFile); !w)
    return edit_message_error("Failed to write config file " + shown + ": " + w.error().message());
  // Reported only after the write succeeded, so a refused or failed write announces no migration.
  if (!checked.notes.empty()) {
    output::eprint(styling::warning_message("Migrated deprecated settings @ " + styling::bold(shown) +
                                            " — the setting being written can't be read beside them") +
                   "\n" + user::mutation::render_migration_notes(checked.notes));
  }
  return ok();
}

}  // namespace

Result<void> UserConfig::set_project_worktree_path(const std::string& identifier, const std::string& template_text,
                                                   const fs::path& path) {
  return write_setting(*this, path, [&](UserConfig& c) -> std::optional<ConfigEdit> {
    auto& entry = c.projects[identifier];
    if (entry.worktree_path == template_text) return std::nullopt;
    entry.worktree_path = template_text;
    // The identifier is one path element even when it contains dots, so it names a single table
    // under `projects`.
    return ConfigEdit{{"projects", identifier}, "worktree-path", toml::Value(template_text)};
  });
}

Result<void> UserConfig::set_commit_generation_command(const std::string& command, const fs::path& path) {
  return write_setting(*this, path, [&](UserConfig& c) -> std::optional<ConfigEdit> {
    // The section is created here because the edit creates its table in the file, and the two must
    // compare equal on reading back.
    if (!c.commit.generation) c.commit.generation.emplace();
    if (c.commit.generation->command == command) return std::nullopt;
    c.commit.generation->command = command;
    return ConfigEdit{{"commit", "generation"}, "command", toml::Value(command)};
  });
}

Result<void> UserConfig::set_skip_commit_generation_prompt(const fs::path& path) {
  return write_setting(*this, path, [](UserConfig& c) -> std::optional<ConfigEdit> {
    if (c.skip_commit_generation_prompt) return std::nullopt;
    c.skip_commit_generation_prompt = true;
    // The empty table path puts the key at the root of the document.
    return ConfigEdit{{}, "skip-commit-generation-prompt", toml::Value(true)};
  });
}

Result<void> UserConfig::set_skip_shell_integration_prompt(const fs::path& path) {
  return write_setting(*this, path, [](UserConfig& c) -> std::optional<ConfigEdit> {
    if (c.skip_shell_integration_prompt) return std::nullopt;
    c.skip_shell_integration_prompt = true;
    return ConfigEdit{{}, "skip-shell-integration-prompt", toml::Value(true)};
  });
}

}  // namespace qv::config

namespace qv::config::user::mutation {

std::string render_migration_notes(const std::vector<deprecation::DeprecationChange>& notes) {
  using Change = deprecation::DeprecationChange;
  using styling::bold;
  std::string out;
  auto line = [&](const std::string& text) { out += styling::warning_message(text) + "\n"; };
  auto moved = [&](const std::string& from, const std::string& to) { line("Moved " + bold(from) + " to " + bold(to)); };
  // One line for the top-level table and one for each project. With `top_level` set, one project
  // `app` and the names `select` and `switch.picker`, the lines name `[select]` and then
  // `[projects."app".select]` as moved.
  auto moved_tables = [&](bool top_level, const std::vector<std::string>& projects, const std::string& old_name,
                          const std::string& new_name) {
    if (top_level) moved("[" + old_name + "]", "[" + new_name + "]");
    for (const auto& raw : projects) {
      std::string id = utils::escape_for_display(raw);
      moved("[projects.\"" + id + "\"." + old_name + "]", "[projects.\"" + id + "\"." + new_name + "]");
    }
  };
  for (const auto& note : notes) {
    std::visit(
        [&](const auto& n) {
          using T = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<T, Change::TemplateVariable>) {
            line("Renamed template variable " + bold(n.old_name) + " to " + bold(n.new_name));
          } else if constexpr (std::is_same_v<T, Change::CommitGenerationSection>) {
            moved_tables(n.at_top_level, n.project_ids, "commit-generation", "commit.generation");
          } else if constexpr (std::is_same_v<T, Change::SelectSection>) {
            moved_tables(n.at_top_level, n.project_ids, "select", "switch.picker");
          } else if constexpr (std::is_same_v<T, Change::ApprovedCommands>) {
            line("Moved " + bold("approved-commands") + " under " + bold("[projects]") + " to " + bold("approvals.toml"));
          } else if constexpr (std::is_same_v<T, Change::DroppedKey>) {
            line("Removed " + bold(utils::escape_for_display(n.section + " " + n.key)) +
                 ", which its replacement has no field for");
          } else if constexpr (std::is_same_v<T, Change::CiSection>) {
            moved("[ci]", "[forge]");
          } else if constexpr (std::is_same_v<T, Change::MergeNoFf>) {
            line("Replaced " + bold("merge.no-ff") + " with " + bold("merge.ff") + " (inverted)");
          } else if constexpr (std::is_same_v<T, Change::SwitchNoCd>) {
            line("Replaced " + bold("switch.no-cd") + " with " + bold("switch.cd") + " (inverted)");
          } else {
            // This branch takes whatever alternative is not matched above, so a new kind of change
            // needs its own branch or it would be reported with this text.
            line("Removed " + bold("list.task-timeout-ms") + ", which nothing reads");
          }
        },
        note.v);
  }
  return out;
}

}  // namespace qv::config::user::mutation
