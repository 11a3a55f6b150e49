/*
 * Works out the candidates for the word under the cursor. The words before it are scanned by the
 * parser, and the resulting state decides: a value that an option still waits for comes first,
 * then the value in --name=value, then option names, and last the next positional together with
 * subcommands. Values come from an argument's fixed list or, without one, from its hint, which
 * selects a branch, alias, hook or directory completer. An external command or an unknown path
 * gives nothing.
 */
#include "completion/engine.hpp"

#include <algorithm>
#include <system_error>

#include "cli/parser/help.hpp"
#include "cli/parser/parse.hpp"
#include "styling/ansi.hpp"

namespace qv::completion {
namespace {

using cli::parser::Arg;
using cli::parser::Command;
using cli::parser::CompletionHint;

bool begins_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Styling is stripped before the cut, so that no escape sequence reaches the answer. Without a
// newline, find returns npos and substr keeps the whole text.
std::string first_line(const std::string& help) {
  std::string plain = styling::ansi::strip(help);
  return plain.substr(0, plain.find('\n'));
}

const Arg* find_long(const std::vector<Arg>& args, std::string_view name) {
  for (const auto& a : args)
    if (!a.positional && !a.long_name.empty() && a.long_name == name) return &a;
  return nullptr;
}

// The prefix is the part of the same word that stands before the value. For --format=js the word
// is js and the prefix --format=, so a fixed value json is offered as --format=json and can
// replace everything typed.
std::vector<Candidate> complete_value(const Arg& a, std::string_view word, const std::string& prefix,
                                      const std::optional<std::filesystem::path>& directory) {
  std::vector<Candidate> out;
  // An argument with fixed values does not fall back to its hint, even when none of them matches.
  if (!a.possible_values.empty()) {
    for (const auto& v : a.possible_values)
      if (!v.hidden && begins_with(v.name, word)) out.push_back({prefix + v.name, first_line(v.help)});
    return out;
  }
  for (auto& c : complete_hint(a.hint, word, directory)) out.push_back({prefix + c.value, std::move(c.help)});
  return out;
}

std::vector<Candidate> complete_options(const std::vector<Arg>& args, std::string_view word) {
  std::vector<Candidate> out;
  // One form is offered at a time: a lone "-" gives short options here, and candidates_for makes a
  // second pass for the long ones. An argument that lacks the wanted form leaves the spelling
  // empty and is skipped.
  bool long_form = begins_with(word, "--");
  for (const auto& a : args) {
    if (a.positional || a.hidden) continue;
    std::string spelled;
    if (long_form && !a.long_name.empty()) spelled = "--" + a.long_name;
    else if (!long_form && a.short_name) spelled = std::string("-") + a.short_name;
    if (spelled.empty() || !begins_with(spelled, word)) continue;
    // When two arguments share a spelling, the first in the list is kept.
    if (std::any_of(out.begin(), out.end(), [&](const Candidate& c) { return c.value == spelled; })) continue;
    out.push_back({spelled, first_line(a.help)});
  }
  return out;
}

std::vector<Candidate> complete_directories(std::string_view word, const std::optional<std::filesystem::path>& base) {
  std::string typed(word);
  size_t slash = typed.rfind('/');
  // The word is split after its last slash: src/co gives src/ and co, while co alone gives an
  // empty directory part and is looked up in the base directory. The directory part is put back as
  // typed, so candidates continue the user's own spelling, relative or absolute.
  std::string dir_part = slash == std::string::npos ? "" : typed.substr(0, slash + 1);
  std::string name_part = slash == std::string::npos ? typed : typed.substr(slash + 1);
  std::filesystem::path dir = dir_part.empty() ? std::filesystem::path(".") : std::filesystem::path(dir_part);
  if (dir.is_relative() && base) dir = *base / dir;
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads report a directory that cannot be read without throwing; the loop
  // ends and the names found so far are kept.
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // Names with a leading dot appear only once the typed part begins with a dot too.
    if (!begins_with(name, name_part) || (name.front() == '.' && !begins_with(name_part, "."))) continue;
    // A separate code, so that an entry whose type cannot be read is skipped without ending the
    // loop.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) names.push_back(dir_part + name + "/");
  }
  // Directory iteration has no defined order; sorting makes the answer repeatable.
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
  // The words between the command's name and the cursor, read as the parser reads them.
  auto end = static_cast<std::ptrdiff_t>(std::min(cursor, words.size()));
  // Skips the command's own name. The min keeps the start from passing the end when the cursor is
  // 0 or there are no words.
  std::vector<std::string> before(words.begin() + std::min<std::ptrdiff_t>(1, end), words.begin() + end);
  auto scan = cli::parser::scan_words(root, before);
  if (scan.external) return {};
  auto view = cli::parser::view_at(root, scan.path);
  if (!view) return {};
  const Command& command = *view->cmd;
  std::string word = cursor < words.size() ? words[cursor] : "";
  // Tested before any dash check, because a word that follows an option waiting for its value is
  // that value, even if it begins with a dash.
  if (scan.pending) return complete_value(*scan.pending, word, "", directory);
  // The options the command takes: its own, its help and version flags, the inherited globals.
  std::vector<Arg> args = cli::parser::all_args(*view, true);
  if (!scan.after_double_dash && begins_with(word, "--")) {
    // For --a=b the equals sign is at 3: the name is the one character from position 2, the prefix
    // is --a= and the value typed so far is b. An unknown option, or one that takes no value,
    // gives nothing.
    if (size_t eq = word.find('='); eq != std::string::npos) {
      const Arg* a = find_long(args, std::string_view(word).substr(2, eq - 2));
      if (a == nullptr || !a->takes_value()) return {};
      return complete_value(*a, std::string_view(word).substr(eq + 1), word.substr(0, eq + 1), directory);
    }
  }
  if (!scan.after_double_dash && begins_with(word, "-")) return complete_options(args, word);

  std::vector<Candidate> out;
  if (scan.next_positional && !scan.next_positional->hidden)
    out = complete_value(*scan.next_positional, word, "", directory);
  // Subcommands are added after the positional's candidates, so one word can be offered both.
  if (!scan.after_double_dash && scan.plain_words == 0) {
    std::vector<const Command*> subs;
    for (const auto& sub : command.subcommands)
      if (!sub.hidden && begins_with(sub.name, word)) subs.push_back(&sub);
    // The stable sort keeps subcommands of equal display_order in the order the command lists
    // them.
    std::stable_sort(subs.begin(), subs.end(),
                     [](const Command* a, const Command* b) { return a->display_order < b->display_order; });
    for (const auto* sub : subs) out.push_back({sub->name, first_line(sub->about)});
  }
  return out;
}

}  // namespace qv::completion
