#pragma once
// The word-level completion engine: from a command tree, the words of a command line and the
// position of the word under the cursor, the candidates for that word: subcommands, options,
// the fixed values of an argument, the values of its completer, directories.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/parser/command.hpp"
#include "completion/candidates.hpp"

namespace qv::completion {

// `words[0]` is the command's own name; `cursor` may lie past the last word (an empty word).
// The words before the cursor are read by `cli::parser::scan_words`, as the parser reads them.
// Subcommands, options and fixed values are narrowed to the typed part; the completers'
// candidates are not (the shell narrows them). Directories are read below `directory`.
std::vector<Candidate> complete(const cli::parser::Command& root, const std::vector<std::string>& words, size_t cursor,
                                const std::optional<std::filesystem::path>& directory);

// The candidates of one completion source for the typed part of a value.
std::vector<Candidate> complete_hint(cli::parser::CompletionHint hint, std::string_view word,
                                     const std::optional<std::filesystem::path>& directory);

}  // namespace qv::completion
