#pragma once
// Reading the forge tools' JSON records with the strict reader: a listed key given twice,
// a missing required key or a wrong type (a `null` where a value is required included)
// makes the whole reply unreadable; where a record allows it, `null` and a missing key
// both mean none.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "json/reader.hpp"

namespace qv::git::remote_ref::wire {

using json::Fields;
using json::Node;
using Keys = std::span<const std::string_view>;

// One record of a reply: an object (never the array form), its listed keys in order.
inline Result<Fields> record(const Node& node, std::string_view name, Keys keys) {
  return json::record_fields(node, name, keys, json::ArrayForm::Refused);
}

inline Result<std::string> required_string(const Fields& f, size_t i, Keys keys) {
  QV_TRY(const Node* n, json::required(f, i, keys));
  return json::read_string(*n);
}

inline Result<uint64_t> required_u64(const Fields& f, size_t i, Keys keys) {
  QV_TRY(const Node* n, json::required(f, i, keys));
  return json::read_u64(*n);
}

// Missing: `fallback`; present, `null` included, it must be a boolean.
inline Result<bool> bool_or(const Fields& f, size_t i, bool fallback) {
  if (!f[i]) return fallback;
  return json::read_bool(*f[i]);
}

// Missing: empty; present, `null` included, it must be a string.
inline Result<std::string> string_or_empty(const Fields& f, size_t i) {
  if (!f[i]) return std::string();
  return json::read_string(*f[i]);
}

// Missing or `null`: none.
inline Result<std::optional<std::string>> nullable_string(const Fields& f, size_t i) {
  const Node* n = json::optional(f, i);
  if (!n) return std::optional<std::string>();
  QV_TRY(std::string s, json::read_string(*n));
  return std::optional<std::string>(std::move(s));
}

// A `{"login": …}` record (users and owners of GitHub and Gitea).
inline Result<std::string> read_login(const Node& node, std::string_view name) {
  static constexpr std::string_view keys[] = {"login"};
  QV_TRY(auto f, record(node, name, keys));
  return required_string(f, 0, keys);
}

// The pull-request reply GitHub and Gitea share; each reads its own head and base.
template <class Ref>
struct PrReply {
  std::string title, user, state;
  bool draft = false;
  Ref head, base;
  std::string html_url;
};

template <class Ref, class ReadRef>
Result<PrReply<Ref>> read_pr_reply(std::string_view text, std::string_view name, std::string_view user_record,
                                   ReadRef&& read_ref) {
  static constexpr std::string_view keys[] = {"title", "user", "state", "draft", "head", "base", "html_url"};
  QV_TRY(Node root, json::parse(text));
  QV_TRY(auto f, record(root, name, keys));
  PrReply<Ref> r;
  QV_TRY(r.title, required_string(f, 0, keys));
  QV_TRY(const Node* user, json::required(f, 1, keys));
  QV_TRY(r.user, read_login(*user, user_record));
  QV_TRY(r.state, required_string(f, 2, keys));
  QV_TRY(r.draft, bool_or(f, 3, false));
  QV_TRY(const Node* head, json::required(f, 4, keys));
  QV_TRY(r.head, read_ref(*head));
  QV_TRY(const Node* base, json::required(f, 5, keys));
  QV_TRY(r.base, read_ref(*base));
  QV_TRY(r.html_url, required_string(f, 6, keys));
  return r;
}

}  // namespace qv::git::remote_ref::wire
