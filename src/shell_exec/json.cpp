#include "shell_exec/json.hpp"

#include "shell_exec/cmd.hpp"

namespace qv::shell_exec {

std::optional<nlohmann::json> run_program_json(std::string_view program, const std::vector<std::string>& args) {
  auto out = Cmd(std::string(program)).args(args).run();
  if (!out || !out->status.success()) return std::nullopt;
  auto value = nlohmann::json::parse(out->stdout_bytes, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace qv::shell_exec
