/*
 * Runs the command: the recorded directories and the repository found from the current directory
 * become sections, which go to the watch, the JSON document or the table. Watch is tested first,
 * then render mode None selects JSON. The JSON path collects sections in parallel, then reports
 * failures and assembles the document on the calling thread.
 */
#include "commands/list/all_repos/all_repos.hpp"

#include <fmt/format.h>

#include "commands/list/all_repos/json_member.hpp"
#include "commands/list/all_repos/sections.hpp"
#include "commands/list/all_repos/table.hpp"
#include "commands/list/all_repos/watch.hpp"
#include "commands/list/list.hpp"
#include "config/loading/known_repositories.hpp"
#include "git/repository/project_config.hpp"
#include "list_json/records.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/message.hpp"
#include "sync/beside.hpp"
#include "utils/text.hpp"

namespace qv::commands::list::all_repos {
namespace {

namespace fs = std::filesystem;

// The recorded common directories; a record that cannot be read warns and counts as empty.
std::vector<fs::path> recorded_repositories() {
  std::vector<fs::path> paths;
  auto known = config::read_known_repositories();
  if (!known) {
    output::eprintln(styling::warning_message("Cannot read the record of repositories: " +
                                              utils::escape_for_display(known.error().full_message())));
    return paths;
  }
  for (const auto& k : *known) paths.push_back(k.common_dir);
  return paths;
}

// One document, a member per repository that could be read, in section order.
Result<void> print_json(std::vector<Section>& sections, const ListFlags& flags) {
  // One slot per section, sized before the tasks start: a task writes only at its own index, so no
  // lock is needed and section order survives any order of completion.
  std::vector<std::optional<list_json::JsonRepositoryItems>> built(sections.size());
  std::vector<std::optional<std::string>> failures(sections.size());
  {
    sync::SideBySide running(sections.size(), [&](size_t i) {
      auto repo = open_section(sections[i]);
      if (!repo) {
        failures[i] = unreadable_line(sections[i], repo.error());
        return;
      }
      git::load_project_config_or_warn(*repo);
      auto member = json_member(sections[i], *repo, flags);
      if (!member) {
        failures[i] = unreadable_line(sections[i], member.error());
        return;
      }
      built[i] = std::move(*member);
    });
  }
  // Printed here and not in the tasks, so that the warnings come in section order.
  for (const auto& f : failures)
    if (f) output::eprintln(*f);
  list_json::JsonAllRepos document;
  std::vector<std::string> shown;
  for (size_t i = 0; i < built.size(); ++i) {
    // Also empty after a collection that stopped early, which leaves no failure line either.
    if (!built[i]) continue;
    document.repositories.push_back(std::move(*built[i]));
    // Kept in step with the document's members, since skipped sections shift the indices: with A,
    // B, C and B unreadable, member 1 is C.
    shown.push_back(sections[i].heading);
  }
  auto json = list_json::to_json(document);
  output::json::leave_out_unwritable(json["repositories"], [&](size_t i) { return shown[i]; });
  return output::json::print_json(json);
}

}  // namespace

Result<void> handle_list_all_repos(const cli::ListArgs& args) {
  std::optional<git::Repository> current;
  // Outside a repository `current` stays empty and the record alone is listed.
  if (auto repo = git::Repository::current()) current = std::move(*repo);
  auto sections = plan_sections(recorded_repositories(), current);
  if (args.watch) return watch_all_repos(sections, args);
  const auto mode = render_mode(args, styling::is_terminal(1));
  const ListFlags flags{args.branches, args.remotes, args.full};
  if (mode == listing::collect::RenderMode::None) return print_json(sections, flags);
  // Tested after the JSON branch, so an empty plan still prints a document there.
  if (sections.empty()) {
    output::eprintln(styling::info_message("No recorded repositories"));
    return ok();
  }
  return show_table(sections, flags, mode);
}

}  // namespace qv::commands::list::all_repos
