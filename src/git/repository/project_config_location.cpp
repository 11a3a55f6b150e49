// Where the project configuration is read from.

#include <cerrno>
#include <cstdlib>

#include "git/git.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "path/path.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {
constexpr const char* kPathVariable = "QUORVEL_PROJECT_CONFIG_PATH";

// A failed configuration read and a missing `core.bare` both count as not bare.
bool is_bare(const Repository& repo) {
  auto v = repo.config_value("core.bare");
  return v && *v && parse_bool(**v);
}
}  // namespace

Result<std::optional<fs::path>> project_config_path(const Repository& repo) {
  const char* raw = std::getenv(kPathVariable);
  std::optional<std::string> value = raw ? std::optional<std::string>(raw) : std::nullopt;
  // Unset and empty must stay apart: an empty value ends the search here, an unset one goes on to
  // the default location.
  if (value && value->empty()) return std::optional<fs::path>();
  if (value) {
    fs::path given(*value);
    if (given.is_absolute()) return std::optional<fs::path>(given);
    // On Windows `/cfg.toml` has no drive, so it is not absolute, yet joining it to a worktree
    // root would not keep it below that root.
    if (value->front() == '/' || value->front() == '\\')
      return Error::msg("QUORVEL_PROJECT_CONFIG_PATH (" + *value +
                        ") is neither fully absolute nor relative; use an absolute path including the drive");
  }
  std::optional<fs::path> base;
  if (auto root = repo.current_worktree().root_checked()) {
    base = *root;
  } else if (is_bare(repo)) {
    // This may leave `base` empty too, when the bare repository has no primary worktree.
    QV_TRY(base, primary_worktree(repo));
  }
  // With root `/work/app`, a value of `cfg/a.toml` gives `/work/app/cfg/a.toml`, and no value
  // gives `/work/app/.config/qv.toml`.
  if (base) return std::optional<fs::path>(*base / (value ? fs::path(*value) : fs::path(".config") / "qv.toml"));
  if (!value) return std::optional<fs::path>();
  return Error::msg("QUORVEL_PROJECT_CONFIG_PATH is relative (" + *value +
                    ") but there is no worktree root to resolve it against; use an absolute path");
}

std::optional<std::pair<std::string, std::string>> project_config_from_bare(const Repository& repo) {
  // Tests only whether the variable is set, so an empty one also keeps the object store from being
  // read.
  if (std::getenv(kPathVariable) != nullptr || !is_bare(repo)) return std::nullopt;
  auto primary = primary_worktree(repo);
  if (!primary || *primary) return std::nullopt;
  auto branch = repo.default_branch();
  if (!branch) return std::nullopt;
  std::string name = *branch + ":.config/qv.toml";
  // `--end-of-options` keeps a name that starts with a dash from being read as an option. A branch
  // without the file makes the command fail, which is taken as no configuration.
  auto out = repo.run_git_output({"show", "--end-of-options", name});
  if (!out || !out->status.success()) return std::nullopt;
  return std::make_pair(utils::utf8_lossy(out->stdout_bytes), std::move(name));
}

Result<git::ProjectFileText> read_project_config_file(const fs::path& path) {
  ProjectFileText out;
  auto fail = [&](const Error& e) {
    return Error::msg("Failed to read config file " + path::format_path_for_terminal(path) + ": " + e.message());
  };
  // The file is opened once, and the checks and the read below use that descriptor, so replacing
  // the path in between cannot swap the content.
  auto fd = utils::open_regular_file(path);
  if (!fd) {
    const auto* io = fd.error().find<utils::IoError>();
    if (io && (io->kind == utils::IoKind::NotFound || io->kind == utils::IoKind::NotADirectory)) return out;
    // A directory, or an error that carries no system code, is refused; one with another code,
    // such as a denied permission, is reported as a failure.
    if (io && (io->os_error == EISDIR || io->os_error == 0)) {
      out.state = ProjectFileText::State::Refused;
      return out;
    }
    return fail(fd.error());
  }
  // The repository's own file (not one the user named) stays inside its worktree.
  bool from_repository = std::getenv(kPathVariable) == nullptr;
  // Going up twice from `/work/app/.config/qv.toml` gives `/work/app`. This relies on the default
  // location being exactly two levels below the root.
  if (from_repository && !utils::open_file_lies_inside(fd->get(), path, path.parent_path().parent_path())) {
    out.state = ProjectFileText::State::Refused;
    return out;
  }
  auto text = utils::read_open_file(fd->get());
  if (!text) return fail(text.error());
  if (!utils::is_valid_utf8(*text)) return Error::msg("Failed to read config file " + path::format_path_for_terminal(path) +
                                                      ": stream did not contain valid UTF-8");
  out.state = ProjectFileText::State::Read;
  out.text = std::move(*text);
  return out;
}

Result<git::ProjectFile> project_config_file(const Repository& repo) {
  ProjectFile out;
  QV_TRY(out.path, project_config_path(repo));
  if (out.path) {
    out.label = out.path->string();
    auto file = read_project_config_file(*out.path);
    if (!file) {
      // A read failure travels inside a successful result, so callers must check the state as
      // well.
      out.state = ProjectFile::State::Failed;
      out.error = std::move(file).error();
      return out;
    }
    if (file->state == ProjectFileText::State::Refused) out.state = ProjectFile::State::Refused;
    if (file->state == ProjectFileText::State::Read) {
      out.state = ProjectFile::State::Read;
      out.text = std::move(file->text);
    }
    // Only an absent file goes on to the object store; a refused or unreadable one is not replaced
    // by the branch's copy.
    if (out.state != ProjectFile::State::Absent) return out;
  }
  if (auto bare = project_config_from_bare(repo)) {
    out.state = ProjectFile::State::Read;
    out.from_object_store = true;
    out.text = std::move(bare->first);
    out.label = std::move(bare->second);
  }
  return out;
}

}  // namespace qv::git
