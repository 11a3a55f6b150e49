/*
 * Renders usage lines and help pages from a command tree as styled text. render_help gathers the
 * arguments with all_args, sorts them into sections and hands these to write_args and
 * write_subcommands, while usage builds the synopsis line. The strings carry escape sequences from
 * the moment spec or literal_text makes them, so column widths are measured on stripped or
 * unstyled text. view_at and automatic_args supply what a command inherits or gets without
 * declaring it; the parser uses automatic_args too.
 */
#include "cli/parser/help.hpp"

#include <algorithm>
#include <optional>

#include "cli/parser/style.hpp"
#include "cli/parser/text.hpp"

namespace qv::cli::parser {

namespace {

constexpr std::string_view kHelpIndent = "  ";
constexpr std::string_view kNextLineIndent = "          ";  // two-space tab + eight

std::string literal_text(std::string_view t) { return style::paint(style::kLiteral, t); }
std::string ph(std::string_view t) { return style::paint(style::kPlaceholder, t); }
std::string header(std::string_view t) { return style::paint(style::kHeader, t); }

bool is_shown(const Arg& a) { return !a.hidden; }

// The argument's left column: "-b, --base <BASE>", "    --branches", "[BRANCH]".
std::string spec(const Arg& a) {
  std::string out;
  if (a.positional) {
    std::string name = a.shown_value_name();
    out = a.required ? "<" + ph(name) + ">" : "[" + ph(name) + "]";
    if (a.action == ArgAction::Append) out += "...";
    return out;
  }
  // Four blanks stand in for a missing "-b, ", so long names line up whether or not there is a
  // short one.
  if (a.short_name) {
    out += literal_text(std::string("-") + a.short_name);
  } else if (!a.long_name.empty()) {
    out += "    ";
  }
  if (!a.long_name.empty()) {
    if (a.short_name) out += ", ";
    out += literal_text("--" + a.long_name);
  }
  // A value with a fallback is shown glued on, as "--opt[=<WHEN>]", because the parser takes it
  // only from the same word and never from the next one.
  if (a.takes_value() && a.missing_value) out += "[=" + ph("<" + a.shown_value_name() + ">") + "]";
  else if (a.takes_value()) out += " " + ph("<" + a.shown_value_name() + ">");
  if (a.action == ArgAction::Count) out += "...";
  return out;
}

// True when a visible possible value has its own help, which switches the long page from the
// inline list to one bullet per value.
bool pv_have_help(const Arg& a) {
  return std::any_of(a.possible_values.begin(), a.possible_values.end(),
                     [](const PossibleValue& p) { return !p.hidden && !p.help.empty(); });
}

std::string quoted_if_needed(const std::string& v) {
  return v.find_first_of(" \t") == std::string::npos ? v : "\"" + v + "\"";
}

// The bracketed notes after a help text: defaults, possible values.
std::vector<std::string> spec_vals(const Arg& a, bool use_long) {
  std::vector<std::string> out;
  if (a.takes_value() && !a.hide_default && !a.defaults.empty()) {
    std::string d;
    for (const auto& v : a.defaults) d += (d.empty() ? "" : " ") + quoted_if_needed(v);
    out.push_back("[default: " + d + "]");
  }
  // The inline list is dropped when write_arg prints the bulleted one; both test pv_have_help, so
  // the values appear once.
  if (a.takes_value() && !a.hide_possible_values && !a.possible_values.empty() && !(use_long && pv_have_help(a))) {
    std::string p;
    for (const auto& v : a.possible_values) {
      if (v.hidden) continue;
      p += (p.empty() ? "" : ", ") + quoted_if_needed(v.name);
    }
    out.push_back("[possible values: " + p + "]");
  }
  return out;
}

// Blank lines and the end of the text get no indent, which avoids trailing spaces: "a\n\nb"
// indents only "b". The first line is left to the caller, who has already placed it.
std::string indent_following_lines(const std::string& text, std::string_view indent) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out += text[i];
    if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] != '\n') out += indent;
  }
  return out;
}

// `longest` is the widest left column of the group. It must be at least as wide as this argument's
// own, or the unsigned subtraction for the padding would wrap around.
std::string write_arg(const Arg& a, bool use_long, size_t longest) {
  std::string left = spec(a);
  std::string line = std::string(kHelpIndent) + left;
  std::string about = use_long && !a.long_help.empty() ? a.long_help : a.help;
  auto vals = spec_vals(a, use_long);
  std::string joined;
  for (const auto& v : vals) joined += (joined.empty() ? "" : (use_long ? "\n" : " ")) + v;
  if (!joined.empty()) {
    if (!about.empty()) about += use_long ? "\n\n" : " ";
    about += joined;
  }
  if (use_long) {
    std::string body = about;
    if (!a.hide_possible_values && pv_have_help(a)) {
      // Widest visible name, to align the help texts: with names "a" and "long" it is 4, so "a:"
      // is followed by four spaces and "long:" by one.
      size_t w = 0;
      for (const auto& p : a.possible_values)
        if (!p.hidden) w = std::max(w, display_width(p.name));
      if (!body.empty()) body += "\n\n";
      body += "Possible values:";
      for (const auto& p : a.possible_values) {
        if (p.hidden) continue;
        body += "\n- " + literal_text(p.name);
        if (!p.help.empty()) body += ":" + std::string(w - display_width(p.name) + 1, ' ') + p.help;
      }
    }
    // The long layout puts the text below the spec. Without a body this newline would dangle, so
    // the loop that follows trims it.
    line += "\n";
    if (!body.empty()) line += std::string(kNextLineIndent) + indent_following_lines(body, kNextLineIndent);
    while (!line.empty() && line.back() == '\n') line.pop_back();
  } else if (!about.empty()) {
    // With longest 12 and a spec 8 wide the pad is 6, so the text starts at column 16. Later lines
    // are indented by 12 + 2 * 2 = 16 and fall under it.
    size_t pad = longest - display_width(strip_ansi(left)) + kHelpIndent.size();
    line += std::string(pad, ' ') + indent_following_lines(about, std::string(longest + 2 * kHelpIndent.size(), ' '));
  }
  return line;
}

std::string write_args(const std::vector<const Arg*>& args, bool use_long) {
  size_t longest = 2;
  for (const auto* a : args) longest = std::max(longest, display_width(strip_ansi(spec(*a))));
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += use_long ? "\n\n" : "\n";
    out += write_arg(*args[i], use_long, longest);
  }
  return out;
}

std::string write_subcommands(const Command& cmd) {
  std::vector<const Command*> subs;
  for (const auto& s : cmd.subcommands)
    if (!s.hidden) subs.push_back(&s);
  std::stable_sort(subs.begin(), subs.end(),
                   [](const Command* a, const Command* b) { return a->display_order < b->display_order; });
  size_t longest = 2;
  for (const auto* s : subs) longest = std::max(longest, display_width(s->name));
  std::string out;
  for (size_t i = 0; i < subs.size(); ++i) {
    if (i) out += "\n";
    out += std::string(kHelpIndent) + literal_text(subs[i]->name);
    if (!subs[i]->about.empty())
      out += std::string(longest - display_width(subs[i]->name) + kHelpIndent.size(), ' ') + subs[i]->about;
  }
  return out;
}

// Stable order inside a heading: explicit display orders first by value, then the rest as added.
std::vector<const Arg*> sorted(std::vector<const Arg*> args) {
  // A negative display order means none was set; such arguments are numbered 0, 1, 2 in turn on
  // the same scale as the explicit ones. For orders -1, -1, 0 the keys are 0, 1, 0, which puts the
  // third argument between the first two.
  std::vector<std::pair<int, const Arg*>> keyed;
  int next = 0;
  for (const auto* a : args) keyed.emplace_back(a->display_order >= 0 ? a->display_order : next++, a);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<const Arg*> out;
  for (auto& k : keyed) out.push_back(k.second);
  return out;
}

}  // namespace

std::optional<CommandView> view_at(const Command& root, const std::vector<std::string>& path) {
  CommandView v;
  v.cmd = &root;
  for (const auto& name : path) {
    // Globals are collected before stepping down, so the target's own are not among the inherited
    // ones. The pointers refer into `root`, which must outlive the view.
    for (const auto& a : v.cmd->args)
      if (a.global) v.inherited.push_back(&a);
    const Command* next = v.cmd->find_subcommand(name);
    if (!next) return std::nullopt;
    v.cmd = next;
    v.path.push_back(name);
  }
  // A global redefined by the command itself is its own.
  std::erase_if(v.inherited, [&](const Arg* a) { return v.cmd->find_arg(a->id) != nullptr; });
  return v;
}

bool long_help_exists(const CommandView& v) {
  const Command& c = *v.cmd;
  if (!c.long_about.empty() || !c.docs.empty()) return true;
  auto has_long = [](const Arg& a) { return is_shown(a) && (!a.long_help.empty() || pv_have_help(a)); };
  if (std::any_of(c.args.begin(), c.args.end(), has_long)) return true;
  return std::any_of(v.inherited.begin(), v.inherited.end(), [&](const Arg* a) { return has_long(*a); });
}

// Returns fresh objects, so a caller that keeps pointers to them must keep the vector as well. The
// version flag exists only for a command with a version text.
std::vector<Arg> automatic_args(const Command& cmd, bool long_help_mode) {
  std::vector<Arg> out;
  CommandView v{&cmd, {}, {}};
  if (!cmd.disable_help_flag) {
    Arg h = Arg::flag("help", "help").short_('h').act(ArgAction::Help);
    if (long_help_mode)
      h.help = "Print help (see a summary with '-h')";
    else
      h.help = long_help_exists(v) ? "Print help (see more with '--help')" : "Print help";
    out.push_back(std::move(h));
  }
  if (!cmd.version.empty() && !cmd.disable_version_flag)
    out.push_back(Arg::flag("version", "version").short_('V').act(ArgAction::Version).about("Print version"));
  return out;
}

std::vector<Arg> all_args(const CommandView& v, bool long_help_mode) {
  std::vector<Arg> out = v.cmd->args;
  for (auto& a : automatic_args(*v.cmd, long_help_mode)) out.push_back(std::move(a));
  for (const auto* a : v.inherited) out.push_back(*a);
  return out;
}

std::string usage(const CommandView& v) {
  const Command& c = *v.cmd;
  std::string bin = literal_text(c.shown_name());
  std::string line = bin;
  bool options = false;
  // The automatic flags do not count here: a command with nothing but -h and -V gets no
  // "[OPTIONS]". Required options are spelled out below instead.
  for (const auto& a : c.args)
    if (!a.positional && !a.hidden && !a.required) options = true;
  for (const auto* a : v.inherited)
    if (!a->hidden) options = true;
  if (options) line += " [OPTIONS]";
  for (const auto& a : c.args)
    if (!a.positional && a.required) line += " " + literal_text(a.long_name.empty() ? std::string("-") + a.short_name : "--" + a.long_name) + " " + ph("<" + a.shown_value_name() + ">");
  for (const auto& a : c.args) {
    if (!a.positional || a.hidden) continue;
    std::string name = ph(a.shown_value_name());
    std::string dots = a.action == ArgAction::Append ? "..." : "";
    if (a.last)
      line += a.required ? " -- <" + name + ">" + dots : " [-- <" + name + ">" + dots + "]";
    else
      line += a.required ? " <" + name + ">" + dots : " [" + name + "]" + dots;
  }
  if (!c.subcommands.empty() || c.allow_external) {
    // Arguments and subcommands exclude each other here, so they get two usage lines; the seven
    // spaces equal the width of "Usage: ".
    if (c.args_conflict_with_subcommands)
      return line + "\n       " + bin + " " + ph("<COMMAND>");
    line += c.subcommand_required ? " " + ph("<COMMAND>") : " " + ph("[COMMAND]");
  }
  return line;
}

std::string render_help(const CommandView& v, bool long_help) {
  const Command& c = *v.cmd;
  bool use_long = long_help && long_help_exists(v);
  // The section lists below point into this vector, so it must stay unchanged until they are
  // written.
  std::vector<Arg> args = all_args(v, use_long);

  std::vector<std::string> sections;
  if (c.has_visible_subcommands()) sections.push_back(header("Commands:") + "\n" + write_subcommands(c));
  std::vector<const Arg*> positionals, options;
  std::vector<std::string> headings;
  for (const auto& a : args) {
    if (!is_shown(a)) continue;
    // A heading takes precedence over the positional and option split; sections with headings
    // follow in the order these are first seen.
    if (!a.heading.empty()) {
      if (std::find(headings.begin(), headings.end(), a.heading) == headings.end()) headings.push_back(a.heading);
    } else if (a.positional) {
      positionals.push_back(&a);
    } else {
      options.push_back(&a);
    }
  }
  // Positionals skip the sort because their order is the order in which the parser fills them.
  if (!positionals.empty()) sections.push_back(header("Arguments:") + "\n" + write_args(positionals, use_long));
  if (!options.empty()) sections.push_back(header("Options:") + "\n" + write_args(sorted(options), use_long));
  for (const auto& h : headings) {
    std::vector<const Arg*> in;
    for (const auto& a : args)
      if (is_shown(a) && a.heading == h) in.push_back(&a);
    sections.push_back(header(h + ":") + "\n" + write_args(sorted(in), use_long));
  }

  std::string about = use_long && !c.long_about.empty() ? c.long_about : c.about;
  std::string out = literal_text(c.shown_name()) + " - " + about + "\n";
  out += "\n" + header("Usage:") + " " + usage(v) + "\n\n";
  for (size_t i = 0; i < sections.size(); ++i) out += (i ? "\n\n" : "") + sections[i];
  if (use_long && !c.docs.empty()) out += "\n\n" + c.docs;
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out + "\n";
}

}  // namespace qv::cli::parser
