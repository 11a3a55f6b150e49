#include "path/canonical.hpp"

#include "path/path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "path/base_directory.hpp"
#include "utils/text.hpp"

namespace qv::path {

namespace fs = std::filesystem;

std::optional<fs::path> canonicalize(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return fs::path(buf);
}

std::vector<std::optional<fs::path>> canonicalize_all(const std::vector<fs::path>& paths) {
  std::vector<std::optional<fs::path>> out;
  out.reserve(paths.size());
  std::unordered_map<std::string, std::optional<fs::path>> parents;  // parent as given → resolved
  for (const fs::path& p : paths) {
    const fs::path name = p.filename();
    // Only a plain last component below an absolute parent is taken apart; anything else
    // (".", "..", a trailing separator, a relative path) is resolved whole.
    if (!p.is_absolute() || name.empty() || name == "." || name == ".." || !p.has_relative_path()) {
      out.push_back(canonicalize(p));
      continue;
    }
    const fs::path parent = p.parent_path();
    auto [slot, fresh] = parents.try_emplace(parent.native());
    if (fresh) slot->second = canonicalize(parent);
    if (!slot->second) {  // no parent, no path
      out.push_back(std::nullopt);
      continue;
    }
    fs::path joined = *slot->second / name;
    struct stat st {};
    if (::lstat(joined.c_str(), &st) != 0) {
      out.push_back(std::nullopt);
    } else if (S_ISLNK(st.st_mode)) {
      out.push_back(canonicalize(joined));
    } else {
      out.push_back(std::move(joined));
    }
  }
  return out;
}

fs::path canonicalize_lenient(const fs::path& p) {
  if (auto c = canonicalize(p)) return *c;
  fs::path base = p.is_absolute() ? p : fs::path(".") / p;
  std::vector<fs::path> missing;
  fs::path cur = base;
  while (true) {
    if (auto c = canonicalize(cur)) {
      fs::path out = *c;
      for (auto it = missing.rbegin(); it != missing.rend(); ++it) out /= *it;
      return out;
    }
    if (!cur.has_relative_path()) break;
    fs::path name = cur.filename();
    fs::path parent = cur.parent_path();
    if (name.empty()) {  // trailing separator
      cur = parent;
      continue;
    }
    missing.push_back(name);
    if (parent == cur) break;
    cur = parent;
  }
  return p;
}

std::string name_label(const fs::path& p) {
  fs::path name = p.filename();
  std::string s = name.string();
  if (name.empty() || s == "." || s == ".." || !utils::is_valid_utf8(s)) {
    // A trailing separator leaves an empty filename: use the component before it.
    if (name.empty() && p.has_relative_path() && p.parent_path() != p) {
      fs::path parent_name = p.parent_path().filename();
      std::string ps = parent_name.string();
      if (!parent_name.empty() && ps != "." && ps != ".." && utils::is_valid_utf8(ps)) return ps;
    }
    return "(unknown)";
  }
  return s;
}

fs::path expand_tilde(const fs::path& p) {
  auto it = p.begin();
  if (it == p.end() || it->string() != "~") return p;
  auto home = home_dir();
  if (!home) return p;
  fs::path out = *home;
  for (++it; it != p.end(); ++it)
    if (!it->empty()) out /= *it;
  return out;
}

fs::path resolve_user_path(const fs::path& p) {
  fs::path out = expand_tilde(p);
  if (auto base = base_directory()) return *base / out;
  return out;
}

namespace {
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p.lexically_normal()) {
    std::string part = c.string();
    if (!part.empty() && part != ".") out.push_back(std::move(part));
  }
  return out;
}
}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return SamePathAs(a)(b);
}

SamePathAs::SamePathAs(std::filesystem::path p) : path_(std::move(p)) {
  struct stat st {};
  if (!path_.empty() && ::stat(path_.c_str(), &st) == 0) {
    found_ = true;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
  }
}

bool SamePathAs::operator()(const std::filesystem::path& other) const {
  if (path_.native() == other.native()) return true;
  // Two paths that resolve to the same place reach the same file: when their files differ,
  // or one path reaches a file and the other none, they differ, and no component needs
  // resolving. (A ".." after a missing directory is read lexically below: no file tells.)
  if (!path_.empty() && !other.empty()) {
    struct stat so {};
    bool at_other = ::stat(other.c_str(), &so) == 0;
    if (found_ && at_other && (dev_ != so.st_dev || ino_ != so.st_ino)) return false;
    if (found_ != at_other) {
      const fs::path& missing = found_ ? other : path_;
      struct stat probe {};
      bool absent = ::lstat(missing.c_str(), &probe) != 0 && (errno == ENOENT || errno == ENOTDIR);
      bool climbs = std::any_of(missing.begin(), missing.end(), [](const fs::path& c) { return c == ".."; });
      if (absent && !climbs) return false;
    }
  }
  return components(canonicalize_lenient(path_)) == components(canonicalize_lenient(other));
}

}  // namespace qv::path
