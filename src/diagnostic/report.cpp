/*
 * Collects the state of a finished run into one Markdown document and saves it as diagnostic.md
 * among the repository's logs. write_diagnostic_report drives it: it checks for a repository, has
 * render_report fill a ReportValues and lay it out through render_document, then writes the text
 * and tells the user where it is. The helpers that gather values return a placeholder such as
 * "(unset)" where a lookup fails, so one missing value doesn't cost the rest of the report.
 */
#include "diagnostic/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "config/loading/locations.hpp"
#include "diagnostic/trace_summary.hpp"
#include "git/repository/project_config.hpp"
#include "log_pipeline/filter.hpp"
#include "logging/logging.hpp"
#include "logging/mask.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "remote_ref/forge_tool.hpp"
#include "styling/ansi.hpp"
#include "styling/message.hpp"
#include "utils/age.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/product.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"
#include "utils/timestamp.hpp"
#include "utils/version.hpp"

namespace qv::diagnostic {
namespace {

constexpr size_t kConfigSectionBytes = 4000;
constexpr std::string_view kLogTarget = "quorvel::diagnostic";

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

// Takes the opening tag as a parameter so that the caller decides whether the block starts
// unfolded. The empty line after the summary ends the HTML block, which lets Markdown read the
// backticks as a code fence.
std::string fenced(std::string_view details, std::string_view summary, std::string_view body) {
  return fmt::format("{}\n<summary>{}</summary>\n\n```\n{}\n```\n</details>", details, summary, body);
}

bool present(const std::optional<std::string>& v) { return v && !v->empty(); }

// A variable that is not valid UTF-8 reads as "(unset)" too, which keeps the document valid text;
// one that is set but empty gives an empty string.
std::string env_value(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !utils::is_valid_utf8(v)) return "(unset)";
  return v;
}

// A failed lookup, a missing key and a blank value all read as "(unset)". Trimming serves only the
// test; the value is returned untrimmed.
std::string core_pager(const git::Repository& repo) {
  auto value = repo.config_value("core.pager");
  if (!value || !*value || utils::trim(**value).empty()) return "(unset)";
  return **value;
}

// The user section ends in a line feed and the project section gets one more in front, which
// leaves an empty line between them. The final trim removes that leading line feed when there is
// no user section, and the result is empty when neither file has a path.
std::string config_sections(const git::Repository& repo) {
  std::string out;
  if (auto user = config::user_config_path()) out += render_config_section(*user, "User config");
  if (auto project = git::project_config_file(repo); project && project->path)
    out += "\n" + render_project_config_section(*project);
  return std::string(utils::trim(out));
}

// A file's text as its section shows it: at most 4,000 bytes, cut at a character boundary.
std::string config_text_lines(const std::string& text) {
  if (utils::trim(text).empty()) return "(empty file)\n";
  // Exactly 4,000 bytes still go in whole. In a longer text where a two-byte character fills
  // offsets 3,999 and 4,000, the cut moves back to 3,999 so that the character isn't split.
  std::string out = text.size() <= kConfigSectionBytes
                        ? text
                        : text.substr(0, utils::floor_char_boundary(text, kConfigSectionBytes)) + "...\n(truncated)";
  if (out.back() != '\n') out += '\n';
  return out;
}

std::string worktree_list(const git::Repository& repo) {
  auto out = repo.run_git_bytes({"worktree", "list", "--porcelain"});
  if (!out) return "(failed to get worktree list)";
  return utils::utf8_lossy(*out);
}

std::string issue_page() { return std::string(utils::kRepositoryUrl) + "/issues/new"; }

std::string underlined(std::string_view text) { return styling::underline(text); }

// The file created or truncated and written whole; a failure is logged with its cause (the
// warning the user sees has no detail).
bool write_whole(const std::filesystem::path& path, std::string_view text) {
  auto fd = utils::open_own_file(path, utils::OwnFileWrite::Truncate);
  std::string error;
  if (!fd) {
    error = fd.error().full_message();
  } else {
    int err = utils::write_all(fd->get(), text);
    // Close can report a write error that came late, so its result counts, but an earlier error
    // from write_all is kept as the cause. release() gives up ownership first, so the descriptor
    // isn't closed a second time.
    if (::close(fd->release()) != 0 && err == 0) err = errno;
    if (err == 0) return true;
    error = std::strerror(err);
  }
  logging::log(logging::Level::Debug, kLogTarget, "Failed to write {}: {}", utils::utf8_lossy(path.string()), error);
  return false;
}

}  // namespace

std::string render_document(const ReportValues& v) {
  std::string out = fmt::format("## Diagnostic Report\n\n**Generated:** {}\n**Command:** `{}`\n**Result:** {}",
                                v.timestamp, v.command, v.context);
  auto block = [&](const std::string& text) { out += "\n\n" + text; };
  if (present(v.performance_profile)) block(fenced("<details open>", "Performance profile", *v.performance_profile));
  block(fenced("<details>", "Environment",
               fmt::format("qv {} ({} {})\ngit {}\nShell integration: {}", v.version, v.os, v.arch, v.git_version,
                           v.shell_integration)));
  block(fenced("<details>", "Environment variables", v.env_vars));
  block(fenced("<details>", "Worktrees", v.worktree_list));
  if (present(v.config_show)) block(fenced("<details>", "Config", *v.config_show));
  if (present(v.trace_log)) block(fenced("<details>", "Trace log", *v.trace_log));
  if (present(v.subprocess_log_path))
    block("<details>\n<summary>Raw subprocess output</summary>\n\nFull captured stdout/stderr is in `" +
          *v.subprocess_log_path + "`.\n</details>");
  return out;
}

std::string render_config_section(const std::filesystem::path& path, const std::string& label) {
  std::string out = label + ": " + utils::utf8_lossy(path.string()) + "\n";
  std::error_code ec;
  // Any error from status lands here, not only a missing file. status follows links, so a dangling
  // one counts as not found.
  if (!std::filesystem::exists(std::filesystem::status(path, ec)) || ec) return out + "(file not found)\n";
  int err = 0;
  auto text = utils::read_file(path, &err);
  if (!text) return out + "(read failed: " + std::strerror(err) + ")\n";
  if (!utils::is_valid_utf8(*text)) return out + "(read failed: stream did not contain valid UTF-8)\n";
  return out + config_text_lines(*text);
}

std::string render_project_config_section(const git::ProjectFile& file) {
  using State = git::ProjectFile::State;
  std::string out = "Project config: " + utils::utf8_lossy(file.path ? file.path->string() : file.label) + "\n";
  // A file taken from the object store is reported as not found whatever its state, so its text is
  // not shown.
  if (file.from_object_store || file.state == State::Absent) return out + "(file not found)\n";
  if (file.state == State::Refused) return out + "(refused: not a regular file inside the repository)\n";
  if (file.state == State::Failed) return out + "(read failed: " + file.error->message() + ")\n";
  return out + config_text_lines(file.text);
}

std::string environment_lines(const git::Repository& repo) {
  // getenv needs a null-terminated name, and the array below keeps a pointer into this string, so
  // it must outlive the loop.
  static const std::string kFilter(log_pipeline::FILTER_VARIABLE);
  const char* names[] = {"PAGER",    "GIT_PAGER", "LESS",           "TERM",  "COLORTERM",      "COLUMNS",
                         "LINES",    "NO_COLOR",  "CLICOLOR",       "CLICOLOR_FORCE", "SHELL", "LANG",
                         "LC_ALL",   "LC_TIME",   kFilter.c_str(), "QUORVEL_VERBOSE", "QUORVEL_FOREGROUND",
                         "QUORVEL_MAX_CONCURRENT_COMMANDS"};
  std::string out;
  for (const char* name : names) out += std::string(name) + "=" + env_value(name) + "\n";
  // No line feed at the end, because fenced adds its own before the closing backticks.
  return out + "core.pager=" + core_pager(repo);
}

std::string format_timestamp(int64_t epoch_seconds) {
  std::optional<std::string> text;
  // A negative time never reaches the formatter; it and a time the formatter rejects share the
  // fallback, which keeps the raw number for the reader.
  if (epoch_seconds >= 0) text = utils::format_rfc3339_utc(epoch_seconds);
  return text ? *text : fmt::format("invalid-timestamp({})", epoch_seconds);
}

std::string render_report(const git::Repository& repo, const std::string& command, const std::string& context,
                          const std::optional<std::string>& performance_profile) {
  ReportValues v;
  // Colour codes must go before the escaping at the end, which would otherwise turn them into
  // visible text.
  v.context = styling::ansi::strip(context);
  v.timestamp = format_timestamp(utils::now_epoch_secs_signed());
  v.version = std::string(utils::program_version());
  auto git = git::Repository::git_version();
  v.git_version = git ? git->text : "(unknown)";
  v.os = "linux";
  v.arch = std::string(kArch);
  v.shell_integration = output::global::is_shell_integration_active() ? "active" : "inactive";
  v.worktree_list = worktree_list(repo);
  // What the report holds may be published: secrets go as they go in the logs.
  v.command = logging::mask_secrets(command);
  v.env_vars = logging::mask_secrets(environment_lines(repo));
  // With no section to show, config_show stays unset and render_document leaves the block out.
  if (auto sections = config_sections(repo); !sections.empty()) v.config_show = logging::mask_secrets(sections);
  v.performance_profile = performance_profile;
  if (auto tail = trace_log_tail()) v.trace_log = logging::mask_secrets(*tail);
  v.subprocess_log_path = subprocess_log_path();
  // Escaping comes last, on the finished text, so it also covers the values that were put in as
  // they came.
  return utils::escape_control_chars(render_document(v));
}

void write_diagnostic_report(const std::string& command_line, const std::optional<std::string>& error) {
  auto repo = git::Repository::current();
  if (!repo) return;
  if (!repo->current_worktree().git_dir()) return;
  std::string context = error ? "Command failed: " + *error : "Command completed successfully";
  auto profile = performance_profile();
  std::string text = render_report(*repo, command_line, context, profile);

  auto path = utils::prepare_log_path(repo->logs_dir() / "diagnostic.md");
  if (!path || !write_whole(*path, text)) {
    output::eprintln(styling::warning_message("Failed to write diagnostic file"));
    return;
  }
  std::string shown = path::format_path_for_display(*path);
  output::eprintln(styling::info_message("Diagnostics and performance profile saved @ " + shown));
  // Running gh once shows whether it can be used here; the hint with the gist command appears only
  // when that succeeds. The report is already saved by then, so nothing is lost if it fails.
  auto gh = remote_ref::forge_tool("gh").arg("--version").run();
  if (!gh || !gh->status.success()) return;
  output::eprintln(styling::hint_message("To report a bug, open an issue (" + underlined(issue_page()) +
                                       ") and attach a secret gist: " + underlined("gh gist create --web " + shown)));
}

}  // namespace qv::diagnostic
