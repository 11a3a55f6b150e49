// A hook or alias body read from a value: a string (one command), a table of named commands
// (one step), or a pipeline list of those. The same rules serve the text path, the tree path
// and the hook bodies set aside in the buffer of unclaimed keys; a date-time body or pipeline
// element is its text on every path, one unnamed command, as a string would be.

#include <algorithm>
#include <string>
#include <utility>

#include "config/describe/messages.hpp"
#include "config/describe/read_rules.hpp"
#include "config/records/commands.hpp"

namespace qv::config::describe::rules {

namespace {

CommandStep unnamed(std::string text) { return CommandStep::single(CommandEntry{std::nullopt, std::move(text)}); }

// One table of named commands, each text by the string rule of the path; then the names,
// which may not hold a colon (a hook command is labelled `<source>:<name>`).
// A null `out` checks the table only (its names in table order, as a table holds each once).
Failure read_named(NamedCommands* out, const toml::Table& t, const toml::Value& v, const ReadPolicy& policy) {
  for (const toml::Entry& entry : t) {
    std::string text;
    if (auto e = read_string(out ? &text : nullptr, entry.value, policy)) {
      if (policy.buffered) return e;  // a set-aside hook body adds no key of its own
      return leaving_entry(std::move(*e), entry, policy);
    }
    if (!out) continue;
    auto same = std::find_if(out->begin(), out->end(), [&](const auto& named) { return named.first == entry.key; });
    if (same != out->end()) {
      same->second = std::move(text);
    } else {
      out->emplace_back(entry.key, std::move(text));
    }
  }
  if (!out) {
    for (const toml::Entry& entry : t)
      if (entry.key.find(':') != std::string::npos) return fail(colon_in_name(entry.key), v, policy);
    return std::nullopt;
  }
  for (const auto& [name, text] : *out)
    if (name.find(':') != std::string::npos) return fail(colon_in_name(name), v, policy);
  return std::nullopt;
}

// A table of named commands adds one step, or none when it is empty.
Failure read_table_step(std::vector<CommandStep>* steps, const toml::Table& t, const toml::Value& v,
                        const ReadPolicy& policy) {
  NamedCommands named;
  if (auto e = read_named(steps ? &named : nullptr, t, v, policy)) return e;
  if (steps && !named.empty()) steps->push_back(CommandConfig::into_pipeline_step(std::move(named)));
  return std::nullopt;
}

Failure read_pipeline(std::vector<CommandStep>* steps, const toml::Array& a, const ReadPolicy& policy) {
  for (const toml::Value& element : a) {
    if (auto e = number_overflow(element, policy)) return e;
    if (const std::string* s = element.as_string()) {
      if (steps) steps->push_back(unnamed(*s));
    } else if (const toml::DateTime* dt = element.as_datetime()) {
      if (steps) steps->push_back(unnamed(datetime_text(*dt)));
    } else if (const toml::Table* t = element.as_table()) {
      if (auto e = read_table_step(steps, *t, element, policy)) return e;
    } else {
      return fail(invalid_type(found(element, policy), kExpectedPipelineStep), element, policy);
    }
  }
  return std::nullopt;
}

}  // namespace

Failure read_command(CommandConfig* out, const toml::Value& v, const ReadPolicy& policy) {
  std::vector<CommandStep>* steps = out ? &out->steps : nullptr;
  if (steps) steps->clear();
  if (auto e = number_overflow(v, policy)) return e;
  if (const std::string* s = v.as_string()) {
    if (steps) steps->push_back(unnamed(*s));
    return std::nullopt;
  }
  if (const toml::DateTime* dt = v.as_datetime()) {
    if (steps) steps->push_back(unnamed(datetime_text(*dt)));
    return std::nullopt;
  }
  if (const toml::Table* t = v.as_table()) return read_table_step(steps, *t, v, policy);
  if (const toml::Array* a = v.as_array()) return read_pipeline(steps, *a, policy);
  return fail(invalid_type(found(v, policy), kExpectedCommand), v, policy);
}

}  // namespace qv::config::describe::rules
