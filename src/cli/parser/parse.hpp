#pragma once
// Matching an argument vector (bytes, without the program name) against a command tree.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/parser/command.hpp"
#include "cli/parser/error.hpp"
#include "cli/parser/matches.hpp"
#include "errors/error.hpp"

namespace qv::cli::parser {

// The matches of the root, or an Error whose payload is a ParseError (help and version
// requests included: they are ParseErrors with exit code 0).
Result<ArgMatches> parse(const Command& root, const std::vector<std::string>& words);

// What a reading of the words that never fails finds, walking the tree as `parse` does:
// subcommand words descend, an option's value is the rest of its word or the next word
// (one not beginning with "-"), and a word the current command takes as external ends the
// reading. After "--" nothing is an option or a subcommand of ours: the words there are only
// counted as values. Unknown options read as flags.
struct WordScan {
  std::vector<std::string> words;  // the words before "--" that are no option or option value, in order
  std::vector<std::string> path;   // the subcommand words matched, from the root down
  std::optional<std::string> external;  // the external word where the reading stopped
  // How many of the words were read as ours: all of them, or those before "--" or up to
  // and including the external word.
  size_t read = 0;
  // The values given to the root's own options (global ones wherever they stood), by id.
  std::vector<std::pair<std::string, std::string>> root_values;
  bool unknown_option = false;  // an option word was read that no command on the path knows

  // Where the reading stands after the last word, which is what completing the next word
  // needs: the option the last word named whose value has not come yet; how many plain
  // words the innermost command got after its own name; the positional argument the next
  // plain word would fill (none when the command takes no more); whether "--" was read.
  const Arg* pending = nullptr;
  size_t plain_words = 0;
  const Arg* next_positional = nullptr;
  bool after_double_dash = false;
};
WordScan scan_words(const Command& root, const std::vector<std::string>& words);

}  // namespace qv::cli::parser
