#pragma once
// How paths are shown to people and turned into file names.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::path {

// $HOME, else the password database; none when neither gives one.
std::optional<std::filesystem::path> home_dir();

// "~" for the home directory, "~/src/app" below it, else the path; single-quoted for a
// shell when it holds characters other than letters, digits and "-_=/,.+".
std::string format_path_for_display(const std::filesystem::path& path);

// POSIX shell quoting of one word (letters, digits and "-_=/,.+" stay bare).
std::string shell_quote(std::string_view word);

// The last component without a trailing ".exe" (any case); none when nothing remains.
std::optional<std::string> file_name_without_exe(const std::filesystem::path& path);

// A file-name-safe form of the text; when anything had to change, "-" and a three-character
// hash of the original follow, so different inputs stay apart.
std::string sanitize_for_filename(std::string_view text);

// The path in the form the shell accepts; on Linux the path itself.
inline std::string to_posix_path(std::string_view path) { return std::string(path); }

}  // namespace qv::path
