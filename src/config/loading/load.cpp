#include "config/loading/load.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "config/deprecation/key_warnings.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/deprecation/migrations.hpp"
#include "config/loading/env_overlay.hpp"
#include "config/loading/locations.hpp"
#include "config/loading/merge.hpp"
#include "config/loading/overrides.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "toml/document.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

namespace qv::config {

namespace fs = std::filesystem;
using errors::ConfigLoadError;

sync::ProcessCell<std::shared_ptr<const UserConfig>> PREWARMED_USER_CONFIG;

namespace {

std::mutex g_warned_mutex;
std::set<fs::path> g_warned_missing;  // --config paths already reported missing
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] {
  std::lock_guard lock(g_warned_mutex);
  g_warned_missing.clear();
});

void warn_missing_config_once(const fs::path& path) {
  {
    std::lock_guard lock(g_warned_mutex);
    if (!g_warned_missing.insert(path).second) return;
  }
  output::eprintln(
      styling::warning_message("Config file not found: " + styling::bold(path::format_path_for_terminal(path))));
}

// One configuration file as loaded: its migrated document and the record it reads as (whose
// `[projects]` entries the document holds until they are read).
struct FileLayer {
  std::shared_ptr<const toml::Document> doc;
  UserConfig record;
};

// Whether a file's tree as read reads as the record, given what its migration found, once
// the migrated document read. A migration that found nothing changed at most hook names,
// which the record takes under both names, so the migrated document answers for the tree as
// read; otherwise the text is read again.
bool reads_as_written(const std::optional<deprecation::DeprecationInfo>& deprecations, std::string_view as_written) {
  if (!deprecations) return true;
  auto raw = toml::parse(std::string(as_written));
  return raw && reads_as_record<UserConfig>(raw->root(), describe::kTextPath);
}

// One configuration file as read.
struct FileRead {
  fs::path path;
  Result<std::string> text;
};

// Shared with the inputs a load is remembered by, so that a large file is not copied.
std::shared_ptr<const FileRead> read_file(std::optional<fs::path> path) {
  if (!path) return nullptr;
  auto text = utils::read_regular_file(*path);
  return std::make_shared<const FileRead>(FileRead{std::move(*path), std::move(text)});
}

bool is_absent(const Result<std::string>& text) {
  if (text) return false;
  auto kind = utils::io_kind(text.error());
  return kind == utils::IoKind::NotFound || kind == utils::IoKind::NotADirectory;
}

// The same file read with the same outcome: the same text, or absent both times (a file
// that could not be read is never among a load's inputs).
bool same_read(const std::shared_ptr<const FileRead>& a, const std::shared_ptr<const FileRead>& b) {
  if (!a || !b) return !a && !b;
  if (a->path != b->path) return false;
  if (a->text && b->text) return *a->text == *b->text;
  return !a->text && !b->text;
}

// Everything a load depends on: what its files held, the selected variables, the
// --config-set fragments and whether warnings are off. The same inputs give the same
// outcome, and the warnings a load prints are printed once per file and process, so a
// later load with the same inputs takes the first one's outcome.
struct LoadInputs {
  std::shared_ptr<const FileRead> system, user;  // none without a path
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> fragments;
  bool warnings_suppressed = false;
  bool operator==(const LoadInputs& o) const {
    return same_read(system, o.system) && same_read(user, o.user) && environment == o.environment &&
           fragments == o.fragments && warnings_suppressed == o.warnings_suppressed;
  }
};

// None when a file could not be read (the load reports it each time).
std::optional<LoadInputs> inputs_of(const std::shared_ptr<const FileRead>& system,
                                    const std::shared_ptr<const FileRead>& user,
                                    const std::vector<std::pair<std::string, std::string>>& environment) {
  auto readable = [](const std::shared_ptr<const FileRead>& file) { return !file || file->text || is_absent(file->text); };
  if (!readable(system) || !readable(user)) return std::nullopt;
  LoadInputs in;
  in.system = system;
  in.user = user;
  in.environment = environment;
  if (const auto* fragments = CONFIG_SET_OVERRIDES.get()) in.fragments = *fragments;
  in.warnings_suppressed = deprecation::config_warnings_suppressed();
  return in;
}

std::mutex g_last_load_mutex;
std::optional<std::pair<LoadInputs, std::shared_ptr<const LoadOutcome>>> g_last_load;
std::shared_ptr<const LoadOutcome> g_latest_load;  // whatever its inputs
[[maybe_unused]] const bool g_last_load_reset = utils::on_reset_for_tests([] {
  std::lock_guard lock(g_last_load_mutex);
  g_last_load.reset();
  g_latest_load.reset();
});

// Reads one file's layer; a failure becomes one error and the file is skipped. A file that
// reads is also kept whole in `loaded`.
std::optional<FileLayer> load_file_layer(const std::shared_ptr<const FileRead>& file, ConfigKind source,
                                         std::vector<ConfigLoadError>& errors,
                                         std::shared_ptr<const LoadedFile>& loaded) {
  const fs::path& path = file->path;
  const auto& text = file->text;
  if (is_absent(text)) {
    if (source == ConfigKind::User && CONFIG_PATH_OVERRIDE.is_set()) warn_missing_config_once(path);
    return std::nullopt;
  }
  std::string kind = utils::ascii_lower(kind_word(source));
  std::string shown = path::format_path_for_terminal(path);
  if (!text || !utils::is_valid_utf8(*text)) {
    std::string reason = text ? "stream did not contain valid UTF-8" : text.error().message();
    errors.push_back(ConfigLoadError{ConfigLoadError::Validation{"Failed to read " + kind + " @ " + shown + ": " + reason}});
    return std::nullopt;
  }
  // One parse serves every pass of a file that reads: the deprecation pass migrates the
  // document in place, the key warnings compare the tree as read with it, and the record is
  // read from it.
  std::string_view as_written = without_bom(*text);
  auto doc = toml::parse(std::string(as_written));
  if (!doc) {
    errors.push_back(ConfigLoadError{ConfigLoadError::File{ConfigParseError{source, path, from_parse_error(doc.error())}}});
    return std::nullopt;
  }
  // The key check takes the tree as read before the migration edits it in place: its
  // top-level keys now, whether it reads as the record once the migrated tree has been read.
  bool check_keys = !deprecation::config_warnings_suppressed();
  unknown_tree::UnknownTree top_level = unknown_tree::top_level_unknown_user(doc->root());
  // The entries keep their old hook names (the record reads both), which spares an edit per
  // entry; a file that does not read is read again fully migrated, so that its error quotes
  // the text that every other reader sees.
  auto migrated = deprecation::check_and_migrate_document(path, *doc, true, source, {}, true, false);
  if (!migrated) {
    errors.push_back(ConfigLoadError{ConfigLoadError::Validation{migrated.error().message()}});
    return std::nullopt;
  }
  auto shared = std::make_shared<const toml::Document>(std::move(doc).value());
  auto typed = UserConfig::deserialize_keeping(shared);
  if (!typed) {
    if (auto full = toml::parse(std::string(as_written))) {
      std::vector<deprecation::DeprecationChange> discarded;
      (void)deprecation::migrate_document(*full, false, discarded);
      shared = std::make_shared<const toml::Document>(std::move(full).value());
      typed = UserConfig::deserialize_keeping(shared);
    }
  }
  if (check_keys) {
    std::optional<unknown_tree::UnknownTree> keys;
    // A file that does not read as its record has no keys to report, only its fault.
    if (typed && reads_as_written(*migrated, as_written)) keys = top_level;
    // A record the file's own read gives is what the merged read of its tree gives too.
    unknown_tree::ReadFile read{keys, shared->root(), {}};
    if (typed) read.migrated_record = &typed.value();
    deprecation::warn_user_config_keys(read, path, source);
  }
  if (!typed) {
    errors.push_back(ConfigLoadError{ConfigLoadError::File{ConfigParseError{source, path, std::move(typed).error()}}});
    return std::nullopt;
  }
  loaded = std::make_shared<const LoadedFile>(LoadedFile{path, std::shared_ptr<const std::string>(file, &*text),
                                                         *migrated, shared, std::move(top_level), typed.value()});
  return FileLayer{std::move(shared), std::move(typed).value()};
}

std::string trimmed(std::string_view text) { return std::string(utils::trim_unicode(text)); }

// The --config-set fragments as one overrides table, or the first parse error's text.
std::variant<toml::Table, std::string> overrides_table(const std::vector<std::string>& fragments) {
  toml::Table overrides;
  for (const auto& fragment : fragments) {
    auto doc = toml::parse(deprecation::migrate_content(fragment));
    if (!doc) return trimmed(from_parse_error(doc.error()).display());
    user::deep_merge(overrides, toml::plain(doc->root()));
  }
  return overrides;
}

}  // namespace

namespace {

LoadOutcome load_files(const std::shared_ptr<const FileRead>& system, const std::shared_ptr<const FileRead>& user,
                       const std::vector<std::pair<std::string, std::string>>& environment) {
  LoadOutcome out;
  std::vector<FileLayer> files;
  if (system)
    if (auto layer = load_file_layer(system, ConfigKind::System, out.errors, out.system_file))
      files.push_back(std::move(*layer));
  if (user)
    if (auto layer = load_file_layer(user, ConfigKind::User, out.errors, out.user_file))
      files.push_back(std::move(*layer));

  const auto* fragments = CONFIG_SET_OVERRIDES.get();
  bool has_fragments = fragments != nullptr && !fragments->empty();
  // One file and nothing over it: the merged tree is that file's, and so is its record (each
  // layer is merged as its file's read took it, so the merged read gives the same).
  if (files.size() == 1 && !has_fragments && !user::selects_env_overrides(environment)) {
    if (auto problems = files.front().record.validation_problems(); !problems.empty()) {
      out.errors.push_back(ConfigLoadError{ConfigLoadError::Validation{problems.front().message()}});
      return out;
    }
    out.config = std::move(files.front().record);
    return out;
  }

  toml::Table merged;
  for (const FileLayer& file : files) {
    toml::Table layer = toml::plain(file.doc->root());
    deprecation::rename_entry_hook_keys(layer);  // what the load left as written
    describe::as_text_read(describe::record_of<UserConfig>(), layer);
    if (merged.empty()) merged = std::move(layer);  // what merging into nothing gives
    else user::merge_layers(merged, layer);
  }
  files.clear();

  std::string unreadable;
  if (user::apply_env_overlay(merged, out.errors, &unreadable, environment) == user::OverlayOutcome::FilesUnreadable) {
    out.errors.push_back(ConfigLoadError{ConfigLoadError::Validation{unreadable}});
    return out;
  }

  if (has_fragments) {
    auto overrides = overrides_table(*fragments);
    std::optional<std::string> rejected;
    if (auto* parse_error = std::get_if<std::string>(&overrides)) {
      rejected = *parse_error;
    } else {
      toml::Table candidate = merged;
      user::merge_layers(candidate, std::get<toml::Table>(overrides));
      rejected = user::config_problem(candidate);
      if (!rejected) merged = std::move(candidate);
    }
    if (rejected) out.errors.push_back(ConfigLoadError{ConfigLoadError::CliOverride{*rejected, *fragments}});
  }

  auto typed = UserConfig::deserialize_value_keeping(std::make_shared<const toml::Table>(std::move(merged)));
  if (!typed) {
    out.errors.push_back(ConfigLoadError{ConfigLoadError::Validation{trimmed(typed.error().display())}});
    return out;
  }
  if (auto problems = typed.value().validation_problems(); !problems.empty()) {
    out.errors.push_back(ConfigLoadError{ConfigLoadError::Validation{problems.front().message()}});
    return out;
  }
  out.config = std::move(typed).value();
  return out;
}

}  // namespace

std::shared_ptr<const LoadOutcome> load_shared_with(const std::vector<std::pair<std::string, std::string>>& environment) {
  auto system = read_file(system_config_path());
  auto user = read_file(user_config_path());
  auto inputs = inputs_of(system, user, environment);
  if (inputs) {
    std::lock_guard lock(g_last_load_mutex);
    if (g_last_load && g_last_load->first == *inputs) return g_last_load->second;
  }
  auto out = std::make_shared<const LoadOutcome>(load_files(system, user, environment));
  std::lock_guard lock(g_last_load_mutex);
  if (inputs) g_last_load.emplace(std::move(*inputs), out);
  g_latest_load = out;
  return out;
}

std::shared_ptr<const LoadOutcome> load_shared() { return load_shared_with(user::selected_env_vars()); }

std::shared_ptr<const LoadOutcome> latest_load() {
  std::lock_guard lock(g_last_load_mutex);
  return g_latest_load;
}

bool tree_as_written(const LoadedFile& file) {
  if (!file.deprecations) return true;
  return std::all_of(file.deprecations->changes.begin(), file.deprecations->changes.end(), [](const auto& change) {
    return std::holds_alternative<deprecation::DeprecationChange::ApprovedCommands>(change.v);
  });
}

std::optional<unknown_tree::UnknownTree> as_read_keys(const LoadedFile& file) {
  if (!reads_as_written(file.deprecations, without_bom(*file.text))) return std::nullopt;
  return file.top_level_unknown;
}

LoadOutcome load_collecting_errors_with(const std::vector<std::pair<std::string, std::string>>& environment) {
  return *load_shared_with(environment);
}

std::string render_config_load_warning(const ConfigLoadError& error) {
  using styling::format::format_with_gutter;
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, ConfigLoadError::File>) {
          return e.parse.render_warning();
        } else if constexpr (std::is_same_v<T, ConfigLoadError::Env>) {
          std::vector<std::string> shown;
          // Outside text: a value may carry control characters.
          for (const auto& [name, value] : e.vars)
            shown.push_back(utils::escape_for_display(name) + "=" + utils::escape_for_display(value));
          return styling::warning_message("Ignoring env var overrides: " + utils::join(shown, ", ")) + "\n" +
                 format_with_gutter(trimmed(e.err));
        } else if constexpr (std::is_same_v<T, ConfigLoadError::CliOverride>) {
          std::vector<std::string> shown;
          for (const auto& fragment : e.overrides) shown.push_back(utils::escape_for_display(fragment));
          return styling::warning_message("Ignoring --config-set overrides: " + utils::join(shown, ", ")) + "\n" +
                 format_with_gutter(trimmed(e.err));
        } else {
          return styling::warning_message("Config validation warning: " + e.text);
        }
      },
      error.v);
}

void warn_config_load_error(const ConfigLoadError& error) { output::eprintln(render_config_load_warning(error)); }

}  // namespace qv::config

namespace qv::config {

LoadOutcome UserConfig::load_collecting_errors() { return load_collecting_errors_with(user::selected_env_vars()); }

// A copy of the shared load's record, which shares its `[projects]` entries.
Result<UserConfig> UserConfig::load() {
  auto loaded = load_shared();
  for (const auto& e : loaded->errors) {
    if (std::holds_alternative<errors::ConfigLoadError::Env>(e.v)) continue;
    return Error::of(errors::ConfigError{errors::ConfigError::Load{e}});
  }
  return loaded->config;
}

}  // namespace qv::config
