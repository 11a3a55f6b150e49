#pragma once
// Reading and setting one value of the repository's git config file without starting git: the
// file is locked as git locks it (`<file>.lock`, created exclusively, renamed over the file),
// and only a text this reader reads with certainty is read or changed. Anything else (a lock
// held, a link, a continued line, a key set twice, a header it does not know) is left for
// `git config`.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::git::config_file {

// A key `<section>.<subsection>.<name>` the editor can write: the section and the name of
// ASCII letters, digits and "-" (starting with a letter), the subsection not empty, of
// printable ASCII without `"` and `\`. For reading, an empty subsection is a key
// `<section>.<name>`.
struct Key {
  std::string section, subsection, name;
};

// The value of the key in the text of one config file as git reads that file alone (no
// `[include]` followed): the last one set, none when unset. No answer when the text holds
// anything this reading is not sure of, or a value set there is not plain (quoted, escaped,
// or a bare boolean).
std::optional<std::optional<std::string>> value_in(std::string_view text, const Key& key);
// The same of `file`, read as a regular file of at most 16 MiB (a link is no answer).
std::optional<std::optional<std::string>> read_value(const std::filesystem::path& file, const Key& key);

// The text with the key set to `value` (digits, letters, "-", "." and "/" only: nothing to
// quote) as `git config` would leave it: the one line that sets it rewritten, else the key
// added at the end of the key's last section, else that section appended. None when the text
// holds anything this reading is not sure of, or when the key is set more than once.
std::optional<std::string> with_value(std::string_view text, const Key& key, std::string_view value);

// Sets the key in `file` under git's lock. False, with nothing changed, when the write is
// better left to git: the lock is held, the file is a link or missing, GIT_CONFIG names
// another file, or `with_value` declines. An error is a failed write after the lock was taken
// (the lock is then removed and the file untouched).
Result<bool> set_value(const std::filesystem::path& file, const Key& key, std::string_view value);

}  // namespace qv::git::config_file
