#pragma once
// How paths are shown to people and turned into file names.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qv::path {

// $HOME, else the password database; none when neither gives one.
std::optional<std::filesystem::path> home_dir();
// An XDG base directory: `$<variable>` when it is an absolute path (a relative one is invalid
// by the XDG rules and ignored), else `<home>/<under_home>`; none without either.
std::optional<std::filesystem::path> xdg_base_dir(const char* variable, std::string_view under_home);

// "~" for the home directory, "~/src/app" below it, else the path; single-quoted for a
// shell when it holds characters other than letters, digits and "-_=/,.+".
std::string format_path_for_display(const std::filesystem::path& path);
// The same, with its control and bidirectional characters (line breaks and tabs too) and
// the bytes of a name that is no UTF-8 escaped: the one-line form for a terminal.
std::string format_path_for_terminal(const std::filesystem::path& path);
// The same as a word of a command the user runs: the bytes the terminal form escapes come
// from printf instead (`/tmp/m"$(printf '\t')"a`), so that sh and bash read the path itself.
std::string format_path_for_command(const std::filesystem::path& path);

// POSIX shell quoting of one word (letters, digits and "-_=/,.+" stay bare).
std::string shell_quote(std::string_view word);
// The same, but also inert where a template writes the word inside double quotes: "$",
// "`", '"' and "\" are backslash-escaped outside the single quotes ('a'\$'(b)'), an escape
// that bash reads as the character both bare and inside double quotes. Bare, the word
// reads back unchanged; inside double quotes nothing expands or closes the quotes.
std::string shell_quote_inert(std::string_view word);
// shell_quote for a command shown on a terminal: each run of the characters that
// `utils::escape_line_for_display` escapes is written as `"$(printf '<escapes>')"` instead,
// taking the next character along where the run ends in a line feed (a command substitution
// drops those it ends with). Line feeds that end the word stay inside the quotes as they are:
// nothing else gives them back. Read back by sh and bash as the word itself, one word.
std::string shell_quote_for_terminal(std::string_view word);

// The last component without a trailing ".exe" (any case); none when nothing remains.
std::optional<std::string> file_name_without_exe(const std::filesystem::path& path);

// A file-name-safe form of the text; when anything had to change, "-" and a three-character
// hash of the original follow, so different inputs stay apart.
std::string sanitize_for_filename(std::string_view text);

// The path with "." components dropped and each ".." removing the component before it
// (never the root); the file system is not consulted.
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// The components of `path` below `prefix` (empty when both are the same), or none when
// `prefix` is not a whole-component prefix of it. Repeated and trailing separators do not
// count; the file system is not consulted.
std::optional<std::filesystem::path> strip_prefix(const std::filesystem::path& path,
                                                  const std::filesystem::path& prefix);
// Whether `inner` lies strictly below `outer` by the same rule.
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The path in the form the shell accepts; on Linux the path itself.
inline std::string to_posix_path(std::string_view path) { return std::string(path); }

}  // namespace qv::path
