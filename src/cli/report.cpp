/*
 * Renders a parse error, prints it to the stream its kind calls for and hands back its exit code.
 * An unrecognized subcommand is first looked up in the command tree, and a match there adds a tip.
 */
#include "cli/report.hpp"


#include "cli/cli.hpp"
#include "cli/parser/style.hpp"
#include "cli/parser/text.hpp"
#include "output/stream.hpp"

namespace qv::cli {

std::optional<std::string> tip_for(const parser::ParseError& e) {
  if (e.kind != parser::ErrorKind::InvalidSubcommand || e.invalid_subcommand.empty()) return std::nullopt;
  const std::string& word = e.invalid_subcommand;
  const Command& root = shared_root_command();
  // `step` is tried before `hook`, so a word known to both gets the step tip.
  if (const Command* step = root.find_subcommand("step"); step && step->find_subcommand(word))
    return "qv step " + word;
  if (const Command* hook = root.find_subcommand("hook"); hook && hook->find_subcommand(word))
    return "qv hook " + word;
  for (const auto& name : hook_type_names())
    if (name == word) return "qv hook " + word;
  return std::nullopt;
}

std::string render_parse_error(const parser::ParseError& e, bool color) {
  auto tip = tip_for(e);
  if (!tip) return e.rendered(color);
  // Built from the error's `text` rather than `rendered`, so colour has to be stripped here when
  // it is off.
  std::string out = e.text + "\n  " + parser::style::paint(parser::style::kTip, "tip:") + "  perhaps " +
                    parser::style::paint(parser::style::kLiteral, *tip) + "?\n";
  return color ? out : parser::strip_ansi(out);
}

int print_parse_error(const parser::ParseError& e) {
  std::string text = render_parse_error(e, true);
  if (e.use_stderr())
    output::eprint(text);
  else
    output::print(text);
  return e.exit_code();
}

}  // namespace qv::cli
