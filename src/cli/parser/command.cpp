/*
 * Builds command trees and answers simple questions about them. The `Arg` factories set an id,
 * names and an action, which the header's builder methods then refine; the `Command` adders move
 * each part into the node and return it for chaining. Duplicates are not rejected, and a lookup
 * returns the first match or null.
 */
#include "cli/parser/command.hpp"

#include <algorithm>
#include <cctype>

namespace qv::cli::parser {

Arg Arg::flag(std::string id, std::string long_name) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.action = ArgAction::SetTrue;
  return a;
}

Arg Arg::option(std::string id, std::string long_name, std::string value_name) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.value_name = std::move(value_name);
  a.action = ArgAction::Set;
  return a;
}

Arg Arg::positional_arg(std::string id, std::string value_name) {
  Arg a;
  a.id = std::move(id);
  a.value_name = std::move(value_name);
  a.positional = true;
  a.action = ArgAction::Set;
  return a;
}

std::string Arg::shown_value_name() const {
  if (!value_name.empty()) return value_name;
  if (positional) return id;
  std::string up = id;
  std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
  return up;
}

std::string Arg::display() const {
  if (positional) {
    // A required `TEMPLATE` reads `<TEMPLATE>`, an optional repeatable `name` reads `[name]...`.
    std::string v = (required ? "<" : "[") + shown_value_name() + (required ? ">" : "]");
    if (action == ArgAction::Append) v += "...";
    return v;
  }
  std::string out = long_name.empty() ? std::string("-") + short_name : "--" + long_name;
  if (takes_value()) out += " <" + shown_value_name() + ">";
  return out;
}

Command& Command::arg(Arg a) {
  args.push_back(std::move(a));
  return *this;
}

Command& Command::subcommand(Command c) {
  // Without a preset order the node goes one past its highest sibling: after 0 and 4 comes 5. A
  // preset order is kept, so a node can be removed and re-added without moving in listings.
  if (c.display_order < 0) {
    int next = 0;
    for (const auto& s : subcommands) next = std::max(next, s.display_order + 1);
    c.display_order = next;
  }
  subcommands.push_back(std::move(c));
  return *this;
}

Command& Command::group(std::string group_name, std::vector<std::string> members) {
  groups.push_back(ArgGroup{std::move(group_name), std::move(members)});
  return *this;
}

// The pointer leads into `args`, so adding an argument may invalidate it.
const Arg* Command::find_arg(std::string_view id) const {
  for (const auto& a : args)
    if (a.id == id) return &a;
  return nullptr;
}

const Command* Command::find_subcommand(std::string_view n) const {
  for (const auto& c : subcommands)
    if (c.name == n) return &c;
  return nullptr;
}

Command* Command::find_subcommand(std::string_view n) {
  for (auto& c : subcommands)
    if (c.name == n) return &c;
  return nullptr;
}

bool Command::has_visible_subcommands() const {
  return std::any_of(subcommands.begin(), subcommands.end(), [](const Command& c) { return !c.hidden; });
}

}  // namespace qv::cli::parser
