#pragma once
// One level of a command tree as one table: each subcommand's word, help and node, beside
// the conversion of its matches into the level's record. The tree is built from the table in
// its order and the conversion looks words up in the same table, so the two cannot disagree
// (internal to the command-line layer).

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/convert.hpp"
#include "cli/docs.hpp"
#include "cli/options.hpp"

namespace qv::cli {

template <class Level>
struct Entry {
  std::string word;
  std::string about;
  bool hidden = false;
  std::function<parser::Command()> node;  // the node with its arguments and subcommands
  std::function<Result<Level>(ArgMatches&)> convert;
};

template <class Level>
using Entries = std::vector<Entry<Level>>;

// A leaf whose options fill `Rec`, a variant of `Level`.
template <class Level, class Rec>
Entry<Level> leaf(std::string word, std::string about, Options<Rec> options) {
  return Entry<Level>{word, std::move(about), false,
                      [options, w = word] { return options.command(w); },
                      [options](ArgMatches& m) -> Result<Level> {
                        QV_TRY(auto rec, options.convert(m));
                        return Level{std::move(rec)};
                      }};
}

// A leaf without arguments that yields `value`.
template <class Level>
Entry<Level> plain_leaf(std::string word, std::string about, Level value, bool hidden = false) {
  return Entry<Level>{word, std::move(about), hidden, [w = word] { return parser::Command(w); },
                      [value](ArgMatches&) -> Result<Level> { return value; }};
}

// Appends the entries to `parent` in table order, each with its short help, its hidden mark
// and the page `docs_prefix` + " " + word.
template <class Level>
void add_entries(parser::Command& parent, const Entries<Level>& entries, const std::string& docs_prefix) {
  for (const auto& e : entries) {
    parser::Command c = e.node();
    c.about = e.about;
    c.long_about.clear();
    c.hidden = e.hidden;
    c.docs = documentation(docs_prefix + " " + e.word);
    parent.subcommand(std::move(c));
  }
}

// Takes the subcommand out of `m` and converts it by its entry: the missing-subcommand
// error when there is none, the unrecognised-subcommand error for a word of no entry.
template <class Level>
Result<Level> convert_level(ArgMatches& m, const Entries<Level>& entries) {
  auto sub = m.remove_subcommand();
  if (!sub) return missing_subcommand_error();
  auto& [word, sm] = *sub;
  if (!sm.external)
    for (const auto& e : entries)
      if (e.word == word) return e.convert(sm);
  return unrecognized_subcommand_error(word);
}

// Whether `word` names an entry.
template <class Level>
bool names_entry(const Entries<Level>& entries, std::string_view word) {
  for (const auto& e : entries)
    if (e.word == word) return true;
  return false;
}

}  // namespace qv::cli
