#pragma once
// Prepared commands of a user hook for the hook tests, as the context layer names them.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "hooks/pipeline.hpp"

namespace qv::hooks::test_commands {

inline PreparedCommand user_command(const std::string& hook_type, std::optional<std::string> name, std::string line) {
  PreparedCommand c;
  c.name = std::move(name);
  c.template_ = std::move(line);
  c.template_name = c.name ? hook_type + " user:" + *c.name : hook_type + " user hook";
  c.label = c.name ? "user:" + *c.name : "user";
  return c;
}

inline PipelineStep single(PreparedCommand c) { return PipelineStep{PipelineStep::Single{std::move(c)}}; }
inline PipelineStep group(std::vector<PreparedCommand> cs) {
  return PipelineStep{PipelineStep::Concurrent{std::move(cs)}};
}

}  // namespace qv::hooks::test_commands
