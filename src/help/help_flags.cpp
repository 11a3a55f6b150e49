#include "help/help_flags.hpp"

#include <algorithm>
#include <cstdlib>

#include "cli/cli.hpp"
#include "cli/parser/parse.hpp"
#include "help/markup.hpp"
#include "help/page.hpp"
#include "help/pager.hpp"
#include "help/print_schema.hpp"
#include "markdown/markdown.hpp"
#include "output/stream.hpp"
#include "styling/color.hpp"
#include "styling/terminal.hpp"

namespace qv::help {

using cli::parser::ErrorKind;
using cli::parser::ParseError;

namespace {

bool has(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// The tree a help request is read against. The hook-type subcommands exist only in the help
// tree, and only a command line naming `hook` can reach them: any other reads the same in
// the tree the full parse uses, which is then the only tree the run builds.
const cli::Command& help_tree(const std::vector<std::string>& words) {
  return has(words, "hook") ? cli::shared_help_command() : cli::dispatch_root_command(words);
}

// `--help-md`: the long help of the command line as plain markdown, when it is a help request.
void answer_markdown_help(const std::vector<std::string>& words) {
  std::vector<std::string> replaced = words;
  for (auto& w : replaced)
    if (w == "--help-md") w = "--help";
  auto parsed = cli::parser::parse(help_tree(replaced), replaced);
  if (parsed) return;
  const ParseError* e = parsed.error().find<ParseError>();
  if (e == nullptr || !e->is_help_request()) return;
  styling::set_color_override(false);
  output::print(normalize_code_fences(e->text));
  std::exit(0);
}

}  // namespace

std::vector<std::string> own_arguments(const std::vector<std::string>& args) {
  std::vector<std::string> own;
  for (size_t i = 1; i < args.size() && args[i] != "--"; ++i) own.push_back(args[i]);
  return own;
}

std::optional<std::string> help_page_option(const std::vector<std::string>& args) {
  auto own = own_arguments(args);
  for (const char* option : {"--help-page", "--print-schema", "--help-description", "--help-md"})
    if (has(own, option)) return std::string(option);
  return std::nullopt;
}

std::optional<ParseError> help_request(const std::vector<std::string>& args) {
  auto parsed = cli::parser::parse(help_tree(args), args);
  if (parsed) return std::nullopt;
  const ParseError* e = parsed.error().find<ParseError>();
  if (e == nullptr) return std::nullopt;
  if (e->kind == ErrorKind::DisplayVersion || e->kind == ErrorKind::DisplayHelp) return *e;
  if (e->kind != ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand) return std::nullopt;
  // The config nodes answer a missing subcommand with their help as a command-line error.
  if (!e->command_path.empty() && e->command_path.front() == "config") return std::nullopt;
  return *e;
}

std::string render_help_text(const ParseError& request, std::optional<size_t> width) {
  return markdown::render_markdown(request.text, width, false);
}

void print_help_description(const std::optional<std::string>& command) {
  if (!command) {
    output::eprint("Usage: qv <command> --help-description\n");
    return;
  }
  const cli::parser::Command* found = help_tree({*command}).find_subcommand(*command);
  if (found == nullptr) {
    output::eprint("Unknown command: " + *command + "\n");
    return;
  }
  if (auto paragraph = summary_paragraph(command_summary(*found))) output::print(*paragraph);
}

Result<void> handle_help_flags(AliasHelpScope scope, const std::optional<std::string>& subcommand,
                               const std::vector<std::string>& args, const AliasSection& aliases) {
  auto own = own_arguments(args);
  if (auto option = help_page_option(args)) {
    if (*option == "--help-page") write_help_page(subcommand, has(own, "--plain"));
    else if (*option == "--print-schema") print_schema(subcommand);
    else if (*option == "--help-description") print_help_description(subcommand);
    if (*option != "--help-md") std::exit(0);
  }
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  if (has(own, "--help-md")) answer_markdown_help(words);

  auto request = help_request(words);
  if (!request) return ok();
  if (request->kind == ErrorKind::DisplayVersion) {
    output::print(request->text);
    std::exit(0);
  }
  std::string text = render_help_text(*request, styling::terminal_width());
  if (aliases && scope != AliasHelpScope::Other) text = aliases(text, scope);
  QV_TRY_VOID(help::pager::show_in_pager(text, has(own, "--help")));
  std::exit(0);
}

}  // namespace qv::help
