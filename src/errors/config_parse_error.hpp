#pragma once
// A configuration or approvals file that did not parse, the failed configuration layers
// around it, and the report that shows which file failed and what the reader said.

#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "errors/debug_repr.hpp"
#include "errors/error.hpp"

namespace qv::errors {

enum class ConfigScope { User, System, Project };

// Which file a configuration failure concerns.
struct ConfigKind {
  static ConfigKind config(ConfigScope s) { return ConfigKind{false, s}; }
  static ConfigKind approvals() { return ConfigKind{true, ConfigScope::User}; }
  bool is_approvals = false;
  ConfigScope scope = ConfigScope::User;  // meaningful when not the approvals file

  // "Approvals", "User config", "System config" or "Project config".
  std::string label() const;
  DebugValue debug_value() const;
};

struct ConfigParseError {
  ConfigKind source;
  std::filesystem::path path;
  Error error;  // the reader's own failure

  // "{label} @ {path} failed to parse", path as shown to people.
  std::string message() const;
  // The same with the path in bold.
  std::string styled_headline() const;
  // Red error line of the headline, then the reader's message in the gutter.
  std::string error_report() const;
  DebugValue debug_value() const;
};

// One failed configuration layer.
struct ConfigLoadError {
  struct File {
    ConfigParseError parse;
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
  const ConfigParseError* cause() const;
  DebugValue debug_value() const;
};

struct ConfigError {
  struct Message {
    std::string text;
  };
  struct Load {
    ConfigLoadError load;
  };
  struct Parse {
    ConfigParseError parse;
  };
  std::variant<Message, Load, Parse> v;

  std::string message() const;
  // The parse failure that follows this link in a chain (Load passes its own cause on).
  const ConfigParseError* cause() const;
  DebugValue debug_value() const;
};

}  // namespace qv::errors
