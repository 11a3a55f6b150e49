/*
 * Builds the system, user, project and approvals sections of the text report, each appended to
 * `out`. User and project texts pass through a deprecation check first, then parsing and key
 * warnings; the file's contents follow unless an update report has taken their place. System files
 * skip the deprecation step, and their contents are shown even after a failed check.
 * count_pending_approvals does the work behind render_approvals and is also called for the JSON
 * report.
 */
#include "commands/config/show/sections.hpp"

#include <fmt/format.h>

#include "commands/config/show/files.hpp"
#include "commands/config/show/heading.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/deprecation/update_hint.hpp"
#include "config/loading/load.hpp"
#include "config/loading/locations.hpp"
#include "config/read_error.hpp"
#include "config/records/approvals.hpp"
#include "git/repository/project_config.hpp"
#include "hooks/approval.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "styling/wraps.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::show {

namespace cfg = qv::config;
namespace dep = qv::config::deprecation;

namespace {

bool blank(std::string_view text) { return utils::trim_unicode(text).empty(); }

std::string at(const fs::path& path) { return "@ " + path::format_path_for_terminal(path); }

// A label in cyan and a short explanation, dim as a whole.
std::string dim_one_liner(std::string_view label, std::string_view explanation) {
  return styling::dim(styling::cyan_label(label) + " " + std::string(explanation)) + "\n";
}

// The outcome of the deprecation check: its failure (a problem) or its update report.
// Whether deprecated settings were found.
bool render_deprecations(std::string& out, const Result<dep::MigratedConfig>& checked, std::string_view text,
                         bool& problem) {
  // A failed check returns false, so the caller still shows the file's contents. `problem` is only
  // ever set, never cleared, which lets the caller collect several findings in it.
  if (!checked) {
    out += styling::error_message(utils::escape_for_display(checked.error().message())) + "\n";
    problem = true;
    return false;
  }
  if (!checked->deprecations) return false;
  out += dep::print_update_hint(*checked->deprecations, text);
  if (!out.empty() && out.back() != '\n') out += '\n';
  return true;
}

// The project text's checks and contents; true when it cannot be used.
bool render_project_content(std::string& out, const git::Repository& repo, const std::string& text,
                            const fs::path& location) {
  // A text of nothing but white space stops here, so it is never migrated or parsed and never
  // counts as a problem.
  if (blank(text)) {
    out += styling::info_message("Empty file") + "\n";
    return false;
  }
  bool problem = false;
  auto linked = repo.current_worktree().is_linked();
  // If the worktree's kind cannot be determined, it is treated as not the main one.
  bool is_main = linked && !*linked;
  auto checked = dep::check_and_migrate(location, text, is_main, cfg::ConfigKind::Project,
                                        [&repo] { return repo.worktree_root(); }, false);
  bool deprecated = render_deprecations(out, checked, text, problem);
  // When the check failed, the text as written is parsed instead, so its own parse error can
  // appear under that failure.
  auto read = cfg::ProjectConfig::from_text(checked ? checked->content : text);
  if (!read) {
    out += cfg::ConfigParseError{cfg::ConfigKind::Project, location, std::move(read).error()}.render_error() + "\n";
    problem = true;
  } else {
    // The original text is passed, not the migrated one, so the warnings name keys as they stand
    // in the file.
    out += project_key_warnings(text);
  }
  if (!deprecated) out += shown_toml(text) + "\n";
  return problem;
}

}  // namespace

SystemSection render_system_config(std::string& out) {
  SystemSection section;
  auto path = cfg::system_config_path();
  // Without a file there is no heading and no empty line either, and `shown` stays false.
  if (!path || !path_exists(*path)) return section;
  section.shown = true;
  out += styling::cyan_label("SYSTEM CONFIG", at(*path)) + "\n";
  auto loaded = loaded_config_file(*path, true);
  auto text = loaded ? Result<std::string>(*loaded->text) : utils::read_regular_file(*path);
  // Has to run before the text is searched for a byte-order mark or shown; it turns bad bytes into
  // the same kind of failure as a read that went wrong.
  if (text && !utils::is_valid_utf8(*text)) text = Error::msg("stream did not contain valid UTF-8");
  if (!text) {
    write_read_error(out, text.error().message());
    section.problem = true;
  } else if (std::string_view settings = cfg::without_bom(*text); blank(settings)) {
    out += styling::info_message("Empty file (no system defaults)") + "\n";
  } else {
    // `settings` comes from the condition above and views into `text`, which must stay unchanged
    // until the contents are written.
    section.problem = loaded ? check_loaded_file(out, *loaded) : check_config_text(out, settings, *path, true);
    out += shown_toml(settings) + "\n";
  }
  out += "\n";
  return section;
}

Result<bool> render_user_config(std::string& out, const git::Repository* repo, bool system_shown) {
  QV_TRY(fs::path path, cfg::require_user_config_path());
  out += styling::cyan_label("USER CONFIG", at(path)) + "\n";
  bool problem = false;
  // The load's read of the file serves when it read the file as its record; anything else
  // (a fault to report) is read and checked here again.
  auto loaded = loaded_config_file(path, false);
  bool exists = path_exists(path);
  // Stays none when the file is missing or the load's copy is used. Past the first two branches
  // below, either `loaded` is set or the read holds valid UTF-8, which is what permits **read
  // there.
  std::optional<Result<std::string>> read;
  if (exists && !loaded) read = utils::read_regular_file(path);
  if (!exists) {
    out += info_with_hint("Not found", "To create one, run " + styling::underline("qv config create")) + "\n";
  } else if (read && (!*read || !utils::is_valid_utf8(**read))) {
    write_read_error(out, *read ? "stream did not contain valid UTF-8" : read->error().message());
    problem = true;
  } else {
    // A byte-order mark is no part of the settings: the file is checked and shown without it.
    const std::string text(cfg::without_bom(loaded ? *loaded->text : **read));
    // The content is left empty for a loaded file, because only the deprecations and a possible
    // failure are looked at here.
    auto checked = loaded ? Result<dep::MigratedConfig>(dep::MigratedConfig{{}, loaded->deprecations})
                          : dep::check_and_migrate(path, text, true, cfg::ConfigKind::User, {}, false);
    bool deprecated = render_deprecations(out, checked, text, problem);
    if (blank(text)) {
      out += styling::info_message("Empty file (using defaults)") + "\n";
    } else {
      // An if rather than an assignment, so that a problem already set by render_deprecations is
      // not lost.
      if (loaded ? check_loaded_file(out, *loaded) : check_config_text(out, text, path, false)) problem = true;
      if (!deprecated) out += shown_toml(text) + "\n";
      // Stands inside the branch for a non-empty user file, so a missing, unreadable or empty one
      // does not bring up the system file.
      if (!system_shown)
        if (auto system = cfg::system_config_path())
          out += styling::info_message("Optional system config not found @ " +
                                       styling::dim(path::format_path_for_terminal(*system))) +
                 "\n";
    }
  }
  // Overrides and list columns do not depend on this file being usable, so they are checked even
  // when it is missing or unreadable.
  out += rejected_override_warnings();
  if (check_list_columns(out, repo)) problem = true;
  out += "\n";
  return problem;
}

Result<bool> render_project_config(std::string& out, const git::Repository* repo) {
  if (repo == nullptr) {
    // The one-liner already ends its line; the extra line feed is the section's empty line, which
    // this early return would otherwise skip.
    out += dim_one_liner("PROJECT CONFIG", "Not in a git repository") + "\n";
    return false;
  }
  QV_TRY(auto file, git::project_config_file(*repo));
  using State = git::ProjectFile::State;
  bool problem = false;
  // Tested before file.path, since such a file is known by its label and its text is already at
  // hand.
  if (file.from_object_store) {
    render_project_config_heading(out, *repo, "@ " + utils::escape_line_for_display(file.label) + " (from object store)");
    problem = render_project_content(out, *repo, file.text, fs::path(file.label));
  } else if (!file.path) {
    out += dim_one_liner("PROJECT CONFIG", "No project config");
  } else {
    render_project_config_heading(out, *repo, at(*file.path));
    if (file.state == State::Absent) {
      out += styling::info_message("Not found") + "\n";
    } else if (file.state == State::Failed) {
      // file.error is dereferenced without a test, so the Failed state must come with an error.
      write_read_error(out, file.error->message());
      problem = true;
    } else if (file.state == State::Refused) {
      // A directory, a device or a link out of the worktree is never read.
      write_read_error(out, "not a regular file inside the repository");
      problem = true;
    } else {
      problem = render_project_content(out, *repo, file.text, *file.path);
    }
  }
  out += "\n";
  return problem;
}

Result<std::optional<size_t>> count_pending_approvals(const git::Repository* repo) {
  using Count = std::optional<size_t>;
  auto path = cfg::approvals::approvals_path();
  cfg::Approvals approvals;
  if (path) {
    // Asked before loading, so that a failure without a file counts as nothing to tell, while one
    // with a file is an error. With no path at all, `approvals` stays empty and every project
    // command counts as pending.
    bool existed = path_exists(*path);
    auto load = cfg::latest_load();
    auto loaded = cfg::Approvals::load_from(*path, load ? load->user_file.get() : nullptr);
    if (!loaded) {
      if (existed) return std::move(loaded).error();
      return Count();
    }
    approvals = std::move(*loaded);
  }
  // Comes after the approvals were loaded, so a broken approvals file is reported outside a
  // repository too.
  if (repo == nullptr) return Count();
  // A project configuration that fails to load gives no count here; its error belongs to the
  // project section.
  auto project = git::project_config(*repo);
  if (!project || !*project) return Count();
  auto commands = hooks::collect_project_commands(**project);
  if (commands.empty()) return Count();
  auto identity = repo->project_identifier();
  if (!identity) return Count();
  // With three commands and one approved, two are left and the result is 2. With all three
  // approved the result is none, so a count that comes back is never 0.
  size_t pending = hooks::filter_unapproved(commands, approvals, *identity).size();
  if (pending == 0) return Count();
  return Count(pending);
}

bool render_approvals(std::string& out, const git::Repository* repo) {
  auto count = count_pending_approvals(repo);
  // Three outcomes: an error is reported below, a success without a number ends here with nothing
  // written, and a number becomes the info line.
  if (count && !*count) return false;
  std::string block;
  auto path = cfg::approvals::approvals_path();
  block += styling::cyan_label("APPROVALS") + (path ? " " + at(*path) : std::string()) + "\n";
  bool problem = !count;
  if (!count) {
    write_error_block(block, count.error(), "Invalid approvals");
  } else {
    size_t n = **count;
    // A count of 1 gives "1 project command awaiting approval", a count of 3 "3 project commands
    // awaiting approval".
    block += styling::info_message(fmt::format("{} project command{} awaiting approval", n, n == 1 ? "" : "s")) + "\n";
    block += styling::hint_message("To review, run " + styling::underline("qv config approvals list")) + "\n";
  }
  out += block + "\n";
  return problem;
}

}  // namespace qv::commands::config::show
