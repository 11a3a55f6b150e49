/*
 * Independent helpers that split NUL-separated git listings, test containment by path text, and
 * prepare paths for JSON and names for the terminal.
 */
#include "commands/step/path_lists.hpp"

#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::step {

namespace fs = std::filesystem;

std::vector<ListedPath> parse_nul_separated_paths(std::string_view output) {
  std::vector<ListedPath> out;
  while (!output.empty()) {
    size_t nul = output.find('\0');
    // Without a further NUL the rest is taken whole, so an unterminated last piece counts: "a\0b/"
    // gives "a" and the directory "b".
    std::string_view piece = output.substr(0, nul);
    output = nul == std::string_view::npos ? std::string_view() : output.substr(nul + 1);
    if (piece.empty()) continue;
    bool is_dir = piece.back() == '/';
    if (is_dir) piece.remove_suffix(1);
    out.push_back({fs::path(std::string(piece)), is_dir});
  }
  return out;
}

bool is_at_or_under(const fs::path& path, const fs::path& root) {
  // Normalising both sides first puts "/a/x/../b/c" under "/a/b".
  return qv::path::strip_prefix(path.lexically_normal(), root.lexically_normal()).has_value();
}

Result<output::json::Json> path_to_json(const fs::path& path) {
  // Refuses instead of replacing bytes, so a path returned as JSON is exact.
  if (!utils::is_valid_utf8(path.native())) return Error::msg("path contains invalid UTF-8 characters");
  return output::json::Json(path.native());
}

std::vector<std::string> bold_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  out.reserve(names.size());
  for (const auto& n : names) out.push_back(styling::bold(utils::escape_for_display(n)));
  return out;
}

}  // namespace qv::commands::step
