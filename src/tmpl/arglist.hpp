#pragma once
// Internal to the engine: the argument reading of the built-in filters, tests, functions and
// methods, and the wrappers that turn the TemplateError their bodies throw into error values.

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>

#include "tmpl/state.hpp"

namespace qv::tmpl::detail {

// Positional arguments by place or by keyword, with the arity checked.
class ArgList {
 public:
  ArgList(const Args& args, size_t max_positional, std::initializer_list<std::string_view> keywords) : a_(args) {
    if (a_.positional.size() > max_positional) fail(ErrorKind::TooManyArguments);
    for (const auto& [name, value] : a_.kwargs)
      if (std::find(keywords.begin(), keywords.end(), name) == keywords.end())
        fail(ErrorKind::TooManyArguments, "unknown keyword argument " + name);
  }
  const Value& input() const {
    if (a_.positional.empty()) fail(ErrorKind::MissingArgument);
    return a_.positional[0];
  }
  // Positional `i`, else the keyword; null when neither was given.
  const Value* get(size_t i, std::string_view keyword = {}) const {
    if (i < a_.positional.size()) return &a_.positional[i];
    return keyword.empty() ? nullptr : a_.kwarg(keyword);
  }
  // Like `get`, but none and undefined count as not given.
  const Value* given(size_t i, std::string_view keyword = {}) const {
    const Value* v = get(i, keyword);
    return v && !v->is_none() && !v->is_undefined() ? v : nullptr;
  }
  const Value& required(size_t i, std::string_view keyword = {}) const {
    const Value* v = get(i, keyword);
    if (!v) fail(ErrorKind::MissingArgument);
    return *v;
  }
  std::string text(size_t i, std::string_view keyword = {}) const {
    const Value* v = get(i, keyword);
    if (!v) fail(ErrorKind::MissingArgument);
    return text_of(*v);
  }
  bool flag(size_t i, std::string_view keyword, bool fallback) const {
    const Value* v = get(i, keyword);
    return v && !v->is_undefined() && !v->is_none() ? v->truthy() : fallback;
  }
  std::optional<int64_t> integer(size_t i, std::string_view keyword) const {
    const Value* v = get(i, keyword);
    if (!v || v->is_none() || v->is_undefined()) return std::nullopt;
    if (v->is_bool()) return v->as_bool() ? 1 : 0;
    if (!v->is_int()) fail(ErrorKind::InvalidOperation, "expected an integer, got " + std::string(v->kind_name()));
    return v->as_int();
  }
  const Args& args() const { return a_; }

 private:
  const Args& a_;
};

// A callback that turns the TemplateError its body throws into an error value.
template <class R, class F>
std::function<Result<R>(const Args&)> guarded(F body) {
  return [body](const Args& args) -> Result<R> {
    try {
      return body(args);
    } catch (TemplateError& e) {
      return Error::of(std::move(e));
    }
  };
}
template <class F>
Function filter_of(F body) {
  return guarded<Value>(std::move(body));
}
template <class F>
Test test_of(F body) {
  return guarded<bool>(std::move(body));
}

}  // namespace qv::tmpl::detail
