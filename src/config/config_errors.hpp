#pragma once
// The failed configuration layers around a file that did not parse (`config::ConfigParseError`),
// and their cause links.

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "config/parse_error.hpp"

namespace qv::errors {

// One failed configuration layer.
struct ConfigLoadError {
  struct File {
    config::ConfigParseError parse;
  };
  struct Env {
    std::string err;
    std::vector<std::pair<std::string, std::string>> vars;
  };
  struct CliOverride {
    std::string err;
    std::vector<std::string> overrides;
  };
  struct Validation {
    std::string text;
  };
  std::variant<File, Env, CliOverride, Validation> v;

  std::string message() const;
  // The parse failure it names as its cause, when it is a file.
  const config::ConfigParseError* cause() const;
  DebugValue debug() const;  // config_debug.hpp
};

struct ConfigError {
  struct Message {
    std::string text;
  };
  struct Load {
    ConfigLoadError load;
  };
  struct Parse {
    config::ConfigParseError parse;
  };
  std::variant<Message, Load, Parse> v;

  std::string message() const;
  // The parse failure that follows this link in a chain (Load passes its own cause on).
  const config::ConfigParseError* cause() const;
  void visit_causes(CauseVisitor& v) const {
    if (auto* c = cause()) v.record(*c);
  }
  DebugValue debug() const;  // config_debug.hpp
};

}  // namespace qv::errors
