#include "hooks/runner.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <algorithm>
#include <string>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "config_expansion/expand.hpp"
#include "errors/chain.hpp"
#include "app_error/app_error.hpp"
#include "hooks/process.hpp"
#include "path/path.hpp"
#include "platform/files.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"
#include "utils/file.hpp"
#include "styling/format.hpp"
#include "tmpl/error.hpp"
#include "utils/io_error.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::hooks {

namespace fs = std::filesystem;

bool is_template_error(const Error& error) {
  for (const auto& link : errors::chain_links(error))
    if (link.as<styling::format::TemplateExpandError>() || link.as<tmpl::TemplateError>()) return true;
  return false;
}

Result<std::string> render_for_shell(const PreparedCommand& command, const git::Repository& repo) {
  // An earlier command (ours, or one of its children) may have stored per-branch values
  // since the snapshot was read.
  if (config_expansion::template_references_var(command.template_, "vars")) {
    if (auto reloaded = repo.reload_config_snapshot(); !reloaded)
      return std::move(reloaded).error().context("failed to read git config");
  }
  config_expansion::TemplateContext vars(command.context.begin(), command.context.end());
  config_expansion::ExpandMode mode{command.template_name, /*shell=*/true, /*literal_vars=*/false};
  return config_expansion::expand_template(command.template_, vars, mode, repo);
}

Error HookFailureMapper::map(const PreparedCommand& command, Error error) const {
  if (is_template_error(error)) return error;
  return Error::of(app_error::AppError(app_error::AppError::HookCommandFailed{
      hook_type,
      source,
      command.name,
      include_command ? std::optional<std::string>(command.template_) : std::nullopt,
      std::move(error),
  }));
}

namespace process {

namespace {

std::string log_name_of(const PreparedCommand& c, size_t counter) {
  return c.name ? *c.name : fmt::format("cmd-{}", counter);
}

// The failure of a command that ran: none for exit code 0.
std::optional<Error> exit_failure(const shell_exec::ExitStatus& status) {
  if (status.success()) return std::nullopt;
  return Error::of(app_error::AppError(app_error::child_process_exited(status.code, status.signal)));
}

// Waits for a started command; the failure (wait or exit) goes through the mapper where
// the rules say so.
std::optional<Error> finish_command(StartedCommand& started, const std::string& line, const PreparedCommand& command,
                                    const HookFailureMapper& mapper) {
  auto status = wait_pipeline_command(started, line);
  if (!status) return std::move(status).error();
  if (auto failure = exit_failure(*status)) return mapper.map(command, std::move(*failure));
  return std::nullopt;
}

// A command's output on its way to its log: the command writes into a pipe, and a thread
// copies the bytes into the log up to the capture limit, then one line saying that the rest
// is not logged, and drops the rest while the command runs on. A relay ends when the last
// holder of its pipe (the command, or what it left running) closes it; the job waits for
// every relay before it ends, so that nothing the commands wrote is lost.
class CappedLogs {
 public:
  CappedLogs() = default;
  CappedLogs(const CappedLogs&) = delete;
  CappedLogs& operator=(const CappedLogs&) = delete;
  ~CappedLogs() {
    for (auto& relay : relays_) relay.join();
  }

  // The descriptor the command writes its output to; "failed to start the log relay" over the
  // system's error when no pipe or thread can be had.
  Result<utils::UniqueFd> add(utils::UniqueFd log) {
    int ends[2];
    if (platform::open_pipe(ends, false) != 0) return utils::os_error(errno).context("failed to start the log relay");
    utils::UniqueFd from(ends[0]), into(ends[1]);
    try {
      relays_.emplace_back([from = std::move(from), log = std::move(log)] { relay(from.get(), log.get()); });
    } catch (const std::system_error&) {
      return utils::os_error(errno ? errno : EAGAIN).context("failed to start the log relay");
    }
    return into;
  }

 private:
  static void relay(int from, int log) {
    static const std::string note = fmt::format("\n… the command wrote more than {} of output; the rest is not logged\n",
                                                utils::size_text(shell_exec::kCaptureLimit));
    char buf[65536];
    size_t logged = 0;
    bool capped = false;
    for (;;) {
      ssize_t n = ::read(from, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      if (capped) continue;
      size_t keep = std::min(static_cast<size_t>(n), shell_exec::kCaptureLimit - logged);
      (void)utils::write_all(log, std::string_view(buf, keep));
      logged += keep;
      if (keep < static_cast<size_t>(n)) {
        (void)utils::write_all(log, note);
        capped = true;
      }
    }
  }

  std::vector<std::thread> relays_;
};

struct Job {
  const PipelineSpec& spec;
  const git::Repository& repo;
  fs::path log_dir;
  HookFailureMapper mapper;
  const RenderCommand& render;
  CappedLogs& logs;
  size_t counter = 0;
};

// Log file, rendering and start of one command. A failure to start is mapped; the others
// pass unchanged.
struct Prepared {
  std::string line;
  Result<StartedCommand> started = Error::msg("not started");
};

Result<Prepared> prepare_and_start(Job& job, const PreparedCommand& command) {
  QV_TRY(utils::UniqueFd log, create_command_log(job.spec, job.log_dir, log_name_of(command, job.counter)));
  QV_TRY(std::string line, job.render(command, job.repo));
  QV_TRY(utils::UniqueFd output, job.logs.add(std::move(log)));
  Prepared p;
  p.started = run_pipeline_step(line, job.spec.worktree_path, output);
  if (!p.started) p.started = job.mapper.map(command, std::move(p.started).error());
  p.line = std::move(line);
  return p;
}

Result<void> run_single(Job& job, const PreparedCommand& command) {
  QV_TRY(Prepared p, prepare_and_start(job, command));
  if (!p.started) return std::move(p.started).error();
  if (auto failure = finish_command(*p.started, p.line, command, job.mapper)) return std::move(*failure);
  ++job.counter;
  return ok();
}

// Ends the commands of a group that already run: only their own processes, which are then
// reaped and recorded as failed.
void end_started(std::vector<std::pair<Prepared, const PreparedCommand*>>& group) {
  for (auto& [p, command] : group) {
    if (!p.started) continue;
    StartedCommand& s = *p.started;
    s.child.signal(SIGKILL);
    (void)s.child.wait();
    trace::emit::command_completed(s.trace, false);
  }
}

Result<void> run_concurrent(Job& job, const std::vector<PreparedCommand>& commands) {
  if (utils::test_variables().serial_concurrent) {
    for (const auto& command : commands) QV_TRY_VOID(run_single(job, command));
    return ok();
  }
  std::vector<std::pair<Prepared, const PreparedCommand*>> group;
  group.reserve(commands.size());
  for (const auto& command : commands) {
    auto p = prepare_and_start(job, command);
    if (!p) {
      end_started(group);
      return std::move(p).error();
    }
    ++job.counter;
    group.emplace_back(std::move(*p), &command);
  }
  std::optional<Error> first;
  for (auto& [p, command] : group) {
    std::optional<Error> failure;
    if (!p.started)
      failure = std::move(p.started).error();
    else
      failure = finish_command(*p.started, p.line, *command, job.mapper);
    if (failure && !first) first = std::move(failure);
  }
  if (first) return std::move(*first);
  return ok();
}

}  // namespace

Result<void> run_pipeline(const RenderCommand& render) {
  auto text = utils::read_stdin_text();
  if (!text) return std::move(text).error().context("failed to read pipeline spec from stdin");
  auto spec = PipelineSpec::deserialize(*text);
  if (!spec) return std::move(spec).error().context("failed to deserialize pipeline spec");
  return run_pipeline_spec(*spec, render);
}

Result<void> run_pipeline_spec(const PipelineSpec& spec, const RenderCommand& render) {
  auto repo = git::Repository::at(spec.worktree_path);
  if (!repo) return std::move(repo).error().context("failed to open repository for pipeline");
  CappedLogs logs;  // outlives the job: its commands' output is all logged before the runner ends
  Job job{spec, *repo, repo->logs_dir(), HookFailureMapper{spec.hook_type, spec.source, true}, render, logs};
  for (const auto& step : spec.steps) {
    if (auto* single = std::get_if<PipelineStep::Single>(&step.step)) {
      QV_TRY_VOID(run_single(job, single->command));
    } else {
      QV_TRY_VOID(run_concurrent(job, std::get<PipelineStep::Concurrent>(step.step).commands));
    }
  }
  return ok();
}

Result<utils::UniqueFd> create_command_log(const PipelineSpec& spec, const fs::path& log_dir,
                                           std::string_view log_name) {
  fs::path full = log_dir / hook_log_path(HookLog::hook(std::string(log_name), spec.source, spec.hook_type),
                                          spec.branch);
  auto fail = [&](Error e) {
    return std::move(e).context(fmt::format("failed to create log file: {}", utils::utf8_lossy(full.native())));
  };
  auto fd = create_log_file(full);
  if (!fd) return fail(std::move(fd).error());
  return std::move(*fd);
}

Result<StartedCommand> run_pipeline_step(const std::string& line, const fs::path& cwd, const utils::UniqueFd& log) {
  const auto& shell = shell_exec::shell_config();
  if (!shell) return shell.error();
  auto log_err = clone_log_handle(log);
  if (!log_err) return std::move(log_err).error().context("failed to clone log file handle");
  auto trace = trace::emit::CommandTrace::start_trace(std::nullopt, line);
  shell_exec::ProcessBuilder builder = shell->command(line);
  builder.cwd = cwd;
  builder.stdin_setting = shell_exec::Stdio::null();
  builder.stdout_setting = shell_exec::Stdio::from_fd(log.get());
  builder.stderr_setting = shell_exec::Stdio::from_fd(log_err->get());
  // Removed though the runner's own environment already lost them: a job's commands work on
  // their worktree, never on the parent's git directory.
  for (const char* name : shell_exec::kGitLocationVars) builder.remove_env(name);
  auto child = builder.spawn();
  if (!child) {
    Error e = shell_exec::spawn_error(builder, std::move(child).error());
    trace::emit::command_errored(trace, e);
    return e;
  }
  return StartedCommand{std::move(*child), std::move(trace)};
}

Result<shell_exec::ExitStatus> wait_pipeline_command(StartedCommand& started, std::string_view line) {
  auto status = started.child.wait();
  if (!status) {
    trace::emit::command_errored(started.trace, status.error());
    return std::move(status).error().context(fmt::format("failed to wait for: {}", line));
  }
  trace::emit::command_completed(started.trace, status->success());
  return *status;
}

}  // namespace process

}  // namespace qv::hooks
