#include "commands/step/tether/tether.hpp"

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "app_error/app_error.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/process.hpp"
#include "shell_exec/process_groups.hpp"
#include "trace/emit.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::tether {

namespace fs = std::filesystem;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(250);
constexpr auto kTermGrace = std::chrono::milliseconds(200);

// What the watcher and the waiting thread share. The group is signalled only under the lock
// and only while its leader is unreaped, so its id cannot have been reused.
struct TetheredGroup {
  std::mutex lock;
  bool reaped = false;
  std::atomic<bool> killed{false};
  pid_t group = -1;
};

// SIGTERM to the whole group, then SIGKILL after a short grace while any of it lives.
void terminate_process_tree(TetheredGroup& tethered) {
  auto send = [&](int sig) {
    std::lock_guard guard(tethered.lock);
    return !tethered.reaped && ::kill(-tethered.group, sig) == 0;
  };
  if (!send(SIGTERM)) return;
  auto deadline = std::chrono::steady_clock::now() + kTermGrace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!send(0)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)send(SIGKILL);
}

// Polls the watched directory; once it is gone the group is ended and the watcher stops.
void watch(fs::path directory, std::shared_ptr<TetheredGroup> tethered) {
  for (;;) {
    std::this_thread::sleep_for(kPollInterval);
    {
      std::lock_guard guard(tethered->lock);
      if (tethered->reaped) return;
    }
    std::error_code ec;
    (void)fs::status(directory, ec);
    if (ec != std::errc::no_such_file_or_directory) continue;
    tethered->killed.store(true);
    terminate_process_tree(*tethered);
    return;
  }
}

shell_exec::ProcessBuilder builder_for(const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
  shell_exec::ProcessBuilder b;
  b.program = args.front();
  b.args.assign(args.begin() + 1, args.end());
  b.cwd = cwd;
  for (const char* name : shell_exec::kDirectiveVars) b.remove_env(name);
  b.own_process_group = true;
  return b;
}

// The end of the program as qv reports it.
Result<void> result_of(const shell_exec::ExitStatus& status, bool killed) {
  // The watcher's kill is the lifecycle's own end: success, whatever the signal.
  if (killed) return ok();
  if (status.signal) return Error::of(app_error::AppError(app_error::AppError::Interrupted{*status.signal, std::nullopt}));
  if (status.success()) return ok();
  return Error::of(app_error::AppError(app_error::child_process_exited(status.code, std::nullopt)));
}

}  // namespace

Result<void> handle_tether(const std::vector<std::string>& args, const std::optional<fs::path>& cwd) {
  std::error_code ec;
  std::optional<fs::path> watched = fs::current_path(ec);
  if (ec) watched.reset();

  shell_exec::ProcessBuilder builder = builder_for(args, cwd);
  auto trace = trace::emit::CommandTrace::start_trace(std::nullopt, utils::join(args, " "));
  shell_exec::ForwardSignalsToGroups forwarding;
  auto started = builder.spawn();
  if (!started) {
    Error error = shell_exec::spawn_error(builder, std::move(started).error())
                      .context("spawn tethered command: " + args.front());
    trace::emit::command_errored(trace, error);
    return error;
  }
  shell_exec::Child child = std::move(*started);
  auto tethered = std::make_shared<TetheredGroup>();
  tethered->group = child.pid();
  shell_exec::forward_signals_to_group(child.pid());
  if (watched) std::thread(watch, *watched, tethered).detach();

  // The end is seen before the child is reaped, so its group can still be signalled.
  Result<bool> ended = false;
  while (ended && !*ended) ended = child.wait_until(std::chrono::steady_clock::now() + std::chrono::hours(1));
  if (ended) child.end_rest_of_group();
  Result<shell_exec::ExitStatus> status = Error::msg("");
  {
    std::lock_guard guard(tethered->lock);
    shell_exec::forwarded_groups().remove(child.pid());
    if (!ended) child.signal(SIGKILL);
    status = child.wait();
    tethered->reaped = true;
  }
  if (!ended) status = std::move(ended).error();
  if (!status) {
    trace::emit::command_errored(trace, status.error());
    return std::move(status).error().context("Failed to wait for tethered command");
  }
  trace::emit::command_completed(trace, status->success());
  return result_of(*status, tethered->killed.load());
}

}  // namespace qv::commands::step::tether
