#pragma once
// The objects the program puts into a template's context where a text does not suffice.
// Each is immutable and may be shared between threads.

#include <memory>
#include <string>
#include <vector>

#include "tmpl/value.hpp"

namespace qv::config_expansion {

// A word quoted for a shell command that a template renders: bare when it is only letters,
// digits and "+,-./=_", else single-quoted in the form that stays inert inside double quotes.
std::string quote_shell_word(std::string_view word);

// Tokens forwarded from the command line. A sequence: an integer index gives that token as
// plain text; printed, every token is quoted for the shell and joined by single spaces (the
// printed form is final, so shell mode does not quote it again).
class ShellArgs final : public tmpl::Object {
 public:
  explicit ShellArgs(std::vector<std::string> tokens) : tokens_(std::move(tokens)) {}
  static tmpl::Value value(std::vector<std::string> tokens);
  const std::vector<std::string>& tokens() const { return tokens_; }

  Shape shape() const override { return Shape::Sequence; }
  std::string_view type_name() const override { return "ShellArgs"; }
  std::optional<tmpl::Value> get(const tmpl::Value& key) const override;
  std::vector<tmpl::Value> iterate() const override;
  size_t length() const override { return tokens_.size(); }
  void display(std::string& out) const override;
  bool preformatted() const override { return true; }

 private:
  std::vector<std::string> tokens_;
};

// Per-branch variables left unexpanded (previews): any key gives a LiteralVars one level
// deeper; printed as "{{ vars.key }}". Behaves as an empty map otherwise.
class LiteralVars final : public tmpl::Object {
 public:
  explicit LiteralVars(std::string path) : path_(std::move(path)) {}
  static tmpl::Value value(std::string path = "vars");
  const std::string& path() const { return path_; }

  Shape shape() const override { return Shape::Map; }
  std::string_view type_name() const override { return "LiteralVars"; }
  std::optional<tmpl::Value> get(const tmpl::Value& key) const override;
  std::vector<tmpl::Value> iterate() const override { return {}; }
  void display(std::string& out) const override;
  bool preformatted() const override { return true; }

 private:
  std::string path_;
};

// Per-branch variables while a template is only checked: any key is the text "1", so that
// filters such as `int` or `lines` can run. Behaves as an empty map otherwise.
class AnyKeyVars final : public tmpl::Object {
 public:
  static tmpl::Value value();
  Shape shape() const override { return Shape::Map; }
  std::string_view type_name() const override { return "AnyKeyVars"; }
  std::optional<tmpl::Value> get(const tmpl::Value& key) const override;
  std::vector<tmpl::Value> iterate() const override { return {}; }
};

}  // namespace qv::config_expansion
