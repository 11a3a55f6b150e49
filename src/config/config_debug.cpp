/*
 * Turns configuration errors into DebugValue trees for diagnostics. The overloads nest as the
 * errors do: a wrapper renders its active alternative and hands the inner error to the next
 * overload, and the debug() members forward to the same functions. A user file that failed to
 * parse inside a ConfigError comes out as Load(File(ConfigParseError { … })), with Config(User) as
 * its source.
 */
#include "config/config_debug.hpp"

#include "errors/overloaded.hpp"

namespace qv::config {

using errors::DebugValue;

DebugValue debug_of(ConfigKind kind) {
  // Without a default label, compilers can warn when a new kind has no case here.
  switch (kind) {
    case ConfigKind::User: return DebugValue::tuple("Config", {DebugValue::unit("User")});
    case ConfigKind::System: return DebugValue::tuple("Config", {DebugValue::unit("System")});
    case ConfigKind::Project: return DebugValue::tuple("Config", {DebugValue::unit("Project")});
    case ConfigKind::Approvals: break;
  }
  return DebugValue::unit("Approvals");
}

DebugValue debug_of(const ConfigParseError& error) {
  // The path needs the errors:: prefix: plain lookup stops at this namespace's overloads, and none
  // of them takes a path. The parser's error goes in as its message text, not as a nested record.
  return DebugValue::record("ConfigParseError")
      .field("source", debug_of(error.source))
      .field("path", errors::debug_of(error.path))
      .field("error", DebugValue::text(error.error.message()));
}

DebugValue ConfigParseError::debug() const { return debug_of(*this); }

}  // namespace qv::config

namespace qv::errors {

DebugValue debug_of(const ConfigLoadError& error) {
  using E = ConfigLoadError;
  // The visitor must accept every alternative, so a new one added to the variant does not compile
  // until it has a rendering here.
  return std::visit(
      overloaded{[](const E::File& f) { return DebugValue::tuple("File", {config::debug_of(f.parse)}); },
                 [](const E::Env& e) {
                   return DebugValue::record("Env").field("err", debug_of(e.err)).field("vars", debug_of(e.vars));
                 },
                 [](const E::CliOverride& c) {
                   return DebugValue::record("CliOverride")
                       .field("err", debug_of(c.err))
                       .field("overrides", debug_of(c.overrides));
                 },
                 [](const E::Validation& x) { return DebugValue::tuple("Validation", {debug_of(x.text)}); }},
      error.v);
}

DebugValue debug_of(const ConfigError& error) {
  using E = ConfigError;
  return std::visit(
      overloaded{[](const E::Message& m) { return DebugValue::tuple("Message", {debug_of(m.text)}); },
                 [](const E::Load& l) { return DebugValue::tuple("Load", {debug_of(l.load)}); },
                 [](const E::Parse& p) { return DebugValue::tuple("Parse", {config::debug_of(p.parse)}); }},
      error.v);
}

DebugValue ConfigLoadError::debug() const { return debug_of(*this); }
DebugValue ConfigError::debug() const { return debug_of(*this); }

}  // namespace qv::errors
