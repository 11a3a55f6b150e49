#include "config/config_errors.hpp"

#include "errors/overloaded.hpp"

namespace qv::config {

using errors::DebugValue;

DebugValue debug_of(ConfigKind kind) {
  switch (kind) {
    case ConfigKind::User: return DebugValue::tuple("Config", {DebugValue::unit("User")});
    case ConfigKind::System: return DebugValue::tuple("Config", {DebugValue::unit("System")});
    case ConfigKind::Project: return DebugValue::tuple("Config", {DebugValue::unit("Project")});
    case ConfigKind::Approvals: return DebugValue::unit("Approvals");
  }
  return DebugValue::unit("Approvals");
}

DebugValue debug_of(const ConfigParseError& e) {
  return DebugValue::record("ConfigParseError", {})
      .field("source", debug_of(e.source))
      .field("path", errors::debug_of(e.path))
      .field("error", DebugValue::text(e.error.message()));
}

}  // namespace qv::config

namespace qv::errors {

std::string ConfigLoadError::message() const {
  return std::visit(overloaded{[](const File& f) { return f.parse.message(); },
                               [](const Env& e) { return e.err; },
                               [](const CliOverride& c) { return c.err; },
                               [](const Validation& x) { return x.text; }},
                    v);
}

const config::ConfigParseError* ConfigLoadError::cause() const {
  if (auto* f = std::get_if<File>(&v)) return &f->parse;
  return nullptr;
}

DebugValue ConfigLoadError::debug_value() const {
  return std::visit(
      overloaded{[](const File& f) { return DebugValue::tuple("File", {debug_of(f.parse)}); },
                 [](const Env& e) {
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

const config::ConfigParseError* ConfigError::cause() const {
  if (auto* l = std::get_if<Load>(&v)) return l->load.cause();
  if (auto* p = std::get_if<Parse>(&v)) return &p->parse;
  return nullptr;
}

DebugValue ConfigError::debug_value() const {
  return std::visit(overloaded{[](const Message& m) { return DebugValue::tuple("Message", {debug_of(m.text)}); },
                               [](const Load& l) { return DebugValue::tuple("Load", {l.load.debug_value()}); },
                               [](const Parse& p) { return DebugValue::tuple("Parse", {debug_of(p.parse)}); }},
                    v);
}

}  // namespace qv::errors
