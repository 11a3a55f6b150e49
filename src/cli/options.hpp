#pragma once
// The options of a record, each declared once: the parser argument (its id included) bound to
// the record field its value lands in. A command's arguments and the conversion of its matches
// both come from that one declaration, so no id is written twice (internal to the command-line
// layer).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "cli/convert.hpp"
#include "cli/parser/command.hpp"

namespace qv::cli {

template <class Rec>
class Options {
 public:
  // `group`: the argument group the record forms on its command; none when empty.
  explicit Options(std::string group = {}) : group_(std::move(group)) {}

  // An argument whose value lands in `field`; the field's type decides the read, and an
  // argument whose action cannot fill that type stops the program when the tree is built.
  template <class T>
  Options&& add(T Rec::*field, parser::Arg arg) && {
    check_action<T>(arg);
    ids_.push_back(arg.id);
    rows_.push_back(Row{[arg](Command& c) { c.arg(arg); },
                        [field, id = arg.id](Reader& r, Rec& out) { out.*field = r.field<T>(id); }});
    return std::move(*this);
  }

  // The options of a record kept in `field` (the hook flags), in place.
  template <class Sub>
  Options&& nest(Sub Rec::*field, Options<Sub> sub) && {
    ids_.insert(ids_.end(), sub.ids().begin(), sub.ids().end());
    rows_.push_back(
        Row{[sub](Command& c) { sub.add_to(c); }, [field, sub](Reader& r, Rec& out) { sub.read_into(r, out.*field); }});
    return std::move(*this);
  }

  // The about texts a shared record sets on the command it is added to; a command that sets
  // its own afterwards replaces them.
  Options&& describe(std::string about, std::string long_about = {}) && {
    about_ = std::move(about);
    long_about_ = std::move(long_about);
    return std::move(*this);
  }

  // Adds the arguments in declaration order, then the group and the about texts.
  void add_to(Command& cmd) const {
    for (const auto& row : rows_) row.add(cmd);
    if (!group_.empty()) cmd.group(group_, ids_);
    if (!about_.empty()) cmd.about = about_;
    if (!long_about_.empty()) cmd.long_about = long_about_;
  }

  // A command of that name with these options.
  Command command(std::string name) const {
    Command c(std::move(name));
    add_to(c);
    return c;
  }

  // Reads the fields in declaration order; after the first failing read the rest are skipped.
  void read_into(Reader& r, Rec& out) const {
    for (const auto& row : rows_) row.read(r, out);
  }
  Rec read(Reader& r) const {
    Rec out;
    read_into(r, out);
    return out;
  }
  // The record of `m`, or the first failing read's error.
  Result<Rec> convert(const ArgMatches& m) const {
    Reader r(m);
    Rec out = read(r);
    if (r.failed()) return r.error();
    return out;
  }

  const std::vector<std::string>& ids() const { return ids_; }

 private:
  struct Row {
    std::function<void(Command&)> add;
    std::function<void(Reader&, Rec&)> read;
  };

  template <class T>
  static void check_action(const parser::Arg& a) {
    using parser::ArgAction;
    bool fits;
    if constexpr (std::is_same_v<T, bool>)
      fits = a.action == ArgAction::SetTrue || a.action == ArgAction::SetFalse;
    else if constexpr (std::is_same_v<T, uint8_t>)
      fits = a.action == ArgAction::Count;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>)
      fits = a.action == ArgAction::Append;
    else
      fits = a.action == ArgAction::Set;
    if (!fits) parser::definition_mismatch(a.id, "The record field cannot hold what the argument's action stores.");
    check_values<T>(a);
  }

  // A value list field and an argument with a value list offer the same words; a key-value
  // pair reads an argument of the KEY=VALUE rule.
  template <class T>
  static void check_values(const parser::Arg& a) {
    if constexpr (is_optional<T>::value) {
      check_values<typename T::value_type>(a);
    } else if constexpr (std::is_enum_v<T>) {
      if (a.rule != parser::ValueRule::Choice) return;
      const auto& values = value_list<T>();
      bool same = a.possible_values.size() == values.size();
      for (size_t i = 0; same && i < values.size(); ++i) same = a.possible_values[i].name == values[i].word;
      if (!same) parser::definition_mismatch(a.id, "The argument's values are not those of the record field's type.");
    } else if constexpr (std::is_same_v<T, std::pair<std::string, std::string>>) {
      if (a.rule != parser::ValueRule::KeyValue)
        parser::definition_mismatch(a.id, "A key-value field needs an argument with the KEY=VALUE rule.");
    }
  }

  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  std::string group_, about_, long_about_;
  std::vector<std::string> ids_;
  std::vector<Row> rows_;
};

}  // namespace qv::cli
