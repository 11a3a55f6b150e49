#pragma once
// Canonical paths (realpath-style) and short path labels.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::path {

// realpath(3) of an existing path; none when it cannot be resolved.
std::optional<std::filesystem::path> canonicalize(const std::filesystem::path& p);
// `canonicalize` of each path, in order. Paths that share a parent directory (the worktrees
// of one repository, say) have it resolved once: a last component that is no link then costs
// one lstat instead of a readlink of every component.
std::vector<std::optional<std::filesystem::path>> canonicalize_all(const std::vector<std::filesystem::path>& paths);
// The canonical form of `p`; for a path that does not exist, the canonical form of its
// longest existing ancestor with the missing components appended; `p` itself when nothing
// can be resolved.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& p);
// Whether two paths name the same place: equal bytes, or equal component by component
// after `canonicalize_lenient` (separators repeated or trailing do not count; case does).
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// `same_path(p, other)` for one `p` and many others: the file at `p` is looked up once, when
// this is made.
class SamePathAs {
 public:
  SamePathAs(std::filesystem::path p);  // implicit: a path stands for the comparison with it
  bool operator()(const std::filesystem::path& other) const;

 private:
  std::filesystem::path path_;
  bool found_ = false;  // a file is there; its device and inode:
  uint64_t dev_ = 0, ino_ = 0;
};
// The last component as text; "(unknown)" when there is none or it is not valid UTF-8.
std::string name_label(const std::filesystem::path& p);
// The path with a leading "~" component replaced by the home directory; unchanged when it
// has none or there is no home directory.
std::filesystem::path expand_tilde(const std::filesystem::path& p);
// A path the user typed: a leading "~" component expanded, then joined onto the -C
// directory when one was given.
std::filesystem::path resolve_user_path(const std::filesystem::path& p);

}  // namespace qv::path
