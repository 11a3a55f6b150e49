#pragma once
// The values a parse stored, by argument id, and the matched subcommand.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::cli::parser {

struct MatchedArg {
  enum class Kind { Flag, Count, Values };
  Kind kind = Kind::Values;
  bool from_command_line = false;
  bool flag = false;
  unsigned count = 0;
  std::vector<std::string> values;  // raw bytes, as typed
};

class ArgMatches {
 public:
  // Typed reads. Absent id: nullopt. An id the command does not declare, or a stored value of
  // another kind, is a broken agreement between definition and access and stops the program.
  std::optional<bool> get_flag(std::string_view id) const;
  std::optional<unsigned> get_count(std::string_view id) const;
  std::optional<std::string> get_one(std::string_view id) const;
  std::optional<std::vector<std::string>> get_many(std::string_view id) const;
  bool contains(std::string_view id) const { return args.find(id) != args.end(); }
  // Whether the argument was given on the command line (not only defaulted).
  bool given(std::string_view id) const;

  // The matched subcommand; an external word is a subcommand whose matches are external.
  bool has_subcommand() const { return sub != nullptr; }
  const std::string& subcommand_name() const { return sub_name; }
  // Takes the subcommand out; afterwards these matches hold none.
  std::optional<std::pair<std::string, ArgMatches>> remove_subcommand();

  std::map<std::string, MatchedArg, std::less<>> args;
  std::vector<std::string> given_order;  // ids in the order they were first given
  bool external = false;                 // these are the matches of an external word
  std::vector<std::string> external_args;
  std::string sub_name;
  std::shared_ptr<ArgMatches> sub;
  bool any_word = false;  // any word was given to this command
  // The ids the parsed command declares, set by the parser; matches built by hand leave it
  // unset and read any id.
  std::optional<std::set<std::string, std::less<>>> declared;
};

[[noreturn]] void definition_mismatch(std::string_view id, std::string_view detail);

}  // namespace qv::cli::parser
