/*
 * Builds the text that tells a user about deprecated configuration and how to update it, returned
 * as a string for the caller to show. print_update_hint puts the notices first, then the command
 * to run; without a main worktree path in the info it also migrates the current text and appends a
 * diff. For that, show_migration_diff has render_diff write both texts to a temporary directory
 * and run git on them. A failure there becomes a warning inside the returned text, so the notices
 * and the command still reach the user.
 */
#include "config/deprecation/update_hint.hpp"

#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "config/deprecation/migrate.hpp"
#include "config/deprecation/notices.hpp"
#include "path/command.hpp"
#include "shell_exec/cmd.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::config::deprecation {

namespace {

namespace fs = std::filesystem;

Result<void> write_text(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return utils::os_error(errno);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffered bytes, so a failure such as a full disk shows in the check below;
  // left to the destructor, it would go unnoticed.
  out.close();
  // The stream may fail without setting errno, and code 0 would read as success, hence EIO.
  if (!out) return utils::os_error(errno ? errno : EIO);
  return ok();
}

// The label as one directory name inside the temporary directory, never a way out of it.
std::string safe_label(std::string_view label) {
  // A NUL would cut the path short at the system call.
  if (label.empty() || label == "." || label == ".." || label.find('/') != std::string_view::npos ||
      label.find('\0') != std::string_view::npos)
    return "config";
  return std::string(label);
}

Result<std::string> render_diff(std::string_view current_text, std::string_view migrated_text, std::string_view label) {
  // A private directory (0700): nobody else can swap the files git reads.
  auto made = utils::ScopedTempDir::create("qv-migration-diff-");
  if (!made) return std::move(made).error().context("failed to create tempdir for migration diff");
  const utils::ScopedTempDir& dir = *made;
  std::string name = safe_label(label);
  std::error_code ec;
  fs::create_directory(dir.path() / name, ec);
  if (ec) return utils::os_error(ec.value()).context("failed to create subdir in fresh tempdir");
  // The texts come from a clone: the diff compares them as the terminal will show them.
  if (auto w = write_text(dir.path() / name / "current", utils::escape_for_display(current_text)); !w)
    return std::move(w).error().context("failed to write current config to tempfile");
  if (auto w = write_text(dir.path() / name / "migrated", utils::escape_for_display(migrated_text)); !w)
    return std::move(w).error().context("failed to write migrated config to tempfile");
  // Relative paths keep the temporary directory out of the diff's headers. Colour is forced
  // because the output is captured, not a terminal, and "--" keeps a label such as "-x" from being
  // read as an option.
  auto run = shell_exec::Cmd("git")
                 .args({"diff", "--no-index", "--no-ext-diff", "--color=always", "-U3", "--"})
                 .arg(name + "/current")
                 .arg(name + "/migrated")
                 .current_dir(dir.path())
                 .run();
  if (!run) return std::move(run).error().context("failed to run git diff --no-index");
  const auto& status = run->status;
  // With --no-index, git exits with 0 for equal files and 1 for differing ones, so 1 is the normal
  // result here.
  if (status.code == 0) return std::string();
  if (status.code == 1)
    return styling::info_message("Proposed diff:") + "\n" +
           styling::format::format_with_gutter(utils::utf8_lossy(run->stdout_bytes)) + "\n";
  // No exit code means a signal ended git. A negative code is shown as 32-bit hex: -1 gives
  // 0xffffffff.
  std::string what = status.code ? fmt::format("git diff --no-index, exit code: {}", *status.code < 0
                                                   ? fmt::format("0x{:x}", static_cast<uint32_t>(*status.code))
                                                   : std::to_string(*status.code))
                                 : fmt::format("git diff --no-index, killed by signal {}", status.signal.value_or(0));
  return Error::msg(what + "\n" + utils::utf8_lossy(run->stderr_bytes));
}

}  // namespace

std::string show_migration_diff(std::string_view current_text, std::string_view migrated_text, std::string_view label) {
  auto diff = render_diff(current_text, migrated_text, label);
  if (diff) return std::move(*diff);
  return styling::warning_message("Could not render the proposed diff") + "\n" +
         styling::format::format_with_gutter(diff.error().full_message()) + "\n";
}

std::string print_update_hint(const DeprecationInfo& info, std::string_view current_text) {
  std::string out = print_deprecation_notices(info);
  if (info.main_worktree_path) {
    auto command = path::ShellCommand::qv(*info.main_worktree_path).args({"config", "update"});
    out += styling::hint_message("To apply these updates, run " + styling::underline(command)) + "\n";
    return out;
  }
  out += styling::hint_message("To apply these updates, run " + styling::underline(path::ShellCommand::qv().args({"config", "update"}))) + "\n";
  std::string migrated = compute_migrated_content(current_text);
  // A path without a last component, empty or ending in a slash, falls back to "config".
  std::string label = info.path.has_filename() ? utils::utf8_lossy(info.path.filename().string()) : "config";
  out += show_migration_diff(current_text, migrated, label);
  return out;
}

}  // namespace qv::config::deprecation
