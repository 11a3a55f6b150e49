/*
 * Typed reads of the stored arguments. The getters go through typed, which sorts out the cases: an
 * undeclared id or a value of another kind ends the program, a declared id with nothing stored
 * gives null, which the getters turn into nullopt, and otherwise the stored value is read.
 * remove_subcommand hands the nested matches on, one level at a time.
 */
#include "cli/parser/matches.hpp"

#include <string>

#include "utils/abort.hpp"

namespace qv::cli::parser {

void definition_mismatch(std::string_view id, std::string_view detail) {
  utils::abort_with("Mismatch between definition and access of `" + std::string(id) + "`. " + std::string(detail));
}

namespace {
const char* kind_name(MatchedArg::Kind k) {
  switch (k) {
    case MatchedArg::Kind::Flag: return "bool";
    case MatchedArg::Kind::Count: return "u8";
    case MatchedArg::Kind::Values: return "String";
  }
  return "?";
}

const MatchedArg* typed(const ArgMatches& m, std::string_view id, MatchedArg::Kind want) {
  if (m.declared && !m.declared->contains(id))
    definition_mismatch(id, "It is not the id of an argument of this command.");
  auto it = m.args.find(id);
  if (it == m.args.end()) return nullptr;
  if (it->second.kind != want)
    definition_mismatch(id, std::string("Could not downcast to ") + kind_name(want) + ", need to downcast to " +
                                kind_name(it->second.kind));
  return &it->second;
}
}  // namespace

std::optional<bool> ArgMatches::get_flag(std::string_view id) const {
  const auto* a = typed(*this, id, MatchedArg::Kind::Flag);
  if (!a) return std::nullopt;
  return a->flag;
}

std::optional<unsigned> ArgMatches::get_count(std::string_view id) const {
  const auto* a = typed(*this, id, MatchedArg::Kind::Count);
  if (!a) return std::nullopt;
  return a->count;
}

std::optional<std::string> ArgMatches::get_one(std::string_view id) const {
  const auto* a = typed(*this, id, MatchedArg::Kind::Values);
  // An argument stored with an empty value list reads as absent here, whereas get_many returns the
  // empty list.
  if (!a || a->values.empty()) return std::nullopt;
  return a->values.front();
}

std::optional<std::vector<std::string>> ArgMatches::get_many(std::string_view id) const {
  const auto* a = typed(*this, id, MatchedArg::Kind::Values);
  if (!a) return std::nullopt;
  return a->values;
}

bool ArgMatches::given(std::string_view id) const {
  // Skips the declared check, so an unknown id reads as not given instead of ending the program.
  auto it = args.find(id);
  return it != args.end() && it->second.from_command_line;
}

std::optional<std::pair<std::string, ArgMatches>> ArgMatches::remove_subcommand() {
  if (!sub) return std::nullopt;
  std::pair<std::string, ArgMatches> out{std::move(sub_name), std::move(*sub)};
  // The nested object has been moved from, so the pointer is dropped to make has_subcommand false.
  sub.reset();
  sub_name.clear();
  return out;
}

}  // namespace qv::cli::parser
