#include "git/repository/working_tree.hpp"

#include "git/parse.hpp"
#include "utils/text.hpp"

namespace qv::git::working_tree {

std::string dir_label(const std::filesystem::path& dir) {
  if (dir == ".") return ".";
  // The final component as a path library sees it: a trailing separator is ignored and
  // ".." is no final component.
  std::filesystem::path p = dir;
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  p = s;
  std::filesystem::path name = p.filename();
  std::string n = name.native();
  if (name.empty() || n == ".." || n == "/" ) return ".";
  if (n == ".") {
    std::filesystem::path parent = p.parent_path().filename();
    if (parent.empty() || parent == "..") return ".";
    n = parent.native();
  }
  if (!utils::is_valid_utf8(n)) return ".";
  return n;
}

}  // namespace qv::git::working_tree
