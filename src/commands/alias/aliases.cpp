/*
 * Collects alias definitions and prepares them for listings, suggestions and help.
 * list_alias_entries keeps one row per source, which the help section reduces to names, while
 * alias_names goes through the merged table when a repository is found. Two sets of built-in
 * names, one for the root and one for `step`, decide which aliases are marked as shadowed or left
 * out.
 */
#include "commands/alias/aliases.hpp"

#include <algorithm>
#include <array>

#include "cli/cli.hpp"
#include "cli/parser/style.hpp"
#include "config/deprecation/migrate.hpp"
#include "config/loading/project_identity.hpp"
#include "git/recover.hpp"
#include "git/repository/project_config.hpp"
#include "utils/abort.hpp"
#include "utils/file.hpp"

namespace qv::commands::alias {

namespace {

// The project file as the listing reads it: afresh, migrations applied; nothing on any failure.
std::optional<qv::config::ProjectConfig> read_project_file(const git::Repository& repo) {
  // The result has two layers: the lookup can fail, or succeed without a path. Both count as no
  // project file.
  auto path = git::project_config_path(repo);
  if (!path || !*path) return std::nullopt;
  auto file = git::read_project_config_file(**path);
  if (!file || file->state != git::ProjectFileText::State::Read) return std::nullopt;
  auto project = qv::config::ProjectConfig::from_text(qv::config::deprecation::migrate_content(file->text));
  if (!project) return std::nullopt;
  return std::move(project).value();
}

}  // namespace

std::vector<AliasShowEntry> list_alias_entries() {
  std::vector<AliasShowEntry> out;
  auto repo = git::recover::current_or_recovered();
  // Outside a repository this stays null; user aliases are still listed, resolved without a
  // repository, and the project part is skipped.
  const git::Repository* r = repo ? &*repo : nullptr;
  if (auto user = qv::config::UserConfig::load())
    for (auto& [name, body] : user->effective_aliases(git::project_identity_of(r)))
      out.push_back({name, errors::HookSource::User, body});
  if (r)
    if (auto project = read_project_file(*r))
      for (auto& [name, body] : project->aliases) out.push_back({name, errors::HookSource::Project, body});
  // Sorting puts the definitions of one name next to each other, which render_alias_help and the
  // `show` listing rely on to treat a name once.
  std::stable_sort(out.begin(), out.end(), [](const AliasShowEntry& a, const AliasShowEntry& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.source == errors::HookSource::User && b.source == errors::HookSource::Project;
  });
  return out;
}

std::vector<std::string> alias_names() {
  auto user = qv::config::UserConfig::load();
  if (!user) return {};
  std::vector<std::string> names;
  auto repo = git::Repository::current();
  if (!repo) {
    for (const auto& [name, body] : user->aliases) names.push_back(name);
    return names;
  }
  std::optional<qv::config::ProjectConfig> project;
  // A project configuration that fails to load leaves `project` empty, so the user's aliases are
  // still offered.
  if (auto loaded = qv::config::ProjectConfig::load(*repo, false); loaded && *loaded) project = std::move(**loaded);
  for (const auto& [name, entry] : load_aliases(&*repo, *user, project ? &*project : nullptr)) names.push_back(name);
  return names;
}

std::vector<std::string> step_alias_names(const AliasTable& table) {
  std::vector<std::string> names;
  for (const auto& [name, entry] : table)
    if (!is_step_subcommand(name)) names.push_back(name);
  return names;
}

const std::set<std::string>& builtin_command_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> out;
    // Read from the command tree, so a new top-level command shadows aliases without a change
    // here.
    for (const auto& c : cli::shared_root_command().subcommands)
      if (c.name != "help") out.insert(c.name);
    return out;
  }();
  return names;
}

bool is_step_subcommand(std::string_view name) {
  // Kept by hand, unlike the root names. The size must match the entries: a thirteenth does not
  // compile at 12, and a removed one would leave an empty string that matches an empty name.
  static constexpr std::array<std::string_view, 12> kSteps = {"commit",   "squash", "rebase",  "push",
                                                              "diff",     "copy-ignored", "eval", "for-each",
                                                              "promote",  "prune",  "relocate", "tether"};
  return std::find(kSteps.begin(), kSteps.end(), name) != kSteps.end();
}

namespace {

// The level picks the set: `commit` counts as shadowed at Step level because it is in the step
// list, whatever the root has.
bool shadowed(const std::string& name, HelpLevel level) {
  return level == HelpLevel::Root ? builtin_command_names().count(name) > 0 : is_step_subcommand(name);
}

}  // namespace

std::vector<std::string> format_alias_names(const std::vector<std::string>& names, HelpLevel level) {
  namespace c = styling::colors;
  const std::string name_style = styling::Style().bold().fg(c::cyan).escape();
  const std::string mark_style = styling::Style().fg(c::yellow).escape();
  std::vector<std::string> out;
  for (const auto& name : names) {
    std::string text = name_style + name;
    if (shadowed(name, level)) text += " " + mark_style + "(shadowed by built-in)";
    // One reset at the end closes both the name's style and the mark's.
    out.push_back(text + std::string(styling::kReset));
  }
  return out;
}

std::string render_alias_help(const std::string& help, HelpLevel level, const std::vector<AliasShowEntry>& entries) {
  std::vector<std::string> names;
  // Comparing with the last name only is enough because entries arrive sorted: rows a, a, b give
  // the names a, b.
  for (const auto& e : entries)
    if (names.empty() || names.back() != e.name) names.push_back(e.name);
  if (names.empty()) return help;
  std::string joined;
  for (const auto& n : format_alias_names(names, level)) joined += (joined.empty() ? "" : ", ") + n;
  std::string section = cli::parser::style::paint(cli::parser::style::kHeader, "Aliases:") + "\n  " + joined +
                        "\n\nRun `qv config alias show` for the full definitions.";
  // The search includes the style's escape codes, so help text whose heading is painted
  // differently gets the section at its end instead.
  const std::string heading = cli::parser::style::paint(cli::parser::style::kHeader, "Options:");
  auto at = help.find(heading);
  if (at == std::string::npos) return help + "\n" + section;
  return help.substr(0, at) + section + "\n\n" + help.substr(at);
}

std::string render_alias_help(const std::string& help, HelpLevel level) {
  return render_alias_help(help, level, list_alias_entries());
}

}  // namespace qv::commands::alias
