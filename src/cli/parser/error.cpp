/*
 * Composes parse errors as finished text. The functions in `errors` style a message and pass it to
 * `make` with a tail of tips, usage and help hint; `make` keeps a plain summary beside the styled
 * text. Styling goes in at construction and is stripped only when `rendered` is asked for plain
 * output. Errors about a value alone take no command view and so print no usage.
 */
#include "cli/parser/error.hpp"

#include "cli/parser/help.hpp"
#include "cli/parser/style.hpp"
#include "cli/parser/text.hpp"

namespace qv::cli::parser {

namespace {

constexpr std::string_view kTab = "  ";

std::string start() { return style::paint(style::kError, "error:") + " "; }
std::string valid(std::string_view t) { return style::paint(style::kValid, t); }
std::string invalid(std::string_view t) { return style::paint(style::kInvalid, t); }
std::string lit(std::string_view t) { return style::paint(style::kLiteral, t); }

// Tail pieces start with their own blank line, so they can be joined directly.
std::string usage_block(const CommandView& cmd) {
  return "\n\n" + style::paint(style::kUsage, "Usage:") + " " + usage(cmd);
}

// Ends the message with its only closing newline, so it has to be the last piece of a tail.
std::string try_help() { return "\n\nFor more information, try '" + lit("--help") + "'.\n"; }

// Expects at least one entry; callers test for that first. For "subcommand" with `list` and `show`
// it gives "some similar subcommands exist: 'list', 'show'", the plural being a plain added "s".
std::string did_you_mean(std::string_view what, const std::vector<std::string>& possibles) {
  std::string out = std::string(kTab) + valid("tip:") + " ";
  out += possibles.size() == 1 ? "a similar " + std::string(what) + " exists: "
                               : "some similar " + std::string(what) + "s exist: ";
  for (size_t i = 0; i < possibles.size(); ++i) out += (i ? ", " : "") + ("'" + valid(possibles[i]) + "'");
  return out;
}

std::string values_list(std::string_view name, const std::vector<std::string>& values) {
  // An empty list yields no text, which lets callers append the result unconditionally. Otherwise
  // `text` and `json` become an indented line "[possible values: text, json]".
  if (values.empty()) return {};
  std::string out = "\n" + std::string(kTab) + "[" + std::string(name) + ": ";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + valid(values[i]);
  return out + "]";
}

// Only the message goes into the summary; the tail appears in the text alone. That split lets
// `formatted_for` wrap the same message in another tail.
ParseError make(ErrorKind kind, std::string styled_message, std::string tail) {
  ParseError e;
  e.kind = kind;
  e.summary = strip_ansi(styled_message);
  e.text = start() + styled_message + tail;
  return e;
}

}  // namespace

std::string ParseError::rendered(bool color) const { return color ? text : strip_ansi(text); }

// The message is taken as it is, for summary and text alike, with no usage or help hint after it.
ParseError ParseError::raw(ErrorKind kind, std::string message) {
  ParseError e;
  e.kind = kind;
  e.summary = message;
  e.text = start() + message + "\n";
  return e;
}

// Rebuilds the text from the summary, so an earlier tail, tips included, is dropped and styling
// that `make` stripped does not return. The kind and the other fields are copied unchanged.
ParseError ParseError::formatted_for(const CommandView& cmd) const {
  ParseError e = *this;
  e.text = start() + summary + usage_block(cmd) + try_help();
  return e;
}

namespace errors {

ParseError unknown_argument(const CommandView& cmd, const std::string& word, const std::string& suggestion,
                            bool trailing_tip) {
  // Words may hold invalid UTF-8, so a converted copy is used for display.
  std::string shown = lossy_utf8(word);
  std::string tail;
  if (!suggestion.empty()) {
    // A suggestion takes precedence over the `--` tip, so at most one of them is printed. For
    // `--foo` the second tip advises '-- --foo'.
    tail += "\n\n" + did_you_mean("argument", {suggestion});
  } else if (trailing_tip) {
    tail += "\n\n" + std::string(kTab) + valid("tip:") + " to pass '" + invalid(shown) + "' as a value, use '" +
            valid("-- " + shown) + "'";
  }
  return make(ErrorKind::UnknownArgument, "unexpected argument '" + invalid(shown) + "' found",
              tail + usage_block(cmd) + try_help());
}

// The list of accepted values belongs to the message and so reaches the summary, while the
// suggestion goes into the tail.
ParseError invalid_value(const std::string& arg_display, const std::string& value, const std::vector<std::string>& possible,
                         const std::string& suggestion) {
  std::string tail;
  if (!suggestion.empty()) tail += "\n\n" + did_you_mean("value", {suggestion});
  return make(ErrorKind::InvalidValue,
              "invalid value '" + invalid(lossy_utf8(value)) + "' for '" + lit(arg_display) + "'" +
                  values_list("possible values", possible),
              tail + try_help());
}

ParseError empty_value(const Arg& arg) {
  std::vector<std::string> possible;
  // Hidden values are kept out of the printed list.
  for (const auto& p : arg.possible_values)
    if (!p.hidden) possible.push_back(p.name);
  return make(ErrorKind::InvalidValue,
              "a value is required for '" + lit(arg.display()) + "' but none was supplied" +
                  values_list("possible values", possible),
              try_help());
}

// A null `arg` is allowed and shown as "...". Unlike `value`, `reason` is inserted without
// conversion, so it must already be printable.
ParseError value_validation(const Arg* arg, const std::string& value, const std::string& reason) {
  std::string shown = arg ? arg->display() : "...";
  return make(ErrorKind::ValueValidation,
              "invalid value '" + invalid(lossy_utf8(value)) + "' for '" + lit(shown) + "': " + reason, try_help());
}

ParseError unrecognized_subcommand(const CommandView& cmd, const std::string& word,
                                   const std::vector<std::string>& suggestions) {
  std::string tail;
  if (!suggestions.empty()) tail += "\n\n" + did_you_mean("subcommand", suggestions);
  ParseError e = make(ErrorKind::InvalidSubcommand, "unrecognized subcommand '" + invalid(lossy_utf8(word)) + "'",
                      tail + usage_block(cmd) + try_help());
  // Keeps the word's original bytes, while the message holds the converted form.
  e.invalid_subcommand = word;
  return e;
}

// Each entry gets its own line within the message, so the summary spans several lines too.
ParseError missing_required(const CommandView& cmd, const std::vector<std::string>& shown) {
  std::string msg = "the following required arguments were not provided:";
  for (const auto& s : shown) msg += "\n" + std::string(kTab) + valid(s);
  return make(ErrorKind::MissingRequiredArgument, msg, usage_block(cmd) + try_help());
}

ParseError missing_subcommand(const CommandView& cmd) {
  std::vector<std::string> names;
  // Hidden subcommands are not listed; if all are hidden, the bracketed list disappears.
  for (const auto& s : cmd.cmd->subcommands)
    if (!s.hidden) names.push_back(s.name);
  return make(ErrorKind::MissingSubcommand,
              "'" + invalid(cmd.cmd->shown_name()) + "' requires a subcommand but one was not provided" +
                  values_list("subcommands", names),
              usage_block(cmd) + try_help());
}

ParseError conflict(const CommandView& cmd, const std::string& arg, const std::vector<std::string>& others) {
  std::string msg = "the argument '" + invalid(arg) + "' cannot be used with";
  // One opponent stays in the sentence; several follow a colon, one per line.
  if (others.size() == 1) {
    msg += " '" + invalid(others.front()) + "'";
  } else {
    msg += ":";
    for (const auto& o : others) msg += "\n" + std::string(kTab) + invalid(o);
  }
  return make(ErrorKind::ArgumentConflict, msg, usage_block(cmd) + try_help());
}

// Shares its kind with `conflict`, so the kind alone does not tell the two apart.
ParseError used_twice(const CommandView& cmd, const std::string& arg) {
  return make(ErrorKind::ArgumentConflict, "the argument '" + invalid(arg) + "' cannot be used multiple times",
              usage_block(cmd) + try_help());
}

ParseError too_many_values(const CommandView& cmd, const std::string& value, const std::string& arg) {
  return make(ErrorKind::TooManyValues,
              "unexpected value '" + invalid(lossy_utf8(value)) + "' for '" + lit(arg) + "' found; no more were expected",
              usage_block(cmd) + try_help());
}

// Names no word, so the message is the same whichever argument was at fault.
ParseError invalid_utf8(const CommandView& cmd) {
  return make(ErrorKind::InvalidUtf8, "invalid UTF-8 was detected in one or more arguments",
              usage_block(cmd) + try_help());
}

}  // namespace errors

}  // namespace qv::cli::parser
