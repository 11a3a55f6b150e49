#pragma once
// Foreground execution of prepared commands (a hook's, or an alias's): each command is
// expanded just before it runs (so a step sees per-branch values an earlier step stored),
// hook commands are announced on stderr, output streams to the terminal, the members of a
// concurrent step run at once, and the first failure ends the run unless the caller asked
// to go on. Background jobs do not come here (runner.hpp).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/context.hpp"
#include "hooks/pipeline.hpp"
#include "hooks/runner.hpp"

namespace qv::hooks {

// Wraps a failed command's error in the caller's error (`HookFailureMapper::map` for hooks,
// the alias failure for aliases).
using FailureMapper = std::function<Error(const PreparedCommand&, Error)>;

// A hook's mapper as a FailureMapper.
FailureMapper hook_failure_mapper(HookFailureMapper mapper);

// One step as the executor runs it.
struct ExecutionStep {
  PipelineStep step;
  std::optional<std::filesystem::path> directive_file;  // the shell wrapper's cd file, handed on
  std::optional<StepAnnouncement> announcement;         // hooks only
  FailureMapper failure_mapper;
  HookSource source = HookSource::User;
  bool stdout_to_stderr = false;  // true for announced steps
  StdinMode stdin_mode = StdinMode::Inherit;
};

// QUORVEL_DIRECTIVE_CD_FILE when set and not empty.
std::optional<std::filesystem::path> directive_file_from_env();

// Runs the steps in order in `cwd`. Success, or the error of the first failure (in continue
// mode failures are printed and the run goes on; an interruption still stops it).
Result<void> execute_commands(const std::vector<ExecutionStep>& steps, const git::Repository& repo,
                              const std::filesystem::path& cwd, bool continue_on_failure);

// The error to return for one failed command, or none when the run goes on: an
// interruption (of the command or of the program) is the interrupted error in any mode;
// otherwise the mapped error, printed instead of returned in continue mode.
std::optional<Error> handle_command_failure(Error error, const PreparedCommand& command, const FailureMapper& mapper,
                                            bool continue_on_failure);

// Per member of a concurrent step, its log label ("pre-start project:server"); none for
// every member of an unannounced step.
std::vector<std::optional<std::string>> concurrent_command_labels(const std::vector<PreparedCommand>& members,
                                                                  const std::optional<StepAnnouncement>& announcement);

}  // namespace qv::hooks
