/*
 * Judges a directory by the types of three entries, each looked up with stat, and stops at the
 * first that does not match.
 */
#include "git/git_dir.hpp"

#include <sys/stat.h>

namespace qv::git {

namespace {

bool has_type(const std::filesystem::path& p, mode_t type) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

}  // namespace

bool is_git_dir(const std::filesystem::path& dir) {
  return has_type(dir / "HEAD", S_IFREG) && has_type(dir / "objects", S_IFDIR) && has_type(dir / "refs", S_IFDIR);
}

}  // namespace qv::git
