#pragma once
// `qv <command> --help-page`: a command's documentation page for the documentation site,
// built from the command tree's texts (web form with the site's fragments, or plain
// markdown), with its command reference and one section per documented subcommand.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/parser/command.hpp"

namespace qv::help {

// The short description (plain) and, when the long description repeats it at its start,
// the rest of the long description.
struct CommandSummary {
  std::optional<std::string> about, rest;
};
CommandSummary command_summary(const cli::parser::Command& command);

// The summary as one paragraph ("about.", or "about. rest"), or nothing without an about.
std::optional<std::string> summary_paragraph(const CommandSummary& summary);

// The command's page prose: the summary paragraph, an empty line and its documentation.
std::string command_document(const cli::parser::Command& command);

// The width of a page's command references, whatever the terminal.
inline constexpr size_t kReferenceWidth = 100;

// The `--help` text of the command the words reach ("step", "commit"), fences normalised,
// cut after the global options (the documentation prose that follows goes), links plain,
// wrapped at kReferenceWidth.
std::string command_reference(const std::vector<std::string>& words);

// Rows wider than `width` wrapped at spaces (rows inside code fences stay whole); the
// continuation rows of an option line up under its description.
std::string wrap_reference(std::string_view text, size_t width);

// The text without its "Global Options:" block once a reference of the page has shown it;
// the first one to show it sets `shown`.
std::string drop_repeated_global_options(std::string_view text, bool& shown);

// Replaces each "<!-- subdoc: NAME -->" marker by the section of the parent's subcommand
// NAME (its prose with headings demoted, its reference, its own sub-documents), or by an
// error comment when there is no such subcommand.
std::string expand_subdocs(std::string_view text, const cli::parser::Command& parent, const std::string& parent_path,
                           bool plain, bool& global_options_shown);

// Writes the page of the command `word` to stdout (or its usage or error line to stderr),
// with colour turned off for the rest of the process.
void write_help_page(const std::optional<std::string>& word, bool plain);

}  // namespace qv::help
