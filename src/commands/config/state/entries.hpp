#pragma once
// Listing the tool's own directories (`qv/logs`, `qv/trash`) without following a symbolic
// link anywhere: each directory is opened component by component with O_NOFOLLOW, and each
// entry's kind, size and time come from lstat. A directory that is missing, or reached
// through a link, reads as absent.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"

namespace qv::commands::config::state {

struct DirEntry {
  enum class Kind { File, Directory, Link, Other };
  std::string name;  // the bytes as listed
  Kind kind = Kind::Other;
  uint64_t size = 0;
  std::optional<uint64_t> modified_at;  // none before 1970
};

// The entries of `<base>/<parts…>`, "." and ".." left out, in listing order; none when the
// directory is missing or a component is a link. Other failures are the system's error.
Result<std::optional<std::vector<DirEntry>>> list_real_dir(const std::filesystem::path& base,
                                                          const std::vector<std::string>& parts);

// The name with one "." after its first character: the text after the last "." (a name
// that only starts with a dot has no extension).
bool has_extension(std::string_view name, std::string_view extension);

}  // namespace qv::commands::config::state
