#pragma once
// The entries of an index file as git writes it (versions 2 to 4), read without starting git:
// what `git ls-files -v -s` would list of it, for the checks that need only the index.

#include <cstddef>
#include <cstdint>
#include <functional>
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
  bool operator==(const Entry&) const = default;
};

// The length in bytes of an object id and of the closing checksum, by the repository's
// object format.
inline constexpr size_t kSha1Size = 20, kSha256Size = 32;

// The entries of `bytes` (a whole index file), in the file's order; `id_size` is the
// repository's object id length. None when this reader cannot answer as git would: another
// version, an extension git must understand (a split or sparse index), a record that does not
// fit, or one git never writes (a name whose length field tells another length or that holds
// a NUL, entries out of order). The closing checksum is not verified.
std::optional<std::vector<Entry>> read_entries(std::string_view bytes, size_t id_size);

// The same file with the skip-worktree and assume-unchanged flags of the entries that `clear`
// chooses (shown each flagged entry, its object id left empty) cleared, its closing checksum
// zeroed (git's form under `index.skipHash`, read without verifying); none where `read_entries`
// declines. Nothing moves: every entry keeps its place and size, every extension its bytes.
std::optional<std::string> with_flags_cleared(std::string_view bytes, size_t id_size,
                                              const std::function<bool(const Entry&)>& clear);

}  // namespace qv::git::index_file
