#include "help/help_flags.hpp"

#include <cstdio>
#include <cstdlib>

#include "cli/cli.hpp"
#include "cli/parser/parse.hpp"
#include "markdown/markdown.hpp"
#include "output/stream.hpp"
#include "styling/terminal.hpp"

namespace qv::help {

using cli::parser::ErrorKind;
using cli::parser::ParseError;

std::optional<std::string> help_page_option(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--") break;
    for (const char* option : {"--help-page", "--help-description", "--print-schema"}) {
      std::string_view o(option);
      if (a == o || (a.size() > o.size() && a.compare(0, o.size(), o) == 0 && a[o.size()] == '='))
        return std::string(o);
    }
  }
  return std::nullopt;
}

std::optional<ParseError> help_request(const std::vector<std::string>& args) {
  cli::Command tree = cli::help_command();
  auto parsed = cli::parser::parse(tree, args);
  if (parsed) return std::nullopt;
  const ParseError* e = parsed.error().find<ParseError>();
  if (e == nullptr) return std::nullopt;
  if (e->kind == ErrorKind::DisplayVersion || e->kind == ErrorKind::DisplayHelp) return *e;
  if (e->kind != ErrorKind::DisplayHelpOnMissingArgumentOrSubcommand) return std::nullopt;
  // The config nodes answer a missing subcommand with their help as a command-line error.
  if (e->command_path.empty() || e->command_path.front() == "config") return std::nullopt;
  return *e;
}

std::string render_help_text(const ParseError& request, std::optional<size_t> width) {
  return markdown::render_markdown(request.text, width, false);
}

void handle_help_flags(AliasHelpScope scope, const std::optional<std::string>&, const std::vector<std::string>& args,
                       size_t own_args, const AliasSection& aliases) {
  std::vector<std::string> own(args.begin(), args.begin() + static_cast<std::ptrdiff_t>(std::min(own_args, args.size())));
  if (auto option = help_page_option(own)) {
    std::fprintf(stderr, "qv: %s is not available yet\n", option->c_str());
    std::exit(1);
  }
  std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  auto request = help_request(words);
  if (!request) return;
  if (request->kind == ErrorKind::DisplayVersion)
    output::print(request->text);
  else if (aliases && scope != AliasHelpScope::Other && request->kind == ErrorKind::DisplayHelp)
    output::print(aliases(render_help_text(*request, styling::terminal_width()), scope));
  else
    output::print(render_help_text(*request, styling::terminal_width()));
  std::exit(0);
}

}  // namespace qv::help
