#pragma once
// The process-wide output state (OUTPUT_STATE) and the directory-change directive of the
// shell wrapper protocol.
//
// The wrapper runs qv with QUORVEL_DIRECTIVE_CD_FILE naming an empty file and, after qv
// exits, changes directory to the path written in it. `change_directory` writes the target
// into that file at once (UTF-8, no newline; each call overwrites); `apply_directives` at the
// end of the run empties the file when it no longer names an existing directory.
//
// The state is created on first use from the environment and the current directory; every
// accessor takes its mutex only for a field read or store, never while doing I/O.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "errors/error.hpp"

namespace qv::output::global {

namespace fs = std::filesystem;

enum class DirectiveKind { None, CdFile, Legacy };

struct DirectiveMode {
  DirectiveKind kind = DirectiveKind::None;
  fs::path cd_file;  // CdFile only
};

// (physical prefix, logical prefix) of the starting directory.
using PrefixMap = std::pair<fs::path, fs::path>;

struct OutputState {
  std::optional<PrefixMap> prefix_map;
  DirectiveMode directive;
  bool cwd_removed = false;
};

// An environment variable read as a path: set, valid UTF-8, not empty or white space only
// (the untrimmed value is returned).
std::optional<fs::path> env_path(const char* name);

// The logical form of the starting directory from PWD; none when PWD is missing, equals the
// current directory, is stale, or shares no trailing component with it.
std::optional<PrefixMap> logical_cwd();

DirectiveMode directive_mode();

// Re-spells a path below the physical prefix under the logical prefix when both name the
// same place.
fs::path to_logical_path(const fs::path& path);

// Records that the shell should end up in `dir`: writes it to the cd file (CdFile mode);
// nothing in the other modes. Error: "Failed to write the cd directive file {path}".
Result<void> change_directory(const fs::path& dir);

// End of the run: empties the cd file when its text is not an existing directory.
void apply_directives();
// End of the run: with an active wrapper, resets the terminal style on stderr.
void flush();

bool is_shell_integration_active();
bool has_legacy_directive_file();
bool cwd_removed();
void mark_cwd_removed();
// A removal that failed left the current directory where it was.
void unmark_cwd_removed();

// Nothing when both name the same directory (canonical forms compared when both resolve).
std::optional<fs::path> target_unless_same_dir(const fs::path& target, const fs::path& other);
// The directory the user has to change to by hand: nothing with an active wrapper or when
// already there.
std::optional<fs::path> manual_cd_target(const fs::path& target);

// Warning for a wrapper that still sets QUORVEL_DIRECTIVE_EXEC_FILE (stdout not a terminal).
void warn_if_wrapper_outdated();
// "To update the shell wrapper, run qv config shell install", at most once per process.
void hint_update_wrapper();

// Component-wise path equality (repeated and trailing separators and inner "." ignored).
bool paths_equal(const fs::path& a, const fs::path& b);

// The picker's preview pager, computed once per process: the configured pager when set and
// not blank; else the discovered one, with " --paging=never" appended when its program is
// bat, batcat or delta; none when neither gives one.
std::optional<std::string> picker_preview_pager(
    const std::function<std::optional<std::string>()>& configured,
    const std::function<std::optional<std::string>()>& discovered);
// Whether the command's program (its first word's file name, a ".exe" dropped, case
// ignored) is bat, batcat or delta, which page unless told not to.
bool needs_paging_never(std::string_view command);
// The rule itself, uncached.
std::optional<std::string> preview_pager_from(const std::optional<std::string>& configured,
                                              const std::optional<std::string>& discovered);

// Re-reads the environment into a fresh state (tests only).
void reset_for_testing();

}  // namespace qv::output::global
