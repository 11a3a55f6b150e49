/*
 * Turns a failed run's error into text on stderr and a process exit code. The chain of linked
 * errors is walked once to choose the layout of the block and again to find the code, so an error
 * whose message was shown earlier prints no block yet still hands over its code. Ending the
 * process comes last, after the block, the removed-directory hint and the finish step. Parse
 * errors take a separate path: the parser's own text goes to stdout or stderr, and the run either
 * ends there or continues with an already-displayed error.
 */
#include "main/error_exit.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "cli/external.hpp"
#include "cli/report.hpp"
#include "app_error/app_error.hpp"
#include "errors/chain.hpp"
#include "shell_exec/command_error.hpp"
#include "shell_exec/command_error_report.hpp"
#include "shell_exec/exit_code.hpp"
#include "app_error/render_style.hpp"
#include "git/error.hpp"
#include "git/recover.hpp"
#include "sync/pool_size.hpp"
#include "git/repository/repository.hpp"
#include "logging/logging.hpp"
#include "main/finish.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"
#include "errors/signal_exit.hpp"

namespace qv::main {
namespace {

namespace style = app_error::style;

// An error whose message the user has seen already, as the error model or the external
// command arm records it.
std::optional<int> already_displayed_code(const Error& error) {
  for (const auto& link : errors::chain_links(error)) {
    if (auto* app = link.as<app_error::AppError>()) {
      if (auto* a = app->as<app_error::AppError::AlreadyDisplayed>()) return a->exit_code;
      // The outermost AppError decides: one of another kind ends the search, even if an
      // already-displayed error lies deeper.
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string normalise_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // Skips the second half of a "\r\n" pair so it counts as one break: "a\r\nb\rc" becomes
      // "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Writes a block to stderr ending in exactly one line feed.
void write_block(std::string block) {
  while (!block.empty() && block.back() == '\n') block.pop_back();
  // Without this, an error that renders to nothing would still put a blank line on stderr.
  if (block.empty()) return;
  output::eprintln(block);
}

}  // namespace

std::string render_error_block(const Error& error) {
  if (already_displayed_code(error)) return {};
  auto links = errors::chain_links(error);
  std::string out;

  // The first link with a report of its own decides.
  std::optional<size_t> known;
  std::string rendered;
  for (size_t i = 0; i < links.size(); ++i) {
    if (auto r = git::error::styled_message(links[i])) {
      known = i;
      rendered = *r;
      break;
    }
  }

  // A failed command wrapped in context: the outermost text becomes the heading and the other
  // links go into the gutter. With "cannot push" around a command that printed "rejected", the
  // heading is "cannot push" and the gutter shows "rejected". A known link at index 0 has no
  // context and uses its own rendering below.
  if (known && *known != 0 && links[*known].as<errors::CommandError>() != nullptr) {
    out += style::error_line(links[0].text()) + "\n";
    std::vector<std::string> details;
    bool first_command = true;
    for (size_t i = 1; i < links.size(); ++i) {
      const auto* command = links[i].as<errors::CommandError>();
      if (command && first_command) {
        first_command = false;
        auto output = errors::join_output(*command);
        // Only the first command is replaced by its output; a silent one, and later commands, fall
        // back to the link's text.
        details.push_back(output.empty() ? links[i].text() : output);
      } else {
        details.push_back(links[i].text());
      }
    }
    if (!details.empty()) out += style::gutter(utils::join(details, "\n")) + "\n";
  } else if (known) {
    // Only the known link's rendering is shown here; the texts of links around it are dropped.
    if (!rendered.empty()) out += rendered + "\n";
  } else {
    std::string message = links.empty() ? std::string() : links[0].text();
    if (message.empty()) return {};
    std::vector<std::string> causes;
    for (size_t i = 1; i < links.size(); ++i) causes.push_back(links[i].text());
    if (causes.empty() && message.find_first_of("\r\n") != std::string::npos) {
      logging::log(logging::Level::Warn, "quorvel::main", "Multiline error without CommandError or context: {}",
                   message);
      out += style::error_line("Command failed") + "\n" + style::gutter(normalise_line_ends(message)) + "\n";
    } else if (causes.empty()) {
      out += style::error_line(message) + "\n";
    } else {
      out += style::error_line(message) + "\n" + style::gutter(utils::join(causes, "\n")) + "\n";
    }
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // Text made only of line feeds counts as no message.
  if (out.empty()) return {};
  return out + "\n";
}

void print_error(const Error& error) { write_block(render_error_block(error)); }

int exit_code_of(const Error& error) {
  // The interruption is asked first, so a run stopped by SIGINT answers 130 (128 + 2) even when
  // its message was already displayed.
  if (auto signal = errors::interrupt_exit_signal(error)) return errors::signal_exit_code(*signal);
  if (auto shown = already_displayed_code(error)) return *shown;
  return errors::exit_code_for(error);
}

void exit_with_error(const Error& error, std::uint8_t verbosity, const std::string& command_line) {
  print_error(error);
  if (output::global::cwd_removed() || git::recover::current_dir_removed()) {
    if (auto hint = git::recover::recover_or_default_branch()) {
      write_block(styling::hint_message(*hint));
    } else {
      write_block(styling::info_message("Current directory was removed"));
    }
  }
  int code = exit_code_of(error);
  // A failed stdout flush only turns success into failure; a code such as 130 stands.
  if (finish(verbosity, command_line, &error) && code == 0) code = 1;
  // Abandoned work may still use statics, so their destructors must not run. The streams were
  // flushed by the finish step, which _Exit would not do.
  if (sync::work_abandoned()) std::_Exit(code);
  std::exit(code);
}

void render_parse_error(const cli::parser::ParseError& error) {
  // The streams remove the styling when colour is off for them.
  std::string text = cli::render_parse_error(error, true);
  if (error.use_stderr()) {
    output::eprint(text);
  } else {
    output::print(text);
  }
}

void exit_with_parse_error(const cli::parser::ParseError& error) {
  render_parse_error(error);
  // The finish step does not run on this path, so a failed write of help text has to be noticed
  // here.
  if (auto failure = flush_stdout_failure()) output::fatal_write_error("stdout", *failure);
  std::exit(error.exit_code());
}

Error print_parse_error(const cli::parser::ParseError& error) {
  render_parse_error(error);
  // The caller can pass this on like other errors: it renders to an empty block and exit_code_of
  // answers the stored code.
  return Error::of(app_error::AppError{app_error::AppError::AlreadyDisplayed{error.exit_code()}});
}

void print_warning() {
  output::eprintln(styling::warning_message(
      fmt::format("--no-verify is deprecated; use {} instead", styling::bold("--no-hooks"))));
}

void warn_deprecated_state_command(const std::string& word) {
  output::eprintln(styling::warning_message(fmt::format("qv config state {} is deprecated; use {} instead", word,
                                                        styling::bold("qv config state cache"))));
}

}  // namespace qv::main
