#include "git/repository/fsmonitor.hpp"

#include <chrono>
#include <string>
#include <string_view>

#include "git/error.hpp"
#include "git/git.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "logging/logging.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/process.hpp"
#include "trace/emit.hpp"

namespace qv::git {

namespace {
constexpr std::string_view kFsmonitorTarget = "quorvel::git::repository";
constexpr std::string_view kCommand = "git fsmonitor--daemon start";
constexpr std::chrono::seconds kStartBound{10};

void debug(std::string message, std::vector<logging::Field> fields) {
  if (!logging::enabled(logging::Level::Debug, kFsmonitorTarget)) return;
  logging::emit(logging::Event{logging::Level::Debug, kFsmonitorTarget, std::move(message), std::move(fields)});
}
}  // namespace

bool wants_fsmonitor(const Repository& repo) {
  auto value = repo.config_value("core.fsmonitor");
  if (!value || !*value || !parse_bool(**value)) return false;
  return detail::fsmonitor_daemon_built_in();
}

void start_fsmonitor(const Repository& /*repo*/, const std::filesystem::path& dir) {
  std::string label = working_tree::dir_label(dir);
  debug("$ " + std::string(kCommand) + " [" + label + "]",
        {{"cmd", std::string(kCommand)}, {"context", label}});
  // Started here, not through the command runner: the daemon outlives the call, so it takes
  // no slot of the concurrency limit and nothing of it reaches the command logs.
  shell_exec::ProcessBuilder b;
  b.program = "git";
  b.args = {"fsmonitor--daemon", "start"};
  b.cwd = dir;
  b.stdin_setting = shell_exec::Stdio::null();
  b.stdout_setting = shell_exec::Stdio::null();
  b.stderr_setting = shell_exec::Stdio::null();
  for (const char* name : shell_exec::kDirectiveVars) b.remove_env(name);
  auto trace = trace::emit::CommandTrace::start_trace(label, kCommand);
  // git's start returns once the daemon answers; one that does not within the bound is left
  // to itself, and the listing goes on.
  auto ended = [&]() -> Result<shell_exec::ExitStatus> {
    QV_TRY(shell_exec::Child child, b.spawn());
    QV_TRY(bool done, child.wait_until(std::chrono::steady_clock::now() + kStartBound));
    if (!done) return Error::msg("it did not answer within " + std::to_string(kStartBound.count()) + " s");
    return child.wait();
  }();
  if (!ended) {
    trace::emit::command_errored(trace, ended.error());
    debug("fsmonitor daemon start failed (usually fine)", {{"error", logging::debug_value(ended.error())}});
    return;
  }
  trace::emit::command_completed(trace, ended->success());
  if (ended->success()) return;
  std::string status = ended->code ? std::to_string(*ended->code) : ended->describe();
  debug("fsmonitor daemon start exited " + status + " (usually fine)", {{"status", status}});
}

}  // namespace qv::git
