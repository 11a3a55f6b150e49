/*
 * Renders configuration failures as a one-line message for people, a styled report and a
 * diagnostic value for developers. The types nest: a ConfigError may hold a ConfigLoadError, which
 * may hold a ConfigParseError, and each outer type delegates inward, so the wording of a parse
 * failure is built in one place. The cause methods follow the same nesting to reach the parse
 * failure itself.
 */
#include "errors/config_parse_error.hpp"

#include "errors/overloaded.hpp"
#include "errors/render_style.hpp"

namespace qv::errors {

namespace {

std::string_view scope_name(ConfigScope s) {
  switch (s) {
    case ConfigScope::User: return "User";
    case ConfigScope::System: return "System";
    case ConfigScope::Project: return "Project";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}
}  // namespace

std::string ConfigKind::label() const {
  // Tested before scope, because approvals() fills scope with User and would otherwise read "User
  // config".
  if (is_approvals) return "Approvals";
  return std::string(scope_name(scope)) + " config";
}

DebugValue ConfigKind::debug_value() const {
  if (is_approvals) return DebugValue::unit("Approvals");
  return DebugValue::tuple("Config", {DebugValue::unit(std::string(scope_name(scope)))});
}

std::string ConfigParseError::message() const {
  return source.label() + " @ " + style::display_path(path) + " failed to parse";
}

std::string ConfigParseError::styled_headline() const {
  return source.label() + " @ " + style::bold(style::display_path(path)) + " failed to parse";
}

std::string ConfigParseError::error_report() const {
  // full_message joins the reader's whole chain as "outer: inner: root"; message() alone names the
  // file but not what the reader said.
  return style::error_line(styled_headline()) + "\n" + style::gutter(error.full_message());
}

DebugValue ConfigParseError::debug_value() const {
  return DebugValue::record("ConfigParseError", {})
      .field("source", source.debug_value())
      .field("path", debug_of(path))
      .field("error", debug_of(error));
}

std::string ConfigLoadError::message() const {
  // Only a file failure composes its text; the others return theirs as stored. The vars and
  // overrides appear in debug_value alone.
  return std::visit(overloaded{[](const File& f) { return f.parse.message(); },
                               [](const Env& e) { return e.err; },
                               [](const CliOverride& c) { return c.err; },
                               [](const Validation& x) { return x.text; }},
                    v);
}

// The pointer leads into v, so it is valid only while this object lives and v keeps its File.
const ConfigParseError* ConfigLoadError::cause() const {
  if (auto* f = std::get_if<File>(&v)) return &f->parse;
  return nullptr;
}

DebugValue ConfigLoadError::debug_value() const {
  return std::visit(
      overloaded{[](const File& f) { return DebugValue::tuple("File", {f.parse.debug_value()}); },
                 [](const Env& e) {
                   // The vars are a list of unnamed pairs, so A set to 1 reads [("A", "1")].
                   return DebugValue::record("Env", {}).field("err", debug_of(e.err)).field("vars", debug_of(e.vars));
                 },
                 [](const CliOverride& c) {
                   return DebugValue::record("CliOverride", {})
                       .field("err", debug_of(c.err))
                       .field("overrides", debug_of(c.overrides));
                 },
                 [](const Validation& x) { return DebugValue::tuple("Validation", {debug_of(x.text)}); }},
      v);
}

std::string ConfigError::message() const {
  return std::visit(overloaded{[](const Message& m) { return m.text; },
                               [](const Load& l) { return l.load.message(); },
                               [](const Parse& p) { return p.parse.message(); }},
                    v);
}

const ConfigParseError* ConfigError::cause() const {
  // A Load answers here even when its own cause is null, as for an Env or Validation failure.
  if (auto* l = std::get_if<Load>(&v)) return l->load.cause();
  if (auto* p = std::get_if<Parse>(&v)) return &p->parse;
  return nullptr;
}

DebugValue ConfigError::debug_value() const {
  return std::visit(overloaded{[](const Message& m) { return DebugValue::tuple("Message", {debug_of(m.text)}); },
                               [](const Load& l) { return DebugValue::tuple("Load", {l.load.debug_value()}); },
                               [](const Parse& p) { return DebugValue::tuple("Parse", {p.parse.debug_value()}); }},
                    v);
}

}  // namespace qv::errors
