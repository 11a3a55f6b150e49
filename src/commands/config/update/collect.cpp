/*
 * Finds the configuration files with deprecated settings and prepares a migration for each. The
 * user file and the project file take the same route: read the text, look for deprecations, and
 * pass both to prepare_update. A file that is absent or has nothing deprecated yields an empty
 * optional and drops out of the list, while a failure ends the collection. The project file is not
 * offered for rewriting in place from a linked worktree; a hint with the command to run is printed
 * instead.
 */
#include "commands/config/update/update.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/loading/locations.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "output/stream.hpp"
#include "path/command.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/fs.hpp"

namespace qv::commands::config::update {

namespace fs = std::filesystem;
namespace dep = qv::config::deprecation;
using qv::config::ConfigKind;

namespace {

// The file's deprecations, when it has any.
Result<std::optional<dep::DeprecationInfo>> deprecations_of(const fs::path& path, std::string_view text, bool in_place,
                                                            ConfigKind kind, const dep::MainWorktreeLookup& lookup) {
  QV_TRY(auto checked, dep::check_and_migrate(path, text, in_place, kind, lookup, false));
  // A result whose list of changes is empty counts as no deprecations.
  if (!checked.deprecations || checked.deprecations->changes.empty()) return std::optional<dep::DeprecationInfo>();
  return std::move(checked.deprecations);
}

Result<std::optional<ConfigUpdate>> user_update() {
  auto path = qv::config::user_config_path();
  // A missing user file is skipped here; one that exists but cannot be read is an error in the
  // next step.
  if (!path || !utils::has_metadata(*path)) return std::optional<ConfigUpdate>();
  QV_TRY(auto text, read_config_text(*path, ConfigKind::User));
  QV_TRY(auto info, deprecations_of(*path, text, true, ConfigKind::User, {}));
  if (!info) return std::optional<ConfigUpdate>();
  QV_TRY(auto update, prepare_update(*path, std::move(text), std::move(*info)));
  return std::optional<ConfigUpdate>(std::move(update));
}

void print_main_worktree_hint(const fs::path& root) {
  output::eprintln(styling::hint_message("To update project config:"));
  auto command = path::ShellCommand::qv(root).args({"config", "update"});
  std::string gutter = styling::format::format_bash_with_gutter(command.text());
  // eprintln ends the line itself, so a line feed kept here would leave a blank line.
  if (!gutter.empty() && gutter.back() == '\n') gutter.pop_back();
  output::eprintln(gutter);
}

Result<std::optional<ConfigUpdate>> project_update(bool to_output) {
  auto repo = git::Repository::current();
  // Failing to open a repository means no project file, which lets the user file be updated
  // outside any repository.
  if (!repo) return std::optional<ConfigUpdate>();
  // A file the loader refuses (a link out of the clone) is not the project's configuration:
  // it is neither shown nor rewritten; nor is a copy in the object store. The text previewed
  // is the one the loader checked, so a link swapped in after the check is never read.
  QV_TRY(auto file, git::project_config_file(*repo));
  using State = git::ProjectFile::State;
  if (file.state == State::Failed)
    return std::move(*file.error).context("Failed to read " + utils::ascii_lower(qv::config::kind_word(ConfigKind::Project)));
  if (file.state != State::Read || file.from_object_store) return std::optional<ConfigUpdate>();
  // Refers into `file`, which must therefore outlive it; only the text is moved out.
  const fs::path& path = *file.path;
  auto linked = repo->current_worktree().is_linked();
  // If the check itself fails, the worktree counts as linked, so the file is not rewritten on a
  // guess.
  bool is_linked = !linked || *linked;
  std::string text = std::move(file.text);
  // False only for a linked worktree without an output target. With one, the migrated text goes
  // where the user asked, so the worktree does not matter.
  bool in_place = to_output || !is_linked;
  QV_TRY(auto info, deprecations_of(path, text, in_place, ConfigKind::Project,
                                    [&repo] { return repo->worktree_root(); }));
  if (!info) return std::optional<ConfigUpdate>();
  // Comes after the deprecation check, so the hint appears only when there is something to
  // migrate.
  if (!in_place) {
    QV_TRY(auto root, repo->worktree_root());
    print_main_worktree_hint(root);
    return std::optional<ConfigUpdate>();
  }
  QV_TRY(auto update, prepare_update(path, std::move(text), std::move(*info)));
  return std::optional<ConfigUpdate>(std::move(update));
}

}  // namespace

Result<std::vector<ConfigUpdate>> collect_updates(bool to_output) {
  std::vector<ConfigUpdate> updates;
  // The user file stays first: the previews, the writes and the joined stdout text all follow the
  // order of this list.
  QV_TRY(auto user, user_update());
  if (user) updates.push_back(std::move(*user));
  QV_TRY(auto project, project_update(to_output));
  if (project) updates.push_back(std::move(*project));
  return updates;
}

}  // namespace qv::commands::config::update
