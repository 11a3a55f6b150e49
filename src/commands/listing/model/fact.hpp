#pragma once
// A fact a row learns from one task: not yet known, known to be absent, or a value.

#include <utility>
#include <variant>

namespace qv::commands::listing::model {

template <class T>
class Fact {
 public:
  // Not yet known.
  Fact() = default;
  static Fact unknown() { return Fact(); }
  static Fact absent() {
    Fact f;
    f.state_.template emplace<1>();
    return f;
  }
  static Fact of(T value) {
    Fact f;
    f.state_.template emplace<2>(std::move(value));
    return f;
  }
  // Absent for an empty optional, else the value.
  template <class O>
  static Fact from_optional(O&& opt) {
    return opt ? of(std::move(*opt)) : absent();
  }

  bool known() const { return state_.index() != 0; }
  bool is_absent() const { return state_.index() == 1; }
  bool has_value() const { return state_.index() == 2; }
  // The value, or null while unknown or absent.
  const T* value() const { return std::get_if<2>(&state_); }
  T* value() { return std::get_if<2>(&state_); }

  bool operator==(const Fact&) const = default;

 private:
  struct Unknown {
    bool operator==(const Unknown&) const = default;
  };
  struct Absent {
    bool operator==(const Absent&) const = default;
  };
  std::variant<Unknown, Absent, T> state_;
};

}  // namespace qv::commands::listing::model
