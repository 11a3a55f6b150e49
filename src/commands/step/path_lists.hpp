#pragma once
// Small helpers of the steps that list, copy and report files and worktrees
// (`step copy-ignored`, `step prune`, `step promote`).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "output/json.hpp"

namespace qv::commands::step {

// One path of a NUL-separated git listing.
struct ListedPath {
  std::filesystem::path path;  // git's bytes (a name need not be UTF-8), its trailing "/" removed
  bool is_dir = false;         // git marked it a directory with one trailing "/"
  bool operator==(const ListedPath&) const = default;
};

// The paths of git output run with NUL-separated records, in git's order: empty pieces
// dropped, one trailing "/" (git's mark of a directory) removed from each and noted.
std::vector<ListedPath> parse_nul_separated_paths(std::string_view output);

// Whether `path` equals `root` or lies inside it, component by component ("/a/b/" is "/a/b";
// "/a/bc" is not inside "/a/b"), links not resolved.
bool is_at_or_under(const std::filesystem::path& path, const std::filesystem::path& root);

// The path's text as a JSON string; "path contains invalid UTF-8 characters" for a path that
// is not valid UTF-8.
Result<output::json::Json> path_to_json(const std::filesystem::path& path);

// Each name, escaped for the terminal, in bold ("\e[1m{name}\e[22m").
std::vector<std::string> bold_names(const std::vector<std::string>& names);

}  // namespace qv::commands::step
