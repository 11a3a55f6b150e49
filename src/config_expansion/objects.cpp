/*
 * Provides the lookups and printed forms of the template objects for forwarded tokens and
 * per-branch variables. The `value` factories wrap each object in a shared pointer to const, and a
 * template then works with it through the overridden `get`, `iterate` and `display`.
 */
#include "config_expansion/objects.hpp"

#include "path/path.hpp"

namespace qv::config_expansion {

std::string quote_shell_word(std::string_view word) { return path::shell_quote_inert(word); }

tmpl::Value ShellArgs::value(std::vector<std::string> tokens) {
  return tmpl::Value::object(std::make_shared<const ShellArgs>(std::move(tokens)));
}

std::optional<tmpl::Value> ShellArgs::get(const tmpl::Value& key) const {
  if (!key.is_int()) return std::nullopt;
  int64_t n = static_cast<int64_t>(tokens_.size()), i = key.as_int();
  // Negative indexes count from the end: with 3 tokens, -1 becomes 2, while -4 becomes -1 and
  // yields no value, as 3 does.
  if (i < 0) i += n;
  if (i < 0 || i >= n) return std::nullopt;
  return tmpl::Value(tokens_[static_cast<size_t>(i)]);
}

std::vector<tmpl::Value> ShellArgs::iterate() const {
  std::vector<tmpl::Value> out;
  out.reserve(tokens_.size());
  for (const auto& t : tokens_) out.emplace_back(t);
  return out;
}

void ShellArgs::display(std::string& out) const {
  for (size_t i = 0; i < tokens_.size(); ++i) {
    if (i) out += ' ';
    out += quote_shell_word(tokens_[i]);
  }
}

tmpl::Value LiteralVars::value(std::string path) {
  return tmpl::Value::object(std::make_shared<const LiteralVars>(std::move(path)));
}

// A lookup extends the dotted path instead of reading anything, so `vars.db.port` prints as "{{
// vars.db.port }}".
std::optional<tmpl::Value> LiteralVars::get(const tmpl::Value& key) const {
  return value(path_ + "." + key.to_string());
}

void LiteralVars::display(std::string& out) const {
  out += "{{ ";
  out += path_;
  out += " }}";
}

tmpl::Value AnyKeyVars::value() { return tmpl::Value::object(std::make_shared<const AnyKeyVars>()); }

std::optional<tmpl::Value> AnyKeyVars::get(const tmpl::Value&) const { return tmpl::Value("1"); }

}  // namespace qv::config_expansion
