/*
 * Matches the words of a command line against the command tree. A Parser keeps a stack of frames,
 * one per command entered; run classifies the words one by one, find looks an option up from the
 * innermost frame outwards, and store writes the value into the matches of the frame that owns the
 * option. Once the words are used up, finish checks the frames and fills in defaults. scan_words
 * makes a similar walk without errors or matches and reports how far the words got and what could
 * come next.
 */
#include "cli/parser/parse.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "cli/parser/help.hpp"
#include "cli/parser/text.hpp"
#include "utils/numbers.hpp"
#include "utils/text.hpp"

namespace qv::cli::parser {

namespace {

// The state of one entered command. `m` points to matches owned by the parser's root or by the
// parent's `sub`, so a frame never owns what it fills.
struct Frame {
  CommandView view;
  ArgMatches* m = nullptr;
  std::vector<Arg> automatic;
  std::vector<const Arg*> positionals;  // in order, without the `--`-only one
  const Arg* last_pos = nullptr;
  size_t next_pos = 0;
  // Set by on_option; where arguments conflict with subcommands it stops later words from being
  // taken as one.
  bool own_option_given = false;
};

// "--name=value" as ("name", "value"), "--name" as ("name", nothing).
std::pair<std::string, std::optional<std::string>> split_long(const std::string& w) {
  std::string name = w.substr(2);
  // Splits at the first `=`, so "--set=a=b" gives "a=b", and "--set=" gives an empty value, which
  // is not the same as none.
  if (auto eq = name.find('='); eq != std::string::npos) return {name.substr(0, eq), name.substr(eq + 1)};
  return {name, std::nullopt};
}

// Whether a word after an option that takes a value is that value.
bool can_be_value(const std::string& w) { return !(w.size() > 1 && w[0] == '-'); }

struct Found {
  const Arg* arg = nullptr;
  size_t owner = 0;  // frame index that stores it
};

// Parses one word list once. The words are held by reference and the frames point into the tree,
// so both must outlive the parser; take may be called after run has returned no error, and it
// moves the matches out.
class Parser {
 public:
  Parser(const Command& root, const std::vector<std::string>& words) : words_(words) {
    root_matches_ = std::make_shared<ArgMatches>();
    push(CommandView{&root, {}, {}}, root_matches_.get());
  }

  std::optional<ParseError> run();
  ArgMatches take() { return std::move(*root_matches_); }

 private:
  void push(CommandView v, ArgMatches* m) {
    Frame f;
    f.view = std::move(v);
    f.m = m;
    f.m->declared.emplace();
    // Automatic flags and inherited globals are left out: a global's value is stored with the
    // command that defines it and has to be read from there.
    for (const auto& a : f.view.cmd->args) f.m->declared->insert(a.id);
    f.automatic = automatic_args(*f.view.cmd, false);
    for (const auto& a : f.view.cmd->args) {
      if (!a.positional) continue;
      if (a.last)
        f.last_pos = &a;
      else
        f.positionals.push_back(&a);
    }
    // This can move the frames in memory, so a caller must not use a Frame or view reference it
    // got before the call.
    frames_.push_back(std::move(f));
  }

  // The nearest definition wins: the command's own options, then its automatic flags, then the
  // globals of the ancestors from the parent up. The owner tells store whose matches get the
  // value.
  Found find(const std::function<bool(const Arg&)>& pred) const {
    size_t cur = frames_.size() - 1;
    for (const auto& a : frames_[cur].view.cmd->args)
      if (!a.positional && pred(a)) return {&a, cur};
    for (const auto& a : frames_[cur].automatic)
      if (pred(a)) return {&a, cur};
    for (size_t k = cur; k-- > 0;)
      for (const auto& a : frames_[k].view.cmd->args)
        if (a.global && !a.positional && pred(a)) return {&a, k};
    return {};
  }

  std::vector<std::string> visible_longs() const {
    std::vector<std::string> out;
    size_t cur = frames_.size() - 1;
    for (const auto& a : frames_[cur].view.cmd->args)
      if (!a.hidden && !a.long_name.empty()) out.push_back(a.long_name);
    for (const auto& a : frames_[cur].automatic)
      if (!a.long_name.empty()) out.push_back(a.long_name);
    for (size_t k = cur; k-- > 0;)
      for (const auto& a : frames_[k].view.cmd->args)
        if (a.global && !a.hidden && !a.long_name.empty()) out.push_back(a.long_name);
    return out;
  }

  // A help request travels as an error, which ends the parse at once: later words are not read and
  // the remaining checks are skipped.
  ParseError help_request(const Frame& f, bool long_help, ErrorKind kind) const {
    ParseError e;
    e.kind = kind;
    e.summary = long_help ? "--help" : "-h";
    e.long_help = long_help;
    e.command_path = f.view.path;
    e.text = render_help(f.view, long_help);
    return e;
  }

  std::optional<ParseError> check_value(const Arg& a, const std::string& v) const;
  std::optional<ParseError> store(size_t owner, const Arg& a, const std::string* value, const std::string& shown);
  std::optional<ParseError> take_value(const Arg& a, size_t& i, std::optional<std::string>& value);
  std::optional<ParseError> on_option(const Found& found, bool via_long, const std::string& shown,
                                      std::optional<std::string> value, size_t& i);
  std::optional<ParseError> finish(Frame& f);

  const std::vector<std::string>& words_;
  std::shared_ptr<ArgMatches> root_matches_;
  std::vector<Frame> frames_;
};

// Returns nothing when the value is acceptable. Rules other than OsText and Choice first demand
// valid UTF-8, so the later tests and messages work on proper text.
std::optional<ParseError> Parser::check_value(const Arg& a, const std::string& v) const {
  const CommandView& view = frames_.back().view;
  switch (a.rule) {
    case ValueRule::OsText:
      return std::nullopt;
    case ValueRule::Text:
      if (!utils::is_valid_utf8(v)) return errors::invalid_utf8(view);
      return std::nullopt;
    case ValueRule::NonEmpty:
      if (!utils::is_valid_utf8(v)) return errors::invalid_utf8(view);
      if (v.empty()) return errors::empty_value(a);
      return std::nullopt;
    case ValueRule::Branch:
      if (!utils::is_valid_utf8(v)) return errors::invalid_utf8(view);
      if (is_blank(v)) return errors::value_validation(&a, v, "branch name cannot be empty");
      return std::nullopt;
    case ValueRule::KeyValue: {
      if (!utils::is_valid_utf8(v)) return errors::invalid_utf8(view);
      auto eq = v.find('=');
      if (eq == std::string::npos)
        return errors::value_validation(&a, v, "invalid KEY=VALUE: no `=` found in `" + v + "`");
      // Only the first `=` counts: "k=" and "k=a=b" pass, "=v" does not.
      if (eq == 0) return errors::value_validation(&a, v, "invalid KEY=VALUE: key cannot be empty");
      return std::nullopt;
    }
    case ValueRule::Seconds:
      if (!utils::is_valid_utf8(v)) return errors::invalid_utf8(view);
      if (!utils::parse_seconds(v)) return errors::value_validation(&a, v, std::string(utils::kSecondsRange) + " is expected");
      return std::nullopt;
    case ValueRule::Choice: {
      std::string word = utils::is_valid_utf8(v) ? v : lossy_utf8(v);
      std::vector<std::string> names;
      for (const auto& p : a.possible_values) {
        // Hidden values and aliases are accepted as well, but hidden names are kept out of the
        // list shown in the error.
        if (p.name == v) return std::nullopt;
        for (const auto& al : p.aliases)
          if (al == v) return std::nullopt;
        if (!p.hidden) names.push_back(p.name);
      }
      if (word.empty()) return errors::empty_value(a);
      auto similar = similar_ascending(word, names);
      return errors::invalid_value(a.display(), word, names, similar.empty() ? "" : similar.back());
    }
  }
  return std::nullopt;
}

// `value` is null for options that take none. A bad value is reported before a repeat, and nothing
// is changed until both checks have passed.
std::optional<ParseError> Parser::store(size_t owner, const Arg& a, const std::string* value,
                                        const std::string& shown) {
  Frame& of = frames_[owner];
  ArgMatches& m = *of.m;
  auto it = m.args.find(a.id);
  bool was_given = it != m.args.end() && it->second.from_command_line;
  if (value) {
    if (auto err = check_value(a, *value)) return err;
  }
  // Counting and appending arguments may repeat, flags and single-value options may not.
  // Positionals are exempt, since run decides which words reach them.
  if (was_given && (a.action == ArgAction::SetTrue || a.action == ArgAction::SetFalse ||
                    (a.action == ArgAction::Set && !a.positional)))
    return errors::used_twice(frames_.back().view, shown);

  // The later of a pair of overriding arguments wins: the earlier reads as not given.
  for (const auto& other : of.view.cmd->args) {
    if (other.id == a.id) continue;
    bool overrides = std::find(a.overrides.begin(), a.overrides.end(), other.id) != a.overrides.end() ||
                     std::find(other.overrides.begin(), other.overrides.end(), a.id) != other.overrides.end();
    if (overrides && m.given(other.id)) {
      // Removing both entries keeps the loser out of the conflict check in finish, which then also
      // gives it back its default.
      m.args.erase(other.id);
      std::erase(m.given_order, other.id);
    }
  }

  MatchedArg& slot = m.args[a.id];
  if (!slot.from_command_line) {
    slot = MatchedArg{};
    m.given_order.push_back(a.id);
  }
  slot.from_command_line = true;
  switch (a.action) {
    case ArgAction::SetTrue:
    case ArgAction::SetFalse:
      slot.kind = MatchedArg::Kind::Flag;
      slot.flag = a.action == ArgAction::SetTrue;
      break;
    case ArgAction::Count:
      slot.kind = MatchedArg::Kind::Count;
      if (slot.count < 255) ++slot.count;
      break;
    default:
      slot.kind = MatchedArg::Kind::Values;
      if (value) slot.values.push_back(*value);
      break;
  }
  return std::nullopt;
}

// An attached value wins, then the fallback, then the next word. An option with a fallback
// therefore never consumes the next word, which is read as a word of its own.
std::optional<ParseError> Parser::take_value(const Arg& a, size_t& i, std::optional<std::string>& value) {
  if (value) return std::nullopt;
  if (a.missing_value) {
    value = *a.missing_value;
    return std::nullopt;
  }
  if (i + 1 < words_.size()) {
    const std::string& next = words_[i + 1];
    if (can_be_value(next)) {
      value = next;
      ++i;
      return std::nullopt;
    }
  }
  return errors::empty_value(a);
}

std::optional<ParseError> Parser::on_option(const Found& found, bool via_long, const std::string& shown,
                                            std::optional<std::string> value, size_t& i) {
  const Arg& a = *found.arg;
  // Help and version come before the value checks, so "--help=x" still shows the help. They
  // describe the innermost command entered so far.
  if (a.action == ArgAction::Help) return help_request(frames_.back(), via_long, ErrorKind::DisplayHelp);
  if (a.action == ArgAction::Version) {
    ParseError e;
    e.kind = ErrorKind::DisplayVersion;
    const Command& c = *frames_.back().view.cmd;
    e.summary = "--version";
    e.text = c.shown_name() + " " + c.version + "\n";
    return e;
  }
  if (!a.takes_value() && value) return errors::too_many_values(frames_.back().view, *value, shown);
  if (a.takes_value()) {
    if (auto err = take_value(a, i, value)) return err;
  }
  if (found.owner == frames_.size() - 1) frames_.back().own_option_given = true;
  return store(found.owner, a, value ? &*value : nullptr, a.display());
}

// The order of the checks decides what the user sees: an empty command line gives help rather than
// a missing-subcommand error, and conflicts are reported before missing arguments. Defaults are
// filled in last, once the checks have passed.
std::optional<ParseError> Parser::finish(Frame& f) {
  const Command& c = *f.view.cmd;
  ArgMatches& m = *f.m;
  // run sets any_word on the frame that was innermost when the word was read, so the name of a
  // subcommand counts for its parent, not for itself.
  if (c.arg_required_else_help && !m.any_word)
    return help_request(f, false, ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand);
  if (c.subcommand_required && !m.has_subcommand()) return errors::missing_subcommand(f.view);

  auto display_of = [&](std::string_view id) -> std::string {
    const Arg* a = c.find_arg(id);
    if (!a) return std::string(id);
    if (a->positional) {
      std::string v = "<" + a->shown_value_name() + ">";
      return a->action == ArgAction::Append ? v + "..." : v;
    }
    return a->display();
  };

  // Conflicts: the first given argument that conflicts with another given one.
  for (const auto& id : m.given_order) {
    const Arg* a = c.find_arg(id);
    if (!a) continue;
    std::vector<std::string> others;
    for (const auto& other : m.given_order) {
      if (other == id) continue;
      const Arg* b = c.find_arg(other);
      if (!b) continue;
      // A conflict declared on either side counts. The error names the argument given first and
      // lists those that clash with it.
      bool clash = std::find(a->conflicts.begin(), a->conflicts.end(), other) != a->conflicts.end() ||
                   std::find(b->conflicts.begin(), b->conflicts.end(), id) != b->conflicts.end();
      if (clash) others.push_back(display_of(other));
    }
    if (!others.empty()) return errors::conflict(f.view, display_of(id), others);
  }

  std::vector<std::string> missing;
  for (const auto& a : c.args) {
    if (!a.required || m.given(a.id)) continue;
    missing.push_back(display_of(a.id));
  }
  for (const auto& a : c.args) {
    // Required unless the named argument was given on the command line; a default of that argument
    // does not lift the requirement.
    if (a.required_unless.empty() || m.given(a.id) || m.given(a.required_unless)) continue;
    missing.push_back(display_of(a.id));
  }
  for (const auto& id : m.given_order) {
    const Arg* a = c.find_arg(id);
    if (!a) continue;
    for (const auto& r : a->requirements) {
      std::string shown = display_of(r);
      if (!m.given(r) && std::find(missing.begin(), missing.end(), shown) == missing.end()) missing.push_back(shown);
    }
  }
  if (!missing.empty()) return errors::missing_required(f.view, missing);

  // Defaults for everything not given.
  for (const auto& a : c.args) {
    if (m.args.count(a.id)) continue;
    // from_command_line stays false, so given can tell a default from typed input, while get_flag
    // and get_count still find a value.
    MatchedArg slot;
    switch (a.action) {
      case ArgAction::SetTrue:
        slot.kind = MatchedArg::Kind::Flag;
        slot.flag = false;
        break;
      case ArgAction::SetFalse:
        slot.kind = MatchedArg::Kind::Flag;
        // The flag reads true until given, unless its first default is "false".
        slot.flag = a.defaults.empty() || a.defaults.front() != "false";
        break;
      case ArgAction::Count:
        slot.kind = MatchedArg::Kind::Count;
        break;
      case ArgAction::Set:
      case ArgAction::Append:
        if (a.defaults.empty()) continue;
        slot.kind = MatchedArg::Kind::Values;
        slot.values = a.defaults;
        break;
      default:
        continue;
    }
    m.args.emplace(a.id, std::move(slot));
  }
  return std::nullopt;
}

// Tries each word in a fixed order: `--`, long option, short cluster, subcommand, positional,
// external word. An error ends the walk at once.
std::optional<ParseError> Parser::run() {
  bool trailing = false;
  for (size_t i = 0; i < words_.size(); ++i) {
    const std::string& w = words_[i];
    Frame& f = frames_.back();
    f.m->any_word = true;
    const CommandView& view = f.view;

    // Only the first `--` is a separator; a later one is an ordinary value.
    if (!trailing && w == "--") {
      trailing = true;
      continue;
    }
    if (!trailing && w.size() > 2 && w.compare(0, 2, "--") == 0) {
      auto split = split_long(w);
      std::string name = std::move(split.first);
      std::optional<std::string> value = std::move(split.second);
      Found found = find([&](const Arg& a) { return a.long_name == name; });
      if (!found.arg) {
        std::string shown = "--" + name;
        auto similar = utils::is_valid_utf8(name) ? similar_ascending(name, visible_longs()) : std::vector<std::string>{};
        return errors::unknown_argument(view, shown, similar.empty() ? "" : "--" + similar.back(),
                                        !f.positionals.empty() || f.last_pos);
      }
      if (auto err = on_option(found, true, "--" + name, std::move(value), i)) return err;
      continue;
    }
    if (!trailing && w.size() > 1 && w[0] == '-') {
      // Letters are read one by one until one takes a value: "-vbmain" and "-vb=main" both give
      // `v` and then `b` with "main", if `v` is a flag and `b` takes a value.
      for (size_t j = 1; j < w.size(); ++j) {
        char c = w[j];
        Found found = find([&](const Arg& a) { return a.short_name == c; });
        if (!found.arg) {
          // A byte from 0x80 up belongs to a multibyte character, so the rest of the word is shown
          // rather than a torn piece.
          std::string shown = static_cast<unsigned char>(c) < 0x80 ? std::string("-") + c : "-" + w.substr(j);
          return errors::unknown_argument(view, shown, "", !f.positionals.empty() || f.last_pos);
        }
        std::optional<std::string> value;
        if (found.arg->takes_value() && j + 1 < w.size()) {
          std::string rest = w.substr(j + 1);
          if (rest[0] == '=') rest.erase(0, 1);
          value = rest;
          j = w.size();
        }
        if (auto err = on_option(found, false, std::string("-") + c, std::move(value), i)) return err;
        if (found.arg->takes_value()) break;
      }
      continue;
    }

    // A subcommand, a positional value or an external word.
    const Command& c = *view.cmd;
    if (!trailing) {
      bool subs_allowed = !(c.args_conflict_with_subcommands && f.own_option_given);
      // With no positional to take it, the word can be neither value nor subcommand. Where
      // positionals exist, it can become a value even if it spells a subcommand.
      if (!subs_allowed && !c.subcommands.empty() && f.positionals.empty())
        return errors::unknown_argument(view, w, "", false);
      // A subcommand name wins over a positional, so a value spelled like one has to follow `--`.
      if (const Command* sub = subs_allowed ? c.find_subcommand(w) : nullptr) {
        auto child = std::make_shared<ArgMatches>();
        // Moving the owning pointer leaves the object in place, so this address stays good for the
        // new frame.
        ArgMatches* raw = child.get();
        f.m->sub_name = w;
        f.m->sub = std::move(child);
        CommandView next;
        next.cmd = sub;
        next.inherited = view.inherited;
        for (const auto& a : c.args)
          if (a.global) next.inherited.push_back(&a);
        std::erase_if(next.inherited, [&](const Arg* a) { return sub->find_arg(a->id) != nullptr; });
        next.path = view.path;
        next.path.push_back(w);
        push(std::move(next), raw);
        continue;
      }
    }
    // Once `--` was seen, this positional takes the remaining words, even if ordinary positionals
    // are still unfilled.
    if (trailing && f.last_pos) {
      if (auto err = store(frames_.size() - 1, *f.last_pos, &w, f.last_pos->display())) return err;
      continue;
    }
    if (f.next_pos < f.positionals.size()) {
      const Arg* p = f.positionals[f.next_pos];
      if (auto err = store(frames_.size() - 1, *p, &w, p->display())) return err;
      // An appending positional keeps its place and so takes the later plain words too; a
      // positional declared after it is not reached.
      if (p->action != ArgAction::Append) ++f.next_pos;
      continue;
    }
    if (!trailing && c.allow_external) {
      if (!utils::is_valid_utf8(w)) return errors::invalid_utf8(view);
      auto ext = std::make_shared<ArgMatches>();
      ext->external = true;
      ext->declared.emplace();
      ext->any_word = true;
      // What follows an external word is passed on unparsed, options and `--` included, which is
      // why the main loop ends afterwards.
      for (size_t k = i + 1; k < words_.size(); ++k) {
        if (c.external_utf8 && !utils::is_valid_utf8(words_[k])) return errors::invalid_utf8(view);
        ext->external_args.push_back(words_[k]);
      }
      f.m->sub_name = w;
      f.m->sub = std::move(ext);
      break;
    }
    if (!trailing && !c.subcommands.empty()) {
      std::vector<std::string> names;
      for (const auto& s : c.subcommands)
        if (!s.hidden) names.push_back(s.name);
      return errors::unrecognized_subcommand(view, w, similar_ascending(lossy_utf8(w), names));
    }
    return errors::unknown_argument(view, w, "", false);
  }

  // Innermost first, so its error is reported ahead of one in an ancestor.
  for (size_t k = frames_.size(); k-- > 0;)
    if (auto err = finish(frames_[k])) return err;
  return std::nullopt;
}

}  // namespace

Result<ArgMatches> parse(const Command& root, const std::vector<std::string>& words) {
  Parser p(root, words);
  if (auto err = p.run()) return Error::of(std::move(*err));
  return p.take();
}

// Takes the steps of Parser::run but goes on past unknown options and surplus words, and stores no
// matches. Only declared arguments are looked up.
WordScan scan_words(const Command& root, const std::vector<std::string>& words) {
  WordScan out;
  struct ScanFrame {
    const Command* cmd;
    std::vector<const Arg*> positionals;  // in order, without the `--`-only one
    const Arg* last_pos = nullptr;
    size_t next_pos = 0;
  };
  std::vector<ScanFrame> frames;
  auto push = [&](const Command* c) {
    ScanFrame f{c, {}, nullptr, 0};
    for (const auto& a : c->args) {
      if (!a.positional) continue;
      if (a.last) f.last_pos = &a;
      else f.positionals.push_back(&a);
    }
    frames.push_back(std::move(f));
  };
  push(&root);
  // The option a name stands for, and the frame that owns it (as Parser::find).
  auto find = [&](const std::function<bool(const Arg&)>& pred) -> std::pair<const Arg*, size_t> {
    size_t cur = frames.size() - 1;
    for (const auto& a : frames[cur].cmd->args)
      if (!a.positional && pred(a)) return {&a, cur};
    for (size_t k = cur; k-- > 0;)
      for (const auto& a : frames[k].cmd->args)
        if (a.global && !a.positional && pred(a)) return {&a, k};
    return {nullptr, 0};
  };
  // The value of an option that takes one from the next word; none at the end of the words,
  // where the option waits for it.
  auto value_word = [&](size_t& i, const Arg* option) -> std::optional<std::string> {
    // The option is the last word, so its value is still to come.
    if (i + 1 == words.size()) out.pending = option;
    // Advances the caller's index past the value; a word such as "-x" is left to be read as an
    // option.
    if (i + 1 < words.size() && can_be_value(words[i + 1])) return words[++i];
    return std::nullopt;
  };
  auto record = [&](std::pair<const Arg*, size_t> found, std::optional<std::string> value) {
    // Only values of options owned by the root are kept; this includes a root global written after
    // a subcommand.
    if (found.second == 0 && value) out.root_values.emplace_back(found.first->id, std::move(*value));
  };
  // A plain word the innermost command takes as a value (as Parser::run stores it).
  auto take_value = [&](ScanFrame& f) {
    // Counts the word even when no positional takes it; the result tells whether one did.
    ++out.plain_words;
    if (out.after_double_dash && f.last_pos) return true;
    if (f.next_pos >= f.positionals.size()) return false;
    if (f.positionals[f.next_pos]->action != ArgAction::Append) ++f.next_pos;
    return true;
  };

  // Holds unless a `--` or an external word ends the reading earlier.
  out.read = words.size();
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (out.after_double_dash) {
      take_value(frames.back());
      continue;
    }
    if (w == "--") {
      out.read = i;
      out.after_double_dash = true;
      continue;
    }
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      auto split = split_long(w);
      std::string name = std::move(split.first);
      std::optional<std::string> value = std::move(split.second);
      auto found = find([&](const Arg& a) { return a.long_name == name; });
      if (!found.first) out.unknown_option = true;
      if (found.first && found.first->takes_value()) {
        if (!value) value = found.first->missing_value ? found.first->missing_value : value_word(i, found.first);
        record(found, std::move(value));
      }
      continue;
    }
    if (w.size() > 1 && w[0] == '-') {
      for (size_t j = 1; j < w.size(); ++j) {
        auto found = find([&](const Arg& a) { return a.short_name == w[j]; });
        if (!found.first) out.unknown_option = true;
        if (!found.first || !found.first->takes_value()) continue;
        std::optional<std::string> value;
        // "-bx" and "-b=x" both give "x"; "-b=" gives an empty value.
        if (j + 1 < w.size())
          value = w.substr(w[j + 1] == '=' ? j + 2 : j + 1);
        else
          value = value_word(i, found.first);
        record(found, std::move(value));
        break;
      }
      continue;
    }
    out.words.push_back(w);
    ScanFrame& f = frames.back();
    if (const Command* sub = f.cmd->find_subcommand(w)) {
      out.path.push_back(w);
      push(sub);
      out.plain_words = 0;
      continue;
    }
    if (take_value(f)) continue;
    if (f.cmd->allow_external) {
      out.external = w;
      out.read = i + 1;
      break;
    }
  }
  const ScanFrame& f = frames.back();
  // After `--` the positional reserved for it comes first. With no positional left, the field
  // keeps its initial value.
  if (out.after_double_dash && f.last_pos) out.next_positional = f.last_pos;
  else if (f.next_pos < f.positionals.size()) out.next_positional = f.positionals[f.next_pos];
  return out;
}

}  // namespace qv::cli::parser
