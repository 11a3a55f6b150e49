/*
 * Builds the tree of subcommands that completion offers, starting from the help tree.
 * completion_tree adds the aliases at the top, then under `step`, then the older hook names, and a
 * name already present is left as it is, so the earlier entry wins. Programs on PATH come in
 * through a separate pair of calls: custom_command_names scans the directories and
 * add_custom_commands puts the names into a root. No state is kept between calls.
 */
#include "completion/tree.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "cli/cli.hpp"
#include "config_expansion/context.hpp"
#include "errors/hook_kinds.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

namespace qv::completion {
namespace {

using cli::parser::Command;

// The built-in command an alias forwards its arguments to, if exactly one of its commands
// uses `args` and that one is `qv <subcommand> …` down to a command without subcommands.
const Command* forwarded_command(const Command& root, const config::CommandConfig& body) {
  const config::CommandEntry* only = nullptr;
  size_t count = 0;
  for (const auto& step : body.steps)
    for (const auto& command : step.commands())
      if (config_expansion::template_references_var(command.template_, "args")) {
        only = &command;
        ++count;
      }
  if (count != 1) return nullptr;
  auto pieces = utils::unicode_words(only->template_);
  if (pieces.empty() || pieces.front() != "qv") return nullptr;
  const Command* matched = nullptr;
  const Command* at = &root;
  // For `qv a b {{ args }}` the walk takes a, then b below it, and stops at the first word that
  // names no subcommand; later words play no part.
  for (size_t i = 1; i < pieces.size(); ++i) {
    const Command* sub = at->find_subcommand(pieces[i]);
    if (sub == nullptr) break;
    matched = at = sub;
  }
  // In `qv a {{ args }}`, where a has subcommands of its own, the result is null and the alias
  // gets a plain entry.
  if (matched == nullptr || !matched->subcommands.empty()) return nullptr;
  return matched;
}

// The error_code form gives false for a missing path instead of throwing. The regular-file test is
// needed because directories can pass X_OK too.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

// Steps without commands are skipped; if no step has one, the summary is empty.
std::string alias_summary(const config::CommandConfig& body) {
  std::string text;
  for (const auto& step : body.steps) {
    auto commands = step.commands();
    if (!commands.empty()) {
      text = commands.front().template_;
      break;
    }
  }
  // Trimming comes before the cut at the newline, so a template that starts with blank lines still
  // shows its first line of text.
  std::string_view line = utils::trim_unicode(text);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // A line of 60 bytes stays whole; one of 61 is cut to 57 or fewer.
  if (line.size() > 60) line = line.substr(0, utils::floor_char_boundary(line, 57));
  return std::string(line);
}

Command alias_help(const std::string& name, const git::AliasEntry& entry) {
  Command c(name);
  c.about = "alias: " + alias_summary(entry.first_source());
  return c;
}

Command alias_subcommand(const Command& root, const std::string& name, const git::AliasEntry& entry) {
  const Command* target = forwarded_command(root, entry.first_source());
  if (target == nullptr) return alias_help(name, entry);
  // The copy brings the target's whole definition along and leaves the one in root untouched; only
  // the name and description are replaced.
  Command copy = *target;
  copy.name = name;
  copy.about = "alias: " + alias_summary(entry.first_source());
  return copy;
}

void add_aliases_to_step(Command& root, const git::AliasTable& aliases) {
  auto it = std::find_if(root.subcommands.begin(), root.subcommands.end(), [](const Command& c) { return c.name == "step"; });
  if (it == root.subcommands.end()) return;
  // The command is moved out before its slot is erased, since erasing invalidates the iterator.
  Command step = std::move(*it);
  root.subcommands.erase(it);
  // Taken before aliases are added, so they are compared with the built-in names only.
  std::vector<std::string> builtin;
  for (const auto& sub : step.subcommands) builtin.push_back(sub.name);
  for (const auto& [name, entry] : aliases)
    if (std::find(builtin.begin(), builtin.end(), name) == builtin.end()) step.subcommand(alias_help(name, entry));
  root.subcommand(std::move(step));
}

std::vector<std::string> custom_command_names(const std::string& path_variable) {
  std::vector<std::string> names;
  for (auto dir : utils::split(path_variable, ':')) {
    if (dir.empty()) continue;
    std::error_code ec;
    // An unreadable or missing directory sets ec rather than throwing: the loop ends or never
    // starts, and names already found are kept.
    for (std::filesystem::directory_iterator it{std::filesystem::path(dir), ec}, end; !ec && it != end;
         it.increment(ec)) {
      std::string file = it->path().filename().string();
      if (!utils::is_valid_utf8(file) || file.rfind("qv-", 0) != 0) continue;
      std::string rest = file.substr(3);
      size_t dot = rest.rfind('.');
      // `deploy.sh` gives `deploy`; a leading dot starts no extension, so `.x` stays `.x`.
      std::string stem = dot == std::string::npos || dot == 0 ? rest : rest.substr(0, dot);
      // On Linux the lookup takes the name as it is: qv-deploy.sh answers for no `qv-deploy`.
      if (!stem.empty() && is_executable_file(std::filesystem::path(dir) / ("qv-" + stem))) names.push_back(stem);
    }
  }
  std::sort(names.begin(), names.end());
  // unique drops only neighbouring duplicates, so the sort has to come first.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

void add_custom_commands(Command& root, const std::vector<std::string>& names) {
  for (const auto& name : names) {
    // This also sees names added earlier in the loop, so a repeated name is added once.
    if (root.find_subcommand(name)) continue;
    Command c(name);
    c.about = "custom: qv-" + name;
    root.subcommand(std::move(c));
  }
}

Command completion_tree(const git::AliasTable& aliases) {
  Command root = cli::help_command();
  for (const auto& [name, entry] : aliases) {
    if (root.find_subcommand(name)) continue;
    root.subcommand(alias_subcommand(root, name, entry));
  }
  if (!aliases.empty()) add_aliases_to_step(root, aliases);
  // A hook type's older name completes as the type.
  if (Command* hook = root.find_subcommand("hook"))
    for (const auto& row : errors::kHookTable)
      if (const Command* current = hook->find_subcommand(row.name);
          current && !row.older_name.empty() && !hook->find_subcommand(row.older_name)) {
        // Copied before push_back, which may move the vector's elements and leave `current`
        // dangling.
        Command copy = *current;
        copy.name = std::string(row.older_name);
        copy.hidden = true;
        hook->subcommands.push_back(std::move(copy));
      }
  return root;
}

}  // namespace qv::completion
