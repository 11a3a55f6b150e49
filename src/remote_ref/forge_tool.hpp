#pragma once
// The one way a forge tool (`gh`, `glab`, `tea`, `az`) is started: with a time limit of its
// own, so that a tool that hangs on the network costs a listing or a lookup at most that.

#include <chrono>
#include <string>

#include "shell_exec/cmd.hpp"

namespace qv::remote_ref {

// 15 seconds; QUORVEL_TEST_FORGE_TIMEOUT_MS (unsigned milliseconds) sets another for
// automated runs.
std::chrono::milliseconds forge_time_limit();

// A command for the forge tool with the time limit; no arguments yet. Its output is kept up
// to the runner's capture limit, as for every program but git.
shell_exec::Cmd forge_tool(std::string program);

}  // namespace qv::remote_ref
