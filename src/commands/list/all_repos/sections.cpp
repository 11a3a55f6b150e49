/*
 * Decides which repositories are listed, in which order and from which directory, and opens them.
 * `plan_sections` gives the current repository's handle to its section, and a set `repo` is from
 * then on the mark of the current section: `open_section` returns it as it is. The others are
 * opened one by one later, so a failure costs only that section.
 */
#include "commands/list/all_repos/sections.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::all_repos {

namespace fs = std::filesystem;

std::vector<fs::path> section_order(const std::vector<fs::path>& recorded, const std::optional<fs::path>& current) {
  std::vector<fs::path> order;
  auto add = [&](const fs::path& p) {
    // Compares with each path kept so far, so repeats within the record are dropped too.
    if (std::none_of(order.begin(), order.end(), [&](const fs::path& o) { return path::same_path(o, p); }))
      order.push_back(p);
  };
  // Goes in before the record, so its own entry there is the duplicate: current B with record A,
  // B, C gives B, A, C.
  if (current) add(*current);
  for (const auto& p : recorded) add(p);
  return order;
}

fs::path list_directory(const fs::path& common_dir) {
  if (common_dir.filename() == ".git") {
    std::error_code ec;
    fs::path parent = common_dir.parent_path();
    // The name alone is not enough: the parent's `.git` must be this same directory. The error
    // code form yields false where the parent cannot be examined.
    if (fs::is_directory(parent / ".git", ec) && path::same_path(parent / ".git", common_dir)) return parent;
  }
  return common_dir;
}

std::vector<Section> plan_sections(const std::vector<fs::path>& recorded, const std::optional<git::Repository>& current) {
  std::optional<fs::path> current_dir;
  if (current) current_dir = current->git_common_dir();
  std::vector<Section> sections;
  for (const auto& common_dir : section_order(recorded, current_dir)) {
    Section s;
    s.common_dir = common_dir;
    s.directory = list_directory(common_dir);
    if (current && path::same_path(common_dir, current->git_common_dir())) s.repo = *current;
    s.heading = path::format_path_for_terminal(s.directory);
    sections.push_back(std::move(s));
  }
  return sections;
}

Result<git::Repository> open_section(const Section& section) {
  if (section.repo) return *section.repo;
  std::error_code ec;
  if (!fs::is_directory(section.directory, ec)) return Error::msg("it is no longer a directory");
  QV_TRY(auto repo, git::Repository::at(section.directory));
  // git finds an enclosing repository when this one's git directory no longer reads as one.
  if (!path::same_path(repo.git_common_dir(), section.common_dir))
    return Error::msg("its git directory no longer reads as one");
  return repo;
}

void forget_current(std::vector<listing::model::ListItem>& items) {
  // An item without a worktree gives null here and is left as it is.
  for (auto& item : items)
    if (auto* w = item.worktree()) w->is_current = false;
}

std::string unreadable_line(const Section& section, const Error& error) {
  // One line: the first line of the reason.
  std::string reason = error.full_message();
  // Cut on the raw text, before escaping can change the newline searched for.
  if (auto nl = reason.find('\n'); nl != std::string::npos) reason.erase(nl);
  reason = utils::escape_for_display(reason);
  return styling::warning_message(fmt::format("Cannot read repository {}: {}", styling::bold(section.heading), reason));
}

}  // namespace qv::commands::list::all_repos
