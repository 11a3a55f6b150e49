#pragma once
// The error model of the whole program: an `Error` is a chain of links, outermost first.
// Each layer that can say what it was doing adds a context sentence ("Failed to read …");
// typed links (GitError, CommandError, …) can be found by type anywhere in the chain.

#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qv {

namespace errors {
class DebugValue;  // errors/debug_value.hpp
}

// A type usable as a typed link: it can say what it is in one line.
template <class T>
concept ErrorPayload = requires(const T& t) {
  { t.message() } -> std::convertible_to<std::string>;
};

class Error;
class CauseVisitor;

// A typed link that holds causes of its own (an error it wraps, a record it was built from)
// names them with `visit_causes`, so that a walk of the chain sees them in place.
template <class T>
concept HasCauses = requires(const T& t, CauseVisitor& v) { t.visit_causes(v); };

// A typed link with a diagnostic rendering of its own (every field, for developers) offers
// it as `debug`; the others are rendered by their text.
template <class T>
concept HasDebug = requires(const T& t) {
  { t.debug() } -> std::same_as<errors::DebugValue>;
};

namespace detail {
template <class T>
const void* tag_of() {
  static const char tag = 0;
  return &tag;
}
}  // namespace detail

// A typed record seen without its type: what it is, its text and its causes.
struct RecordRef {
  const void* payload = nullptr;  // null for a link that is only a sentence
  const void* tag = nullptr;
  std::string (*render)(const void*) = nullptr;
  void (*causes)(const void*, CauseVisitor&) = nullptr;
  errors::DebugValue (*debug)(const void*) = nullptr;

  template <ErrorPayload T>
  static RecordRef of(const T& record);
  template <class T>
  const T* as() const {
    return payload && tag == detail::tag_of<T>() ? static_cast<const T*>(payload) : nullptr;
  }
  std::string text() const { return payload ? render(payload) : std::string(); }
};

// Receives the causes a typed link names.
class CauseVisitor {
 public:
  // A whole chain held by the link.
  virtual void error(const Error& cause) = 0;
  // One typed record held by the link.
  template <ErrorPayload T>
  void record(const T& cause) {
    record_ref(RecordRef::of(cause));
  }

 protected:
  ~CauseVisitor() = default;
  virtual void record_ref(const RecordRef& cause) = 0;
};

template <ErrorPayload T>
RecordRef RecordRef::of(const T& record) {
  RecordRef r;
  r.payload = &record;
  r.tag = detail::tag_of<T>();
  r.render = [](const void* p) { return std::string(static_cast<const T*>(p)->message()); };
  if constexpr (HasCauses<T>)
    r.causes = [](const void* p, CauseVisitor& v) { static_cast<const T*>(p)->visit_causes(v); };
  if constexpr (HasDebug<T>) r.debug = [](const void* p) { return static_cast<const T*>(p)->debug(); };
  return r;
}

class Error {
 public:
  // A root cause that is only a sentence.
  static Error msg(std::string text) {
    Error e;
    e.links_.push_back(Link{std::move(text), nullptr, nullptr});
    return e;
  }

  // A root cause carrying a typed payload.
  template <ErrorPayload T>
  static Error of(T payload) {
    Error e;
    e.links_.push_back(make_link(std::move(payload)));
    return e;
  }

  // Adds a context sentence outside the existing chain.
  Error context(std::string sentence) && {
    links_.insert(links_.begin(), Link{std::move(sentence), nullptr, nullptr});
    return std::move(*this);
  }
  // Adds a typed link outside the existing chain.
  template <ErrorPayload T>
  Error context_of(T payload) && {
    links_.insert(links_.begin(), make_link(std::move(payload)));
    return std::move(*this);
  }

  // The first link (outermost first) whose payload is a T, or null.
  template <class T>
  const T* find() const {
    for (const auto& l : links_)
      if (l.tag == tag_of<T>()) return static_cast<const T*>(l.payload.get());
    return nullptr;
  }
  template <class T>
  bool is() const {
    return find<T>() != nullptr;
  }
  // True when the outermost link is a T.
  template <class T>
  const T* outermost() const {
    return links_.front().tag == tag_of<T>() ? static_cast<const T*>(links_.front().payload.get()) : nullptr;
  }

  // The outermost link's text.
  std::string message() const { return links_.front().text(); }
  // Every link's text, outermost first.
  std::vector<std::string> chain() const {
    std::vector<std::string> out;
    out.reserve(links_.size());
    for (const auto& l : links_) out.push_back(l.text());
    return out;
  }
  // The chain joined as "outer: inner: root".
  std::string full_message() const {
    std::string out;
    for (const auto& l : links_) {
      if (!out.empty()) out += ": ";
      out += l.text();
    }
    return out;
  }
  size_t depth() const { return links_.size(); }
  // Link `i` (outermost is 0) when its payload is a T, else null; for walks in chain order.
  template <class T>
  const T* link_as(size_t i) const {
    return i < links_.size() && links_[i].tag == tag_of<T>() ? static_cast<const T*>(links_[i].payload.get())
                                                             : nullptr;
  }
  // The text of link `i` (outermost is 0).
  std::string link_text(size_t i) const { return links_.at(i).text(); }
  // Link `i`'s typed record; its payload is null when the link is only a sentence.
  RecordRef link_record(size_t i) const {
    const Link& l = links_.at(i);
    return l.payload ? RecordRef{l.payload.get(), l.tag, l.render, l.causes, l.debug} : RecordRef{};
  }

 private:
  using Tag = const void*;
  struct Link {
    std::string sentence;                 // context sentence (when payload is null)
    std::shared_ptr<const void> payload;  // typed payload, shared so Error stays copyable
    Tag tag;
    std::string (*render)(const void*) = nullptr;
    void (*causes)(const void*, CauseVisitor&) = nullptr;
    errors::DebugValue (*debug)(const void*) = nullptr;
    std::string text() const { return payload ? render(payload.get()) : sentence; }
  };

  template <class T>
  static Tag tag_of() {
    return detail::tag_of<T>();
  }
  template <class T>
  static Link make_link(T payload) {
    auto owned = std::make_shared<const T>(std::move(payload));
    RecordRef r = RecordRef::of(*owned);
    Link l;
    l.payload = std::move(owned);
    l.tag = r.tag;
    l.render = r.render;
    l.causes = r.causes;
    l.debug = r.debug;
    return l;
  }

  Error() = default;
  std::vector<Link> links_;
};

// The value of a fallible operation: a T or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, T>)
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  Error& error() & { return std::get<1>(v_); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

  Result context(std::string sentence) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(sentence));
  }
  // The sentence is formatted only when the result is an error.
  template <class F>
    requires std::invocable<F>
  Result with_context(F&& make_sentence) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::string(std::forward<F>(make_sentence)()));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::make_unique<Error>(std::move(error))) {}  // NOLINT(implicit)
  Result(const Result& o) : error_(o.error_ ? std::make_unique<Error>(*o.error_) : nullptr) {}
  Result(Result&&) noexcept = default;
  Result& operator=(const Result& o) {
    error_ = o.error_ ? std::make_unique<Error>(*o.error_) : nullptr;
    return *this;
  }
  Result& operator=(Result&&) noexcept = default;

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  Error& error() & { return *error_; }
  const Error& error() const& { return *error_; }
  Error&& error() && { return std::move(*error_); }

  Result context(std::string sentence) && {
    if (ok()) return std::move(*this);
    return std::move(*error_).context(std::move(sentence));
  }
  template <class F>
    requires std::invocable<F>
  Result with_context(F&& make_sentence) && {
    if (ok()) return std::move(*this);
    return std::move(*error_).context(std::string(std::forward<F>(make_sentence)()));
  }

 private:
  std::unique_ptr<Error> error_;
};

inline Result<void> ok() { return {}; }

}  // namespace qv

#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)

// `QV_TRY(auto x, expr);` binds the value of a Result or returns its error.
#define QV_TRY(decl, expr)                                                    \
  auto QV_CONCAT(qv_try_, __LINE__) = (expr);                                 \
  if (!QV_CONCAT(qv_try_, __LINE__)) return std::move(QV_CONCAT(qv_try_, __LINE__)).error(); \
  decl = std::move(*QV_CONCAT(qv_try_, __LINE__))

// `QV_TRY_VOID(expr);` returns the error of a Result<void> (or any Result).
#define QV_TRY_VOID(expr)                                        \
  do {                                                           \
    auto qv_try_void_ = (expr);                                  \
    if (!qv_try_void_) return std::move(qv_try_void_).error();   \
  } while (0)
