/*
 * Creates a starting user or project configuration from a built-in template with its settings
 * commented out. The handler works out the target path and whether the other kind of file exists,
 * then hands over to create_config_file, which checks the location, creates the directory, writes
 * the file and prints the messages to stderr. A file that is already there ends in success with a
 * hint on viewing it. For the repository's own project file the directory must also resolve to a
 * place inside the worktree.
 */
#include "commands/config/create/create.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "commands/config/create/comment.hpp"
#include "config/templates.hpp"
#include "config/loading/locations.hpp"
#include "git/git.hpp"
#include "git/repository/project_config.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/product.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::create {

namespace fs = std::filesystem;
using qv::config::ConfigKind;

namespace {

// A location that could not be determined counts as no file.
bool exists_quietly(const std::optional<fs::path>& path) { return path && utils::has_metadata(*path); }

// Failing to find a repository or a location gives false instead of an error. The answer merely
// picks a hint, so a user config can be created outside a repository too.
bool project_file_exists() {
  auto repo = git::Repository::current();
  if (!repo) return false;
  auto path = git::project_config_path(*repo);
  return path && exists_quietly(*path);
}

// Splitting drops the final line feed and joining does not bring it back, so it is restored here:
// "a\n" becomes "# a\n", while "a" becomes "# a".
std::string commented(std::string_view text) {
  std::string out = utils::join(comment_out_lines(text), "\n");
  if (!text.empty() && text.back() == '\n') out += '\n';
  return out;
}

// lstat looks at the link itself, so a link that is present while has_metadata finds nothing at
// the path has lost its target.
bool is_dangling_link(const fs::path& path) {
  struct stat link{};
  return ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && !utils::has_metadata(path);
}

std::string lower(ConfigKind kind) { return utils::ascii_lower(qv::config::kind_word(kind)); }

// Suggests creating the other kind of config only when that one is missing; with both present the
// hint is just how to view them.
void print_existing(const fs::path& path, ConfigKind kind, bool other_exists) {
  output::eprintln(styling::info_message(std::string(qv::config::kind_word(kind)) + " already exists: " +
                                         styling::bold(path::format_path_for_display(path))));
  std::string hint;
  if (other_exists)
    hint = "To view both user and project configs, run " + styling::underline("qv config show");
  else if (kind == ConfigKind::Project)
    hint = "To view, run " + styling::underline("qv config show") + ". To create a user config, run " +
           styling::underline("qv config create");
  else
    hint = "To view, run " + styling::underline("qv config show") + ". To create a project config, run " +
           styling::underline("qv config create --project");
  output::eprintln(styling::hint_message(hint));
}

// Whether the directory lies inside `root` once its links are resolved: the part of it that is
// there (a dangling link too, which resolves nowhere) must; what is missing gets created below it.
bool resolves_inside(const fs::path& dir, const fs::path& root) {
  // Two error codes are needed because a successful canonical call clears the one it is given,
  // which would hide a failure of the call before it.
  std::error_code ec, root_ec;
  // Climbs to the nearest entry that is there. With root /r and no /r/.config yet, this stops at
  // /r, which passes; if /r/.config is a link to /etc, it stops at the link, which resolves to
  // /etc and is refused. symlink_status does not follow links, so a dangling one ends the climb as
  // well and then fails in canonical.
  fs::path existing = dir;
  while (existing.has_relative_path() && !fs::exists(fs::symlink_status(existing, ec))) existing = existing.parent_path();
  fs::path real = fs::canonical(existing, ec);
  fs::path real_root = fs::canonical(root, root_ec);
  // Equality with the root is accepted because the climb ends at the root itself when the
  // directory is still missing. A path that cannot be resolved counts as outside.
  return !ec && !root_ec && (path::same_path(real, real_root) || path::lies_inside(real, real_root));
}

// The loader's refusal of a project file that a link takes out of the repository.
Error refused_outside(const fs::path& path, ConfigKind kind) {
  return Error::msg(std::string(qv::config::kind_word(kind)) + " @ " + path::format_path_for_terminal(path) +
                    " is not a regular file inside the repository");
}

}  // namespace

Result<void> create_config_file(const fs::path& path, std::string_view template_text, ConfigKind kind,
                                const std::vector<std::string>& hints, bool other_exists,
                                const std::optional<fs::path>& stays_inside) {
  // Checked before looking for an existing file, so that a file reached through a link out of the
  // repository is refused instead of being reported as already there.
  bool outside = stays_inside && !resolves_inside(path.parent_path(), *stays_inside);
  if (outside) return refused_outside(path, kind);
  if (utils::has_metadata(path)) {
    print_existing(path, kind, other_exists);
    return {};
  }
  // A bare file name has no parent, so there is no directory to create.
  if (path.has_parent_path()) {
    std::error_code ec;
    // A directory that exists already leaves the error code clear, so only real failures end the
    // command.
    fs::create_directories(path.parent_path(), ec);
    if (ec) return utils::os_error(ec.value()).context("Failed to create config directory");
    // A link put in place meanwhile is refused as well.
    if (stays_inside && !resolves_inside(path.parent_path(), *stays_inside)) return refused_outside(path, kind);
  }
  // The existence check above may be out of date by now and does not notice a dangling link, so
  // the write can still fail with AlreadyExists.
  auto written = utils::write_atomic(path, commented(template_text), utils::AtLink::FollowToRegularFile, false);
  if (!written) {
    std::string shown = path::format_path_for_display(path);
    // For a dangling link a plain "already exists" would puzzle the user, since opening the path
    // finds nothing; this message names the cause and the way out.
    if (utils::io_kind(written.error()) == utils::IoKind::AlreadyExists && is_dangling_link(path))
      return Error::msg("Failed to create " + shown +
                        ": path is a dangling symlink; restore its target or remove the link, then rerun");
    return std::move(written).context("Failed to write " + shown);
  }
  output::eprintln(styling::success_message("Created " + lower(kind) + ": " +
                                            styling::bold(path::format_path_for_display(path))));
  for (const auto& hint : hints) output::eprintln(styling::hint_message(hint));
  return {};
}

Error project_config_location_error(const git::Repository& repo) {
  // The lookup can fail or find the key unset; both cases fall through to the general message.
  auto bare = repo.config_value("core.bare");
  if (bare && *bare && git::parse_bool(**bare))
    return Error::msg(
        "Bare repository has no linked worktrees yet.\nRun `qv switch <branch>` to create a worktree first, then run "
        "`qv config create --project` from inside it.");
  return Error::msg("Cannot determine project config location — no worktree found");
}

Result<void> handle_config_create(bool project) {
  if (!project) {
    bool project_exists = project_file_exists();
    auto path = qv::config::user_config_path();
    if (!path) return Error::msg("Cannot determine config directory. Set $HOME or $XDG_CONFIG_HOME");
    // No boundary directory is passed here, so the user's config directory may be a link to
    // anywhere.
    return create_config_file(*path, qv::config::USER_CONFIG_TEMPLATE, ConfigKind::User,
                              {"Edit this file to customize worktree paths and LLM settings"}, project_exists);
  }
  QV_TRY(auto repo, git::Repository::current());
  QV_TRY(auto path, git::project_config_path(repo));
  // Having no location is a normal result of the lookup, not a failed one, so it is checked
  // separately and given an error that explains what to do.
  if (!path) return project_config_location_error(repo);
  bool user_exists = exists_quietly(qv::config::user_config_path());
  // The repository's own `.config/qv.toml` is written only where the loader would read it:
  // inside the worktree; a file QUORVEL_PROJECT_CONFIG_PATH names is the user's choice.
  std::optional<fs::path> worktree;
  // Two steps up from the file lead to the worktree: /r/.config/qv.toml gives /r. With the
  // variable set, the boundary stays empty and create_config_file skips both checks against it.
  if (std::getenv("QUORVEL_PROJECT_CONFIG_PATH") == nullptr) worktree = path->parent_path().parent_path();
  return create_config_file(*path, qv::config::PROJECT_CONFIG_TEMPLATE, ConfigKind::Project,
                            {"Edit this file to configure hooks for this repository",
                             "See " + std::string(utils::kDocsSite) + "/hook/ for hook documentation"},
                            user_exists, worktree);
}

}  // namespace qv::commands::config::create
