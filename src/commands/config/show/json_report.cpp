// `qv config show --format json`: the user, project and system files as one document, the
// problems text mode would have shown written to stderr after it.

#include "commands/config/show/json_report.hpp"

#include "app_error/app_error.hpp"
#include "commands/config/show/files.hpp"
#include "commands/config/show/sections.hpp"
#include "config/loading/load.hpp"
#include "config/loading/locations.hpp"
#include "config/deprecation/migrate.hpp"
#include "git/repository/project_config.hpp"
#include "json/writer.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "toml/document.hpp"
#include "utils/file.hpp"

namespace qv::commands::config::show {

namespace cfg = qv::config;
using Json = nlohmann::ordered_json;

namespace {

// The file's own settings, none when it is unreadable or invalid (the problem written to
// `messages`: a parse error as text mode shows it).
std::optional<cfg::UserConfig> load_config_file_for_json(const fs::path& path, bool system, std::string& messages) {
  auto kind = system ? cfg::ConfigKind::System : cfg::ConfigKind::User;
  auto text = read_config_text(path, kind, messages);
  if (!text) return std::nullopt;
  auto parsed = parse_user_config_text(*text, path, system);
  if (parsed) return std::move(*parsed);
  // A parse error renders itself. A read or validation problem does not say which file it is
  // about, so its headline is built here from the file's kind and path.
  if (parsed.error().find<cfg::ConfigParseError>() != nullptr)
    write_error_block(messages, parsed.error(), "Invalid config");
  else
    write_error_block(messages, parsed.error(),
                      std::string(cfg::kind_word(kind)) + " @ " + path::format_path_for_terminal(path) + " is invalid");
  return std::nullopt;
}

// The project settings as JSON; none (with the parse error in `messages`) when invalid.
std::optional<Json> load_project_config_for_json(std::string_view text, const fs::path& location,
                                                 std::string& messages) {
  std::string migrated(text);
  // A text that is no TOML skips migration and reaches from_text unchanged, which then supplies
  // the error to show.
  if (auto doc = toml::parse(std::string(text))) migrated = cfg::deprecation::apply_migrations(text, std::move(*doc));
  auto read = cfg::ProjectConfig::from_text(migrated);
  if (!read) {
    Error error = Error::of(cfg::ConfigParseError{cfg::ConfigKind::Project, location, std::move(read).error()});
    write_error_block(messages, error, "Invalid project config");
    return std::nullopt;
  }
  return read.value().serialize();
}

Json optional_path(const std::optional<fs::path>& path) {
  return path ? Json(output::json::path_text(*path)) : Json(nullptr);
}

// The "project" object of the document, and whether a project file exists that gave no settings.
struct ProjectPart {
  Json member = Json::object();
  bool problem = false;
};

Result<ProjectPart> project_part(const git::Repository* repo, std::string& messages) {
  ProjectPart part;
  // These stay null without a repository, so the object has the same four members in either case.
  Json path = nullptr, config = nullptr, identifier = nullptr;
  bool exists = false;
  if (repo != nullptr) {
    QV_TRY(auto file, git::project_config_file(*repo));
    using State = git::ProjectFile::State;
    std::optional<std::pair<std::string, fs::path>> source;
    exists = file.state != State::Absent;
    // A file from the object store has no place on disk, so its label stands in for the path.
    path = file.from_object_store ? Json(file.label) : optional_path(file.path);
    if (file.state == State::Read) {
      // The text is moved out of `file`, which must not be asked for it again below.
      source.emplace(std::move(file.text), fs::path(file.label));
    } else if (exists) {
      // Neither absent nor read: the state is Failed or Refused. The fixed reason serves when the
      // state brought no error, and file.path has to be set here.
      write_unreadable_file(messages, *file.path, cfg::ConfigKind::Project,
                            file.error ? file.error->message() : "not a regular file inside the repository");
    }
    if (source)
      if (auto loaded = load_project_config_for_json(source->first, source->second, messages)) config = std::move(*loaded);
    // One test covers both an unreadable file and one that does not parse, since `config` is
    // filled only on success.
    part.problem = exists && config.is_null();
    // An identifier that cannot be determined stays null and does not count as a problem.
    if (auto id = repo->project_identifier()) identifier = id->identifier;
  }
  part.member["path"] = std::move(path);
  part.member["exists"] = exists;
  part.member["identifier"] = std::move(identifier);
  part.member["config"] = std::move(config);
  return part;
}

}  // namespace

Result<void> handle_json_report(const git::Repository* repo) {
  std::string messages;
  bool problem = false;
  auto loaded = cfg::UserConfig::load_collecting_errors();
  // Validation errors of the load only raise the flag. Files that do not parse are caught by the
  // separate reads below, and rejected overrides are written as warnings without changing the exit
  // code.
  for (const auto& e : loaded.errors)
    if (std::holds_alternative<errors::ConfigLoadError::Validation>(e.v)) problem = true;

  QV_TRY(fs::path user_path, cfg::require_user_config_path());
  Json user = Json::object();
  user["path"] = output::json::path_text(user_path);
  bool user_exists = path_exists(user_path);
  user["exists"] = user_exists;
  user["config"] = nullptr;
  if (user_exists) {
    // These are the settings of this one file, read again on its own, not the merged result of the
    // load.
    if (auto config = load_config_file_for_json(user_path, false, messages)) user["config"] = config->to_json_value();
    else problem = true;
  }

  QV_TRY(auto project, project_part(repo, messages));
  problem = problem || project.problem;

  auto system_path = cfg::system_config_path();
  Json system = Json::object();
  system["path"] = optional_path(system_path);
  bool system_exists = system_path && path_exists(*system_path);
  system["exists"] = system_exists;
  // The system settings are read only to find problems; the document gives just the path and
  // whether the file exists.
  if (system_exists && !load_config_file_for_json(*system_path, true, messages)) problem = true;

  // The number itself is dropped; only an approvals file that fails to load matters here.
  if (auto count = count_pending_approvals(repo); !count) {
    write_error_block(messages, count.error(), "Invalid approvals");
    problem = true;
  }
  messages += rejected_override_warnings();
  if (check_list_columns(messages, repo)) problem = true;

  Json doc = Json::object();
  doc["user"] = std::move(user);
  doc["project"] = std::move(project.member);
  doc["system"] = std::move(system);
  // A path that is no UTF-8 ends the command with the writer's own message.
  if (auto checked = qv::json::write(doc, qv::json::Layout::Compact); !checked) return std::move(checked).error();
  // The document goes out even when problems were found, so a reader of stdout still gets the
  // parts that could be read.
  QV_TRY_VOID(output::json::print_json(doc));
  if (!messages.empty()) output::eprint(messages);
  // The details are on stderr by now, so this error carries only the exit code.
  if (problem) return Error::of(app_error::AppError(app_error::AppError::AlreadyDisplayed{1}));
  return ok();
}

}  // namespace qv::commands::config::show
