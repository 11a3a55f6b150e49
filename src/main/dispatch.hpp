#pragma once
// Handing the parsed command to its handler.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "errors/error.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::main {

struct DispatchContext {
  bool yes = false;
  std::optional<std::filesystem::path> directory;
  std::uint8_t verbosity = 0;
  std::string command_line;
};

// What start-up starts for the command about to run, beside its own checks: git queries in
// the start-up batch (the slowest first: they start in this order), the hooks that start the
// command's early work, and whether the batch runs at all.
struct EarlyQueries {
  std::vector<git::StartupQuery> beside;
  git::StartupHooks hooks;
  bool prewarm = true;
};

// The command's early queries, from its row of the dispatch table. The hooks refer to
// `command`, which must outlive them.
EarlyQueries early_queries(const cli::Commands& command);

// Runs the command's handler on this thread, with the checks, notices and documents the
// dispatch itself owns; success or the run's error.
Result<void> dispatch(cli::Commands command, const DispatchContext& context);

}  // namespace qv::main
