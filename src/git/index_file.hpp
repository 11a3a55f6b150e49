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

// The entries of `bytes` (a whole index file), in the file's order, for object ids of
// `hash_size` bytes (20, or 32 with SHA-256). None when this reader cannot answer as git
// would: another version, an extension git must understand (a split or sparse index), or a
// record that does not fit.
std::optional<std::vector<Entry>> read_entries(std::string_view bytes, size_t hash_size);

}  // namespace qv::git::index_file
