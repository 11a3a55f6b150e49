#include "completion/engine.hpp"

#include <algorithm>
#include <system_error>

#include "cli/parser/help.hpp"
#include "styling/ansi.hpp"

namespace qv::completion {
namespace {

using cli::parser::Arg;
using cli::parser::Command;
using cli::parser::CompletionHint;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

std::string first_line(const std::string& help) {
  std::string plain = styling::ansi::strip(help);
  return plain.substr(0, plain.find('\n'));
}

// Where the walk over the words before the cursor ended.
struct Position {
  const Command* command = nullptr;
  std::vector<Arg> args;  // the command's own, its help/version flags and the inherited globals
  const Arg* pending = nullptr;  // an option whose value is the next word
  size_t positionals = 0;
  bool after_double_dash = false;
  bool external = false;
};

void enter(Position& p, const Command& command, const std::vector<Arg>& inherited) {
  p.command = &command;
  p.args = command.args;
  for (auto& a : cli::parser::automatic_args(command, true)) p.args.push_back(std::move(a));
  for (const auto& a : inherited) p.args.push_back(a);
  p.positionals = 0;
  p.pending = nullptr;
}

const Arg* find_long(const Position& p, std::string_view name) {
  for (const auto& a : p.args)
    if (!a.positional && !a.long_name.empty() && a.long_name == name) return &a;
  return nullptr;
}

const Arg* find_short(const Position& p, char c) {
  for (const auto& a : p.args)
    if (!a.positional && a.short_name == c) return &a;
  return nullptr;
}

// Reads one word before the cursor.
void read_word(Position& p, const std::string& w) {
  if (p.pending) {
    p.pending = nullptr;
    return;
  }
  if (!p.after_double_dash && w == "--") {
    p.after_double_dash = true;
    return;
  }
  if (!p.after_double_dash && starts_with(w, "--")) {
    size_t eq = w.find('=');
    const Arg* a = find_long(p, std::string_view(w).substr(2, eq == std::string::npos ? std::string::npos : eq - 2));
    if (a && a->takes_value() && eq == std::string::npos) p.pending = a;
    return;
  }
  if (!p.after_double_dash && w.size() > 1 && w.front() == '-') {
    for (size_t i = 1; i < w.size(); ++i) {
      const Arg* a = find_short(p, w[i]);
      if (a == nullptr) return;
      if (a->takes_value()) {
        if (i + 1 == w.size()) p.pending = a;
        return;
      }
    }
    return;
  }
  if (!p.after_double_dash && p.positionals == 0) {
    if (const Command* sub = p.command->find_subcommand(w)) {
      std::vector<Arg> inherited;
      for (const auto& a : p.args)
        if (a.global) inherited.push_back(a);
      enter(p, *sub, inherited);
      return;
    }
    if (!p.command->subcommands.empty() && p.command->allow_external) {
      p.external = true;
      return;
    }
  }
  ++p.positionals;
}

// The positional argument the next plain word fills, if any.
const Arg* next_positional(const Position& p) {
  size_t index = 0;
  const Arg* last = nullptr;
  for (const auto& a : p.command->args) {
    if (!a.positional || a.hidden) continue;
    if (a.last != p.after_double_dash) continue;
    if (index == p.positionals) return &a;
    last = &a;
    ++index;
  }
  if (last && last->action == cli::parser::ArgAction::Append) return last;
  return nullptr;
}

std::vector<Candidate> complete_value(const Arg& a, std::string_view word, const std::string& prefix,
                                      const std::optional<std::filesystem::path>& directory) {
  std::vector<Candidate> out;
  if (!a.possible_values.empty()) {
    for (const auto& v : a.possible_values)
      if (!v.hidden && starts_with(v.name, word)) out.push_back({prefix + v.name, first_line(v.help)});
    return out;
  }
  for (auto& c : complete_hint(a.hint, word, directory)) out.push_back({prefix + c.value, std::move(c.help)});
  return out;
}

std::vector<Candidate> complete_options(const Position& p, std::string_view word) {
  std::vector<Candidate> out;
  bool long_form = starts_with(word, "--");
  for (const auto& a : p.args) {
    if (a.positional || a.hidden) continue;
    std::string spelled;
    if (long_form && !a.long_name.empty()) spelled = "--" + a.long_name;
    else if (!long_form && a.short_name) spelled = std::string("-") + a.short_name;
    if (spelled.empty() || !starts_with(spelled, word)) continue;
    if (std::any_of(out.begin(), out.end(), [&](const Candidate& c) { return c.value == spelled; })) continue;
    out.push_back({spelled, first_line(a.help)});
  }
  return out;
}

std::vector<Candidate> complete_directories(std::string_view word, const std::optional<std::filesystem::path>& base) {
  std::string typed(word);
  size_t slash = typed.rfind('/');
  std::string dir_part = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  std::string name_part = slash == std::string::npos ? typed : typed.substr(slash + 1);
  std::filesystem::path dir = dir_part.empty() ? std::filesystem::path(".") : std::filesystem::path(dir_part);
  if (dir.is_relative() && base) dir = *base / dir;
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!starts_with(name, name_part) || (name.front() == '.' && !starts_with(name_part, "."))) continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(dir_part + name + "/");
  }
  std::sort(names.begin(), names.end());
  std::vector<Candidate> out;
  for (auto& n : names) out.push_back({std::move(n), ""});
  return out;
}

}  // namespace

std::vector<Candidate> complete_hint(CompletionHint hint, std::string_view word,
                                     const std::optional<std::filesystem::path>& directory) {
  switch (hint) {
    case CompletionHint::None: return {};
    case CompletionHint::BranchAll: return BranchCompleter{}.complete(word);
    case CompletionHint::BranchSwitch:
      return BranchCompleter{.suppress_when_creating = true, .remote_prefix = true}.complete(word);
    case CompletionHint::BranchWorktree: return BranchCompleter{.worktrees_only = true}.complete(word);
    case CompletionHint::BranchLocal: return BranchCompleter{.local_only = true}.complete(word);
    case CompletionHint::HookCommandName: return complete_hook_command_names(word);
    case CompletionHint::AliasName: return complete_alias_names(word);
    case CompletionHint::Directory: return complete_directories(word, directory);
  }
  return {};
}

std::vector<Candidate> complete(const Command& root, const std::vector<std::string>& words, size_t cursor,
                                const std::optional<std::filesystem::path>& directory) {
  Position p;
  enter(p, root, {});
  for (size_t i = 1; i < cursor && i < words.size(); ++i) {
    read_word(p, words[i]);
    if (p.external) return {};
  }
  std::string word = cursor < words.size() ? words[cursor] : "";
  if (p.pending) return complete_value(*p.pending, word, "", directory);
  if (!p.after_double_dash && starts_with(word, "--")) {
    if (size_t eq = word.find('='); eq != std::string::npos) {
      const Arg* a = find_long(p, std::string_view(word).substr(2, eq - 2));
      if (a == nullptr || !a->takes_value()) return {};
      return complete_value(*a, std::string_view(word).substr(eq + 1), word.substr(0, eq + 1), directory);
    }
  }
  if (!p.after_double_dash && starts_with(word, "-")) return complete_options(p, word);

  std::vector<Candidate> out;
  if (const Arg* positional = next_positional(p)) out = complete_value(*positional, word, "", directory);
  if (!p.after_double_dash && p.positionals == 0) {
    std::vector<const Command*> subs;
    for (const auto& sub : p.command->subcommands)
      if (!sub.hidden && starts_with(sub.name, word)) subs.push_back(&sub);
    std::stable_sort(subs.begin(), subs.end(),
                     [](const Command* a, const Command* b) { return a->display_order < b->display_order; });
    for (const auto* sub : subs) out.push_back({sub->name, first_line(sub->about)});
  }
  return out;
}

}  // namespace qv::completion
