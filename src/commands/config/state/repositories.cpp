/*
 * Lists the recorded repositories as a page or as JSON, and removes one or all of them from the
 * record. Reading and changing the record is left to qv::config; the code here converts times,
 * formats paths and words the results. Forgetting tries several spellings of the given path, since
 * the record may hold another one than the user typed.
 */
#include "commands/config/state/repositories.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "commands/config/state/age.hpp"
#include "commands/config/state/page.hpp"
#include "config/loading/known_repositories.hpp"
#include "git/repository/repository.hpp"
#include "output/json.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"

namespace qv::commands::config::state {

namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// None for a repository whose activity is unknown.
std::optional<int64_t> epoch_seconds(fs::file_time_type when) {
  // The smallest file time marks unknown activity. It is caught before the conversion, which would
  // otherwise yield a date in the far past.
  if (when == fs::file_time_type::min()) return std::nullopt;
  auto sys = std::chrono::file_clock::to_sys(when);
  return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
}

// The spellings the path may be recorded under: as given (made absolute), its real path,
// and the common git directory of the repository it lies in.
std::vector<fs::path> recorded_spellings(const fs::path& given) {
  fs::path typed = path::resolve_user_path(given);
  std::error_code ec;
  if (typed.is_relative()) typed = fs::absolute(typed, ec);
  std::vector<fs::path> out{path::normalize_lexically(typed)};
  auto add = [&](fs::path p) {
    p = path::normalize_lexically(p);
    // Duplicates are dropped, so no spelling is looked up twice.
    if (std::find(out.begin(), out.end(), p) == out.end()) out.push_back(std::move(p));
  };
  // Starts from the typed path, not the normalized one: where `link` is a symbolic link, dropping
  // `link/..` lexically can name another directory than the file system reaches.
  add(path::canonicalize_lenient(typed));
  // A path that no longer exists just fails this test, so a deleted repository can still be
  // forgotten by its recorded path.
  if (fs::is_directory(typed, ec))
    if (auto common = git::repository::resolve_git_common_dir(typed)) add(path::canonicalize_lenient(*common));
  return out;
}

}  // namespace

Result<void> handle_repositories_get(bool json) {
  QV_TRY(auto repos, qv::config::read_known_repositories());
  if (json) {
    Json out = Json::array();
    for (const auto& repo : repos) {
      auto at = epoch_seconds(repo.last_activity);
      out.push_back({{"path", output::json::path_text(repo.common_dir)}, {"last_activity", at ? Json(*at) : Json(nullptr)}});
    }
    // The callback looks up repos by the index in `out`, so the loop above must push exactly one
    // element per repository, in the same order.
    output::json::leave_out_unwritable(out, [&](size_t i) { return path::format_path_for_terminal(repos[i].common_dir); });
    return output::json::print_json(out);
  }
  std::string page;
  auto list = qv::config::known_repositories_path();
  if (list)
    write_dir_heading(page, "REPOSITORIES", path::format_path_for_terminal(*list));
  else
    write_heading(page, "REPOSITORIES");
  if (repos.empty()) {
    write_none(page);
  } else {
    Rows rows;
    for (const auto& repo : repos) {
      auto at = epoch_seconds(repo.last_activity);
      // Zero and negative times show "-" here, and the test keeps a negative one from wrapping in
      // the unsigned cast. JSON differs: 0 stays 0 and only unknown activity is null.
      rows.push_back({path::format_path_for_terminal(repo.common_dir),
                      at && *at > 0 ? format_age(static_cast<uint64_t>(*at)) : "-"});
    }
    write_table(page, {"Path", "Active"}, rows);
  }
  return show_page(page);
}

Result<void> handle_repositories_forget(const fs::path& path) {
  // The first spelling found ends the search and is the one named in the message; an error ends it
  // too.
  for (const auto& spelling : recorded_spellings(path)) {
    QV_TRY(bool forgot, qv::config::forget_known_repository(spelling));
    if (!forgot) continue;
    print_success("Forgot " + styling::bold(path::format_path_for_terminal(spelling)));
    return {};
  }
  print_info(styling::bold(path::format_path_for_terminal(path)) + " is not recorded");
  return {};
}

Result<void> handle_repositories_clear() {
  QV_TRY(size_t n, qv::config::clear_known_repositories());
  if (!print_cleared(n, "repository", "repositories")) print_info("No repositories recorded");
  return {};
}

}  // namespace qv::commands::config::state
