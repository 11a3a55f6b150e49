/*
 * Gives forge commands their time limit, worked out anew for each command.
 */
#include "remote_ref/forge_tool.hpp"


#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::remote_ref {

// An override that is no unsigned number is ignored, and the 15 seconds apply.
std::chrono::milliseconds forge_time_limit() {
  if (const auto& v = utils::test_variables().forge_timeout_ms)
    if (auto ms = utils::parse_unsigned(*v)) return std::chrono::milliseconds(*ms);
  return std::chrono::seconds(15);
}

shell_exec::Cmd forge_tool(std::string program) {
  shell_exec::Cmd cmd(std::move(program));
  cmd.timeout(forge_time_limit());
  return cmd;
}

}  // namespace qv::remote_ref
