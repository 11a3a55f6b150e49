// The approvals file: reading (with the fallback to the older entries of config.toml),
// writing it whole in its fixed format, and the changes made under its lock.

#include <algorithm>
#include <cerrno>

#include "config/deprecation/template_vars.hpp"
#include "config/loading/load.hpp"
#include "config/loading/locations.hpp"
#include "config/loading/lock.hpp"
#include "config/loading/project_identity.hpp"
#include "config/loading/project_match.hpp"
#include "config/records/approvals.hpp"
#include "config/records/user.hpp"
#include "config/config_errors.hpp"
#include "path/path.hpp"
#include "toml/write.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::config {

namespace fs = std::filesystem;

namespace {

Error message_error(std::string text) { return Error::of(errors::ConfigError{errors::ConfigError::Message{std::move(text)}}); }
Error parse_failure(ConfigKind kind, const fs::path& path, ConfigReadError error) {
  return Error::of(errors::ConfigError{errors::ConfigError::Parse{ConfigParseError{kind, path, std::move(error)}}});
}

// A file's whole text, or "<what> <path>: <error>" (invalid UTF-8 included).
Result<std::string> read_text(const fs::path& path, std::string_view what) {
  auto text = utils::read_regular_file(path);
  std::string prefix = std::string(what) + " " + path::format_path_for_terminal(path) + ": ";
  if (!text) return message_error(prefix + text.error().message());
  if (!utils::is_valid_utf8(*text)) return message_error(prefix + "stream did not contain valid UTF-8");
  return std::move(*text);
}

// Commands compare after the deprecated variable names are renamed.
bool same_command(std::string_view a, std::string_view b) {
  // The renaming serves the comparison only, and the lists keep each command as it was written. An
  // approval given under a deprecated variable name therefore still counts once the template uses
  // the new name.
  return deprecation::migrated_template_text(a) == deprecation::migrated_template_text(b);
}

bool has_command(const std::vector<std::string>& list, std::string_view command) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& c) { return same_command(c, command); });
}

// Takes the lock, reloads the file into `approvals`, applies the change and saves when it
// reports one.
template <class Change>
Result<void> in_frame(Approvals& approvals, const fs::path& path, Change&& change) {
  // The lock comes before the load and `lock` stays in scope past the save, so an edit made by
  // another process under the same lock is read first and not overwritten.
  QV_TRY(auto lock, acquire_config_lock(path));
  // This replaces whatever the object held. While the approvals file is missing, the load returns
  // the entries of config.toml, so the first change that saves also carries them into the new
  // file.
  QV_TRY(approvals, Approvals::load_from(path));
  if (change(approvals)) QV_TRY_VOID(approvals.save(path));
  return ok();
}

// The pointers refer into `identity`, which must outlive the result. The identifier comes first,
// then the alternative if there is one.
std::vector<const std::string*> identity_keys(const ProjectIdentity& identity) {
  std::vector<const std::string*> keys{&identity.identifier};
  if (identity.alternative) keys.push_back(&*identity.alternative);
  return keys;
}

// Appends the legacy entries missing from `into`; whether any was added.
bool merge_missing(Approvals& into, const Approvals& from) {
  bool changed = false;
  for (const auto& [key, project] : from.projects) {
    auto& list = into.projects[key].approved_commands;
    for (const auto& command : project.approved_commands) {
      // Commands appended in this loop are seen too, so two spellings of one command in `from` add
      // a single line. With [a] in `into` and [a, b] in `from`, the list becomes [a, b] and the
      // result is true.
      if (has_command(list, command)) continue;
      list.push_back(command);
      changed = true;
    }
  }
  return changed;
}

// The `approved-commands` lists of a user configuration's entries; an entry still unread
// whose table has none is not read.
Approvals legacy_entries(const UserConfig& user) {
  Approvals out;
  user.projects.each_unordered([&](const std::string& key, const ProjectEntry& entry) {
    if (const toml::Table* unread = entry.unread(); unread && !unread->contains("approved-commands")) return;
    // A project with an empty list gets no key, so an empty `projects` in the result means that
    // there is nothing to migrate; migrate_from_config relies on this.
    if (const auto& record = entry.record(); !record.approved_commands.empty())
      out.projects[key].approved_commands = record.approved_commands;
  });
  return out;
}

}  // namespace

Result<Approvals> Approvals::load_from(const fs::path& path) { return load_from(path, nullptr); }

Result<Approvals> Approvals::load_from(const fs::path& path, const LoadedFile* user_file) {
  // The presence of the file decides, not its content. An approvals file that exists but is empty,
  // as clear_all leaves it, keeps the older entries of config.toml from coming back.
  if (!utils::has_metadata(path)) {
    fs::path config = sibling_path(path, "config.toml");
    // The caller's loaded record replaces a second read only when it is the config.toml beside
    // `path` and `tree_as_written` holds for it; otherwise the file is read from disk below.
    if (user_file && user_file->path == config && tree_as_written(*user_file)) return legacy_entries(user_file->record);
    if (!utils::has_metadata(config)) return Approvals{};
    return load_legacy_from_config(config);
  }
  QV_TRY(auto text, read_text(path, "Failed to read approvals file"));
  auto read = Approvals::from_text(text);
  // Text that does not read is an error and not an empty set: in_frame then stops before its save,
  // which would otherwise replace the user's file.
  if (!read) return parse_failure(ConfigKind::Approvals, path, std::move(read).error());
  return std::move(read).value();
}

Result<Approvals> Approvals::load_legacy_from_config(const fs::path& config_path) {
  QV_TRY(auto text, read_text(config_path, "Failed to read config file"));
  auto user = UserConfig::from_text(text);
  if (!user) return parse_failure(ConfigKind::User, config_path, std::move(user).error());
  return legacy_entries(user.value());
}

// A project `app` with one command gives four lines: the table header, `approved-commands = [`,
// the command indented by four spaces with a trailing comma, and `]`.
std::string Approvals::to_file_text() const {
  std::string out;
  for (const auto& [key, project] : projects) {
    if (project.approved_commands.empty()) continue;
    // Each table ends with its own newline, so this one makes a blank line between two tables and
    // none at the top. Skipped projects leave no gap.
    if (!out.empty()) out += "\n";
    out += "[projects." + toml::format_key(key) + "]\napproved-commands = [";
    for (const auto& command : project.approved_commands) out += "\n    " + toml::format_string(command) + ",";
    out += "\n]\n";
  }
  return out;
}

Result<void> Approvals::save(const fs::path& path) const {
  std::error_code ec;
  // A bare file name has no parent to create, and `ec` then keeps its initial value, which means
  // no error. A directory that already exists is no error either.
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  if (ec) return message_error("Failed to create approvals directory: " + utils::os_error(ec.value()).message());
  if (auto w = utils::write_atomic(path, to_file_text(), utils::AtLink::FollowToRegularFile); !w)
    return message_error("Failed to write approvals file: " + w.error().message());
  return ok();
}

Result<void> Approvals::approve_commands(const std::string& identifier, const std::vector<std::string>& commands,
                                         const fs::path& path) {
  // This test comes before the lock and the load, so a refused call changes neither the file nor
  // this object.
  if (identifier.find('*') != std::string::npos)
    return message_error("Cannot save approvals for `" + identifier +
                         "`: `*` in the identifier reads as a pattern, so the entry would apply to every repository "
                         "it matches");
  return in_frame(*this, path, [&](Approvals& a) {
    auto& list = a.projects[identifier].approved_commands;
    bool changed = false;
    for (const auto& command : commands) {
      // The list grows during the loop, so a command given twice in `commands` is stored once. If
      // nothing is new, the file is not written.
      if (has_command(list, command)) continue;
      list.push_back(command);
      changed = true;
    }
    return changed;
  });
}

Result<void> Approvals::revoke_project(const ProjectIdentity& identity, const fs::path& path) {
  return in_frame(*this, path, [&](Approvals& a) {
    bool changed = false;
    // Entries are looked up by exact key here, unlike in is_command_approved, so a pattern entry
    // that also matches the project stays in place.
    for (const std::string* key : identity_keys(identity)) {
      auto it = a.projects.find(*key);
      if (it == a.projects.end()) continue;
      // Erasing an entry without commands does not count as a change, since to_file_text writes no
      // table for it. The list has to be looked at before the erase below ends the life of the
      // entry.
      changed = changed || !it->second.approved_commands.empty();
      a.projects.erase(it);
    }
    return changed;
  });
}

// Approvals add up: the command may stand under any key that matches the identifier or the
// alternative, patterns included. The wanted text is renamed once, before the loops.
bool Approvals::is_command_approved(const ProjectIdentity& identity, std::string_view template_text) const {
  std::string wanted = deprecation::migrated_template_text(template_text);
  for (const std::string* id : identity_keys(identity)) {
    for (const auto& [key, project] : projects) {
      if (!user::project_match::key_matches(key, *id)) continue;
      for (const auto& approved : project.approved_commands)
        if (deprecation::migrated_template_text(approved) == wanted) return true;
    }
  }
  return false;
}

std::vector<std::string> Approvals::stale_commands(const ProjectIdentity& identity,
                                                   const std::vector<std::string>& current) const {
  // Both sides are compared in renamed form, while the result keeps the stored spelling. With [a,
  // b] approved and [b] current, the result is [a].
  std::vector<std::string> renamed;
  for (const auto& c : current) renamed.push_back(deprecation::migrated_template_text(c));
  std::vector<std::string> out;
  for (const std::string* key : identity_keys(identity)) {
    auto it = projects.find(*key);
    if (it == projects.end()) continue;
    for (const auto& approved : it->second.approved_commands) {
      std::string r = deprecation::migrated_template_text(approved);
      if (std::find(renamed.begin(), renamed.end(), r) != renamed.end()) continue;
      // A text approved under both keys is listed once. This test compares exact text, so two
      // spellings of one stale command are both returned, and clear_stale needs both to erase
      // them.
      if (std::find(out.begin(), out.end(), approved) == out.end()) out.push_back(approved);
    }
  }
  return out;
}

Result<std::vector<std::string>> Approvals::clear_stale(const ProjectIdentity& identity,
                                                        const std::vector<std::string>& current, const fs::path& path) {
  std::vector<std::string> removed;
  QV_TRY_VOID(in_frame(*this, path, [&](Approvals& a) {
    // The stale commands are worked out on the entries just loaded under the lock, not on what the
    // object held before the call. `removed` lives outside the lambda because in_frame passes back
    // only success or failure.
    removed = a.stale_commands(identity, current);
    if (removed.empty()) return false;
    for (const std::string* key : identity_keys(identity)) {
      auto it = a.projects.find(*key);
      if (it == a.projects.end()) continue;
      auto& list = it->second.approved_commands;
      // Exact comparison is enough, because stale_commands returned the texts as stored.
      std::erase_if(list, [&](const std::string& c) { return std::find(removed.begin(), removed.end(), c) != removed.end(); });
      // `list` refers into the entry, so neither it nor `it` may be used after this erase.
      if (list.empty()) a.projects.erase(it);
    }
    return true;
  }));
  return removed;
}

Result<void> Approvals::clear_all(const fs::path& path) {
  return in_frame(*this, path, [](Approvals& a) {
    if (a.projects.empty()) return false;
    // When only config.toml held approvals, the load returned those. Saving the cleared set then
    // creates an empty approvals file, which from then on takes precedence over the older lists.
    a.projects.clear();
    return true;
  });
}

Result<std::optional<fs::path>> Approvals::migrate_from_config(const fs::path& config_path, const fs::path& path) {
  // The lock belongs to the approvals file, the only one written here. The steps of in_frame are
  // spelled out because its load would fall back to config.toml, and the code below must know
  // whether the approvals file itself was there.
  QV_TRY(auto lock, acquire_config_lock(path));
  std::string plain = path.string();
  Approvals existing;
  bool had_file = utils::has_metadata(path);
  if (had_file) {
    QV_TRY(auto text, read_text(path, "Failed to read approvals file")
                          .context("Failed to read existing approvals file " + path::format_path_for_display(path)));
    auto read = Approvals::from_text(text);
    if (!read) return parse_failure(ConfigKind::Approvals, path, std::move(read).error());
    existing = std::move(read).value();
  }
  QV_TRY(auto legacy, load_legacy_from_config(config_path)
                          .context("Failed to read approved-commands from " + config_path.string() + " for migration"));
  if (legacy.projects.empty()) return std::optional<fs::path>();
  // An approvals file already there keeps its entries and gains the older ones it lacks, so
  // no approval is lost when the user file's lists are removed afterwards.
  if (!merge_missing(existing, legacy) && had_file) return std::optional<fs::path>();
  // Reached when an older entry was added or when no approvals file stood here. The returned path
  // tells the caller that the file was written; an empty optional means that nothing had to be.
  QV_TRY_VOID(existing.save(path).context("Failed to write migrated approvals to " + plain));
  return std::optional<fs::path>(path);
}

}  // namespace qv::config
