/*
 * Reads the message and the underlying parse failure out of the layered configuration errors by
 * looking at the active variant alternative. ConfigError delegates to ConfigLoadError for its Load
 * case.
 */
#include "config/config_errors.hpp"

#include "errors/overloaded.hpp"

namespace qv::errors {

std::string ConfigLoadError::message() const {
  return std::visit(overloaded{[](const File& f) { return f.parse.message(); },
                               [](const Env& e) { return e.err; },
                               [](const CliOverride& c) { return c.err; },
                               [](const Validation& x) { return x.text; }},
                    v);
}

// The pointer refers into this object, so it is valid only while the error lives and keeps its
// alternative.
const config::ConfigParseError* ConfigLoadError::cause() const {
  if (auto* f = std::get_if<File>(&v)) return &f->parse;
  return nullptr;
}

std::string ConfigError::message() const {
  return std::visit(overloaded{[](const Message& m) { return m.text; },
                               [](const Load& l) { return l.load.message(); },
                               [](const Parse& p) { return p.parse.message(); }},
                    v);
}

const config::ConfigParseError* ConfigError::cause() const {
  // A Load around anything but a File gives null here.
  if (auto* l = std::get_if<Load>(&v)) return l->load.cause();
  if (auto* p = std::get_if<Parse>(&v)) return &p->parse;
  return nullptr;
}

}  // namespace qv::errors
