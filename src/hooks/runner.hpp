#pragma once
// The child side of a background hook job (`qv hook run-pipeline`): the job arrives as JSON
// on stdin, stdout and stderr are the job's runner log. Steps run in order; a `Single`
// step's command is waited for, a `Concurrent` step's commands are all started and then all
// waited for. Each command is rendered just before it starts (so it sees per-branch values
// an earlier step stored), runs through the shell in the worktree with stdin empty, and
// writes both streams into a log file of its own. The first failure ends the job; the
// runner's exit code is then the failed command's own code (128 + signal for a command
// killed by a signal), else 1.
//
// The runner asks for no approval: project commands were approved before the job started.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "hooks/pipeline.hpp"
#include "shell_exec/process.hpp"
#include "trace/emit.hpp"
#include "utils/fd.hpp"

namespace qv::hooks {

// Renders a command's template with its context as the shell will run it: values
// shell-quoted, per-branch `vars.*` read from the repository now, errors reported under the
// command's `template_name`.
using RenderCommand = std::function<Result<std::string>(const PreparedCommand&, const git::Repository&)>;

// The renderer of every hook command that reaches the shell: the configuration's template
// expansion in shell mode (values quoted), `vars.*` expanded, errors under `template_name`.
Result<std::string> render_for_shell(const PreparedCommand& command, const git::Repository& repo);

// Turns a failed hook command's error into `AppError::HookCommandFailed`; a template error
// passes unchanged.
struct HookFailureMapper {
  HookType hook_type;
  HookSource source;
  bool include_command = false;  // carry the command's template in the failure

  Error map(const PreparedCommand& command, Error error) const;
};

// True when the chain holds a template error (a failed rendering).
bool is_template_error(const Error& error);

namespace process {

// A pipeline command that was started, with its open trace record.
struct StartedCommand {
  shell_exec::Child child;
  trace::emit::CommandTrace trace;
};

// Reads the job from stdin and runs it.
Result<void> run_pipeline(const RenderCommand& render);
// Runs a job already read (the repository is opened at its worktree).
Result<void> run_pipeline_spec(const PipelineSpec& spec, const RenderCommand& render);

// `{branch}/{source}/{hook-type}/{log_name}.log` under `log_dir`, created or truncated;
// "failed to create log file: {path}" over the cause.
Result<utils::UniqueFd> create_command_log(const PipelineSpec& spec, const std::filesystem::path& log_dir,
                                           std::string_view log_name);

// Starts `bash -c <line>` in `cwd` with stdin empty and both streams on `log`; does not wait.
Result<StartedCommand> run_pipeline_step(const std::string& line, const std::filesystem::path& cwd,
                                         const utils::UniqueFd& log);

// Waits for the command and completes its trace record; "failed to wait for: {line}".
Result<shell_exec::ExitStatus> wait_pipeline_command(StartedCommand& started, std::string_view line);

}  // namespace process

}  // namespace qv::hooks
