/*
 * Builds the documentation page of one command from its prose and from the help screen that the
 * parser gives for it. The prose is split at the first subdoc marker: the part before it opens the
 * page, and the rest has its markers expanded into sections after the main command reference.
 * expand_subdocs and subdoc_section call each other, so subcommands may nest. One flag passes by
 * reference through the whole page in output order, so that the global options are printed only
 * the first time they appear.
 */
#include "help/page.hpp"

#include "cli/cli.hpp"
#include "cli/parser/parse.hpp"
#include "help/markup.hpp"
#include "output/stream.hpp"
#include "styling/ansi.hpp"
#include "styling/color.hpp"
#include "styling/format.hpp"
#include "styling/hyperlink.hpp"
#include "styling/line.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

namespace qv::help {
namespace {

constexpr std::string_view kSubdocOpen = "<!-- subdoc: ";
constexpr std::string_view kPageCommentClose = " -->";
constexpr std::string_view kExperimentalPrefix = "[experimental] ";

// The output form chosen for the page. Both opening fences are closed by a bare "```", which the
// callers write themselves.
struct Form {
  bool plain;
  std::string_view opening_fence() const { return plain ? "```" : "```text qv-command-reference"; }
  std::string_view badge() const { return plain ? "[experimental]" : "<span class=\"badge-experimental\"></span>"; }
};

std::string trimmed(std::string_view text) { return std::string(utils::trim_unicode(text)); }

// The lines of a text: each without its line feed and the carriage return before it, with
// the offset where it starts.
struct Line {
  size_t start;
  std::string_view text;
};
// The views point into the given text, which must outlive them. A final line feed adds no empty
// line: "a\n\nb" gives the offsets 0, 2 and 3.
std::vector<Line> lines_of(std::string_view text) {
  std::vector<Line> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    size_t stop = end == std::string_view::npos ? text.size() : end;
    std::string_view line = text.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back({start, line});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// The parser's help ends with the documentation prose after the options: keep what comes
// before the first unindented line that follows an empty line inside the global options.
std::string cut_after_global_options(std::string text) {
  bool in_globals = false, blank_seen = false;
  std::optional<size_t> last_blank;
  for (const auto& line : lines_of(text)) {
    // Styling codes are removed for the tests only; the offsets still refer to the unstripped
    // text.
    std::string plain = styling::ansi::strip(line.text);
    if (!in_globals) {
      in_globals = plain.rfind("Global Options:", 0) == 0;
      continue;
    }
    if (plain.empty()) {
      last_blank = line.start;
      blank_seen = true;
    } else if (plain.front() == ' ') {
      // An indented row after an empty line still belongs to the options, so that empty line is no
      // place to cut.
      blank_seen = false;
    } else if (blank_seen) {
      // Shortening the text is fine here although the loop's views point into it, since the
      // function returns at once. In "Global Options:\n  -h\n\nProse" the empty line starts at
      // offset 21, and what is left ends with "-h".
      text.resize(*last_blank);
      return std::string(utils::trim_unicode_end(text));
    }
  }
  return text;
}

// Where a row's continuation rows start: under the text after its first gap of two or more
// spaces (an option's description), else at its indentation. `bytes` is the part of the row
// before that text, `column` its width.
struct Hanging {
  size_t bytes, column;
};
// For "  -f, --force    Skip checks" the gap starts at 13 and the text at 17, so continuation rows
// start in column 17. The bytes and the column differ when the part before the text holds
// characters without width. If fewer than ten columns would remain for the text, the row's own
// indentation is used instead.
Hanging hanging_of(std::string_view row, size_t width) {
  size_t indent = row.find_first_not_of(' ');
  if (indent == std::string_view::npos) return {0, 0};
  size_t gap = row.find("  ", indent);
  size_t text = gap == std::string_view::npos ? gap : row.find_first_not_of(' ', gap);
  if (text != std::string_view::npos) {
    size_t column = styling::line::visible_width(row.substr(0, text));
    if (column + 10 <= width) return {text, column};
  }
  return {indent, indent};
}

std::string wrap_row(std::string_view row, size_t width) {
  Hanging at = hanging_of(row, width);
  if (at.column + 10 > width) return std::string(row);  // no room to wrap beside the indentation
  // The part before the text is swapped for as many spaces as it is wide, so that wrapping counts
  // its width and sees the hanging indentation. Afterwards the spaces on the first row are
  // exchanged for the original part.
  auto rows = styling::format::wrap_text(std::string(at.column, ' ') + std::string(row.substr(at.bytes)), width);
  rows.front().replace(0, at.column, row.substr(0, at.bytes));
  return utils::join(rows, "\n");
}

// One more "#" before every heading outside code fences.
std::string demote_headings(std::string_view text) {
  std::string out;
  bool in_fence = false;
  auto lines = utils::split(text, '\n');
  bool final_newline = !text.empty() && text.back() == '\n';
  if (final_newline) lines.pop_back();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i) out += '\n';
    if (is_code_fence(line)) in_fence = !in_fence;
    else if (!in_fence && !line.empty() && line.front() == '#') out += '#';
    out += line;
  }
  if (final_newline) out += '\n';
  return out;
}

// The second half keeps its opening marker, because expand_subdocs looks for it.
std::pair<std::string, std::optional<std::string>> split_at_subdocs(const std::string& document) {
  size_t at = document.find(kSubdocOpen);
  if (at == std::string::npos) return {document, std::nullopt};
  return {document.substr(0, at), document.substr(at)};
}

// Writes one subcommand's section, with its own reference before any nested sections. The prose
// headings go one level down to sit below the section's heading: "## Examples" becomes "###
// Examples".
std::string subdoc_section(const cli::parser::Command& sub, const std::string& path, Form form, bool& shown) {
  std::string document = command_document(sub);
  // The tag opens the document when the short description starts with it, as that description
  // comes first in command_document. It is taken off here and shown as a badge under the heading.
  bool experimental = document.rfind(kExperimentalPrefix, 0) == 0;
  if (experimental) document.erase(0, kExperimentalPrefix.size());
  auto [own, nested] = split_at_subdocs(document);
  std::string body = render_demo_figures(form.plain, demote_headings(own));

  std::vector<std::string> words;
  std::string_view rest = path;
  // command_reference takes the words without the program name: "qv config state" becomes "config"
  // and "state".
  if (rest.rfind("qv ", 0) == 0) rest.remove_prefix(3);
  for (auto piece : utils::split(rest, ' '))
    if (!piece.empty()) words.emplace_back(piece);
  std::string reference = drop_repeated_global_options(command_reference(words), shown);

  std::string out = "## " + path + "\n\n";
  if (experimental) out += std::string(form.badge()) + "\n\n";
  if (!trimmed(body).empty()) out += trimmed(body) + "\n\n";
  out += "### Command reference\n\n" + std::string(form.opening_fence()) + "\n" + trimmed(reference) + "\n```\n";
  if (nested) {
    std::string part = form.plain ? *nested : convert_for_web(*nested);
    // The subcommand is now the parent, so nested names are looked up among its own children and
    // its path is the start of theirs.
    out += "\n" + trimmed(expand_subdocs(part, sub, path, form.plain, shown)) + "\n";
  }
  return out;
}

}  // namespace

// The rest is filled only when the long description begins with the short one, so the shared
// opening is not repeated. "List trees" with "List trees\n\nShows all." leaves "Shows all." as the
// rest; a long description that starts differently is left out.
CommandSummary command_summary(const cli::parser::Command& command) {
  CommandSummary out;
  if (command.about.empty()) return out;
  out.about = styling::ansi::strip(command.about);
  std::string long_about = styling::ansi::strip(command.long_about);
  if (!command.long_about.empty() && long_about.rfind(*out.about, 0) == 0) {
    std::string_view rest = std::string_view(long_about).substr(out.about->size());
    // When only white space follows, the search returns npos, and the minimum turns that into an
    // empty rest instead of an out-of-range offset.
    rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t\r\n\v\f")));
    if (!rest.empty()) out.rest = std::string(rest);
  }
  return out;
}

std::optional<std::string> summary_paragraph(const CommandSummary& summary) {
  if (!summary.about) return std::nullopt;
  return summary.rest ? *summary.about + ". " + *summary.rest : *summary.about + ".";
}

std::string command_document(const cli::parser::Command& command) {
  std::string after = styling::ansi::strip(command.docs);
  auto paragraph = summary_paragraph(command_summary(command));
  return paragraph ? *paragraph + "\n\n" + after : after;
}

// The parser reports a help display as an error, so a successful parse or any other error means
// that there is no reference, and the result is empty.
std::string command_reference(const std::vector<std::string>& words) {
  std::vector<std::string> args = words;
  args.emplace_back("--help");
  cli::parser::Command tree = cli::help_command();
  auto parsed = cli::parser::parse(tree, args);
  if (parsed) return {};
  const auto* request = parsed.error().find<cli::parser::ParseError>();
  if (request == nullptr || !request->is_help_request()) return {};
  std::string text = normalize_code_fences(request->text);
  // The trailing prose is cut here because the page already prints the documentation separately.
  // Wrapping comes last, on the rows that remain.
  text = styling::hyperlink::strip_hyperlinks(cut_after_global_options(std::move(text)));
  return wrap_reference(text, kReferenceWidth);
}

std::string wrap_reference(std::string_view text, size_t width) {
  std::string out;
  bool in_fence = false;
  auto rows = utils::split(text, '\n');
  for (size_t i = 0; i < rows.size(); ++i) {
    std::string_view row = rows[i];
    if (i) out += '\n';
    if (is_code_fence(row)) in_fence = !in_fence;
    // Rows inside a code block keep their length, since a break would change the example.
    out += in_fence || styling::line::visible_width(row) <= width ? std::string(row) : wrap_row(row, width);
  }
  return out;
}

// The flag is read and set: the first text with the section keeps it, and later ones lose
// everything from that heading on. That is only right for a text that ends with its global
// options, as command_reference cuts it. A text without the heading leaves the flag as it was.
std::string drop_repeated_global_options(std::string_view text, bool& shown) {
  for (const auto& line : lines_of(text)) {
    if (utils::trim_unicode_end(styling::ansi::strip(line.text)) != "Global Options:") continue;
    if (shown) return std::string(utils::trim_unicode_end(text.substr(0, line.start)));
    shown = true;
    break;
  }
  return std::string(text);
}

std::string expand_subdocs(std::string_view input, const cli::parser::Command& parent, const std::string& parent_path,
                           bool plain, bool& global_options_shown) {
  std::string text(input);
  while (true) {
    size_t open = text.find(kSubdocOpen);
    if (open == std::string::npos) return text;
    size_t close = text.find(kPageCommentClose, open + kSubdocOpen.size());
    if (close == std::string::npos) return text;
    std::string name = trimmed(text.substr(open + kSubdocOpen.size(), close - open - kSubdocOpen.size()));
    const cli::parser::Command* sub = parent.find_subcommand(name);
    // An unknown name leaves an error comment in the page. Its opening differs from the marker's,
    // so the next pass does not find it again.
    std::string replacement = sub ? subdoc_section(*sub, parent_path + " " + name, Form{plain}, global_options_shown)
                                  : "<!-- subdoc error: subcommand '" + name + "' not found -->";
    text.replace(open, close + kPageCommentClose.size() - open, replacement);
  }
}

void write_help_page(const std::optional<std::string>& word, bool plain) {
  // Colours go off before any help is rendered, so the page carries no styling codes.
  styling::set_color_override(false);
  cli::parser::Command tree = cli::help_command();
  if (!word) {
    output::eprint("Usage: qv <command> --help-page\nCommands with pages: merge, switch, remove, list\n");
    return;
  }
  const cli::parser::Command* command = tree.find_subcommand(*word);
  if (command == nullptr) {
    output::eprint("Unknown command: " + *word + "\n");
    return;
  }
  Form form{plain};
  std::string title = "qv " + *word;
  auto [main_part, subdocs] = split_at_subdocs(command_document(*command));
  std::string main_text = render_demo_figures(plain, main_part);
  bool shown = false;
  // The main command's reference is made before the subcommands are expanded, so it is the one
  // that keeps the global options.
  std::string reference = drop_repeated_global_options(command_reference({*word}), shown);

  std::string page = plain ? "# " + title + "\n"
                           : "<!-- ⚠️ AUTO-GENERATED from `" + title + " --help-page` — edit src/cli/mod to update -->\n";
  page += "\n" + trimmed(main_text) + "\n\n## Command reference\n\n";
  page += std::string(form.opening_fence()) + "\n" + trimmed(reference) + "\n```\n";
  if (subdocs) {
    // The conversion runs before the expansion: the inserted sections have already been converted
    // where needed, and an "[experimental]" inside their reference blocks must stay plain text.
    std::string part = plain ? *subdocs : convert_for_web(*subdocs);
    page += "\n# Subcommands\n\n" + trimmed(expand_subdocs(part, *command, title, plain, shown)) + "\n";
  }
  if (!plain) page += "\n<!-- END AUTO-GENERATED -->\n";
  output::print(page);
}

}  // namespace qv::help
