#pragma once
// The diagnostic renderings of the configuration's error values (errors/debug_value.hpp):
// `Config(User)`, `ConfigParseError { source, path, error }`, the failed layers around it.

#include "config/config_errors.hpp"
#include "errors/debug_value.hpp"

namespace qv::config {

// `Approvals` or `Config(User)`.
errors::DebugValue debug_of(ConfigKind kind);
// `ConfigParseError { source: …, path: …, error: … }`, the reader's error as its message.
errors::DebugValue debug_of(const ConfigParseError& error);

}  // namespace qv::config

namespace qv::errors {

// `File(…)`, `Env { err, vars }`, `CliOverride { err, overrides }` or `Validation(…)`.
DebugValue debug_of(const ConfigLoadError& error);
// `Message(…)`, `Load(…)` or `Parse(…)`.
DebugValue debug_of(const ConfigError& error);

}  // namespace qv::errors
