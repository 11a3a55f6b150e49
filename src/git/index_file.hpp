#pragma once
// The entries of an index file as git writes it (versions 2 to 4), read without starting git:
// what `git ls-files -v -s` would list of it, for the checks that need only the index.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::git::index_file {

struct Entry {
  std::string path;
  std::string object;  // hexadecimal, lowercase
  uint32_t mode = 0;   // 0100644, 0120000, 0160000, …
  unsigned stage = 0;
  bool skip_worktree = false;
  bool assume_unchanged = false;  // git's "assume valid" bit
};

// The entries of `bytes` (a whole index file), in the file's order. Its object ids are taken
// as SHA-1 or SHA-256, whichever alone makes the whole file fit. None when this reader cannot
// answer as git would: another version, an extension git must understand (a split or sparse
// index), a record that does not fit, or a file that fits both.
std::optional<std::vector<Entry>> read_entries(std::string_view bytes);

}  // namespace qv::git::index_file
