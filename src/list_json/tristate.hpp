#pragma once
// A member of a written record that can be left out, written as null, or written with a
// value: "nothing to report", "asked for but not known" and the fact itself.

#include <optional>
#include <utility>

namespace qv::list_json {

template <class T>
class Tri {
 public:
  // Left out.
  Tri() = default;
  static Tri absent() { return Tri(); }
  static Tri null() {
    Tri t;
    t.v_.emplace();
    return t;
  }
  static Tri of(T value) {
    Tri t;
    t.v_.emplace(std::move(value));
    return t;
  }

  bool is_absent() const { return !v_.has_value(); }
  bool is_null() const { return v_.has_value() && !v_->has_value(); }
  bool has_value() const { return v_.has_value() && v_->has_value(); }
  // The value, or null when left out or null.
  const T* value() const { return has_value() ? &**v_ : nullptr; }

  bool operator==(const Tri&) const = default;

 private:
  std::optional<std::optional<T>> v_;
};

}  // namespace qv::list_json
