// The repository's configuration cells: the user configuration with all its layers, its
// settings for this project, and the project file, each filled once per handle; and the
// forge settings read from them.

#include <cerrno>

#include "config/deprecation/key_warnings.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/loading/load.hpp"
#include "config/loading/project_match.hpp"
#include "errors/chain.hpp"
#include "config/config_errors.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {

// The configuration shares the load's outcome (a later load of the same files takes it too).
std::shared_ptr<const config::UserConfig> load_with_warnings() {
  auto loaded = config::load_shared();
  // Commands that report the configuration themselves (or must stay quiet) skip the warnings.
  if (!config::deprecation::config_warnings_suppressed())
    for (const auto& e : loaded->errors) config::warn_config_load_error(e);
  // The pointer aims at the `config` member but shares ownership of the whole load, so the loaded
  // object lives until the last holder lets go.
  return std::shared_ptr<const config::UserConfig>(loaded, &loaded->config);
}

// An identifier that cannot be determined counts as none: callers then go without the user's
// project entries instead of failing.
std::optional<config::ProjectIdentity> identity_of(const Repository& repo) {
  auto id = repo.project_identifier();
  if (!id) return std::nullopt;
  return *id;
}

// The value of the most important matching user entry that sets it.
template <class Get>
std::optional<std::string> from_user_entries(const Repository& repo, Get get) {
  auto id = identity_of(repo);
  if (!id) return std::nullopt;
  auto entries = config::user::project_match::matching_overrides(git::user_config(repo).projects, *id);
  // Walks from the last match back to the first. With two matches of which only the first sets a
  // platform, the second yields nothing and the first one's value is returned.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (auto v = get(**it)) return v;
  return std::nullopt;
}

}  // namespace

// Puts the load where user_config looks first, so a handle whose cell is filled later shares this
// copy and does not repeat its warnings.
void load_user_config() {
  config::PREWARMED_USER_CONFIG.set(load_with_warnings());
}

const config::UserConfig& user_config(const Repository& repo) {
  // The cell's shared pointer keeps the configuration alive, so the returned reference must not
  // outlive the repository's cache.
  return *repo.cache().user_config.get_or_init([] {
    if (const auto* prewarmed = config::PREWARMED_USER_CONFIG.get()) return *prewarmed;
    return load_with_warnings();
  });
}

const config::ResolvedConfig& resolved_project_settings(const Repository& repo) {
  // Filling this cell fills the user configuration's cell first. The identity is read only at that
  // moment.
  return repo.cache().resolved_project_settings.get_or_init([&] { return user_config(repo).resolved(identity_of(repo)); });
}

}  // namespace qv::git

namespace qv::config {

namespace fs = std::filesystem;

Result<std::optional<ProjectConfig>> ProjectConfig::load(const git::Repository& repo, bool warn) {
  auto file = git::project_config_file(repo);
  if (!file) return Error::msg("Failed to get config path: " + file.error().message());
  using State = git::ProjectFile::State;
  // project_config_file sets `error` whenever it reports Failed, so the dereference holds.
  if (file->state == State::Failed) return std::move(*file->error);
  if (file->state == State::Refused) {
    if (warn && !deprecation::config_warnings_suppressed())
      output::eprintln(styling::warning_message("Project config @ " + path::format_path_for_terminal(*file->path) +
                                                " is not a regular file inside the repository, skipping"));
    // A refused file ends like an absent one, as an empty optional: callers see no project file,
    // not a failure.
    return std::optional<ProjectConfig>();
  }
  if (file->state == State::Absent) return std::optional<ProjectConfig>();
  const std::string& text = file->text;
  fs::path label(file->label);
  auto linked = repo.current_worktree().is_linked();
  // When the worktree's kind cannot be determined this stays false, so only a worktree known to be
  // unlinked counts as the main one.
  bool is_main = linked && !*linked;
  QV_TRY(auto migrated, deprecation::check_and_migrate(label, text, is_main, ConfigKind::Project, {}, warn));
  // Checks the text as it was written, while the parse below takes the migrated content.
  deprecation::warn_project_config_keys(text, label);
  auto read = ProjectConfig::from_text(migrated.content);
  // The typed error lets load_project_config_or_warn find it and print its own rendering.
  if (!read) return Error::of(ConfigParseError{ConfigKind::Project, label, std::move(read).error()});
  return std::optional<ProjectConfig>(std::move(read).value());
}

}  // namespace qv::config

namespace qv::git {

Result<std::optional<config::ProjectConfig>> project_config(const Repository& repo) {
  QV_TRY(const auto* cell, repo.cache().project_config.get_or_try_init([&]() -> Result<std::optional<config::ProjectConfig>> {
    // The directory of a bare repository has no worktree top directory, hence no file.
    WorkingTree wt = repo.current_worktree();
    fs::path root = wt.root();
    // Both tests are needed: at the top of an ordinary worktree the root equals the path too, and
    // its git directory is what lets it go on to the load. The empty result is a success, so the
    // cell keeps it.
    if (root == wt.path() && !repository::git_dir_of_worktree(root)) return std::optional<config::ProjectConfig>();
    return config::ProjectConfig::load(repo, true).context("Failed to load project config");
  }));
  return *cell;
}

// The project file's forge setting wins, then its ci setting, then the user's entries. With only
// `ci.platform` set in the file, that value is returned and the user's entries are not consulted.
// A project file that fails to load is passed over without a message.
std::optional<std::string> forge_platform(const Repository& repo) {
  if (auto project = project_config(repo); project && *project) {
    if ((*project)->forge.platform) return (*project)->forge.platform;
    if ((*project)->ci.platform) return (*project)->ci.platform;
  }
  return from_user_entries(repo, [](const config::UserProjectOverrides& e) { return e.forge.platform; });
}

std::optional<std::string> forge_hostname(const Repository& repo) {
  if (auto project = project_config(repo); project && *project && (*project)->forge.hostname)
    return (*project)->forge.hostname;
  // Reached when the project file is absent, failed to load or sets no hostname; unlike the
  // platform, the hostname has no ci setting to fall back on.
  return from_user_entries(repo, [](const config::UserProjectOverrides& e) { return e.forge.hostname; });
}

void load_project_config_or_warn(const Repository& repo) {
  auto loaded = project_config(repo);
  if (loaded) return;
  const Error& error = loaded.error();
  // The typed errors are tried first because each has its own way to be shown; any other error is
  // reduced to the last message of its chain.
  if (const auto* load_error = error.find<errors::ConfigLoadError>()) {
    config::warn_config_load_error(*load_error);
    return;
  }
  if (const auto* parse = error.find<config::ConfigParseError>()) {
    output::eprintln(parse->render_warning());
    return;
  }
  auto chain = error.chain();
  output::eprintln(styling::warning_message(chain.back() + ", skipping"));
}

}  // namespace qv::git
