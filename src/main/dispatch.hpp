#pragma once
// Handing the parsed command to its handler.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/cli.hpp"
#include "errors/error.hpp"

namespace qv::main {

struct DispatchContext {
  bool yes = false;
  std::optional<std::filesystem::path> directory;
  std::uint8_t verbosity = 0;
  std::string command_line;
};

// Runs the command's handler on this thread, with the checks, notices and documents the
// dispatch itself owns; success or the run's error.
Result<void> dispatch(cli::Commands command, const DispatchContext& context);

}  // namespace qv::main
