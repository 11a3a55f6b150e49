/*
 * Parses a program's captured stdout as JSON; a failed run, a non-zero exit and a parse error all
 * give the same nullopt.
 */
#include "shell_exec/json.hpp"

#include "shell_exec/cmd.hpp"

namespace qv::shell_exec {

std::optional<json::Node> run_program_with_context(std::string_view program, const std::vector<std::string>& args) {
  auto out = Cmd(std::string(program)).args(args).run();
  if (!out || !out->status.success()) return std::nullopt;
  auto value = json::parse(out->stdout_bytes);
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace qv::shell_exec
