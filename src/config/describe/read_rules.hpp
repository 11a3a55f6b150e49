#pragma once
// The value rules the record walk (read.cpp) and the command-body reader (read_command.cpp)
// share. Internal to the readers.

#include <optional>
#include <string>

#include "config/describe/read.hpp"

namespace qv::config::describe::rules {

using Failure = std::optional<ConfigReadError>;

// An error raised at a value: located there on the text path.
ConfigReadError fail(std::string message, const toml::Value& at, const ReadPolicy& policy);
ConfigReadError fail(std::string message, toml::Span at, const ReadPolicy& policy);
// An error given a location on the text path unless it has one.
ConfigReadError fail_located(ConfigReadError e, toml::Span at, const ReadPolicy& policy);
// An error leaving the value of a table entry: located at the value, the key put in front.
ConfigReadError leaving_entry(ConfigReadError e, const toml::Entry& entry, const ReadPolicy& policy);
// Numbers that no conversion holds are refused before any rule looks at the value.
Failure number_overflow(const toml::Value& v, const ReadPolicy& policy);
// A date-time's TOML text: "T" between date and time whatever the source used, "Z" upper case.
std::string datetime_text(const toml::DateTime& dt);
// The found part of a message for a value met by a scalar or list rule.
std::string found(const toml::Value& v, const ReadPolicy& policy);
// The found part where a table is wanted: a date-time is named by its text on both paths.
std::string found_where_table_wanted(const toml::Value& v, const ReadPolicy& policy);
// The string rule: a string, or on the tree path a date-time's text. A null target checks only.
Failure read_string(std::string* out, const toml::Value& v, const ReadPolicy& policy);

// A hook or alias body (read_command.cpp); a null target checks only.
Failure read_command(CommandConfig* out, const toml::Value& v, const ReadPolicy& policy);

}  // namespace qv::config::describe::rules
