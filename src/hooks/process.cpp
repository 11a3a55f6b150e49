/*
 * Starts shell lines and programs as detached children that write to a log file, and builds the
 * shell words for background removals, branch deletions and trash drains. Each start ends in
 * `start_detached`, which opens the log, prepares stdin, spawns the child and hands it to a reaper
 * thread. The builders only return words: first the script, then its `$0`, then the positional
 * parameters, so a path is never pasted into the script text. A held child waits on its gate until
 * `release_held` writes a line or the gate closes.
 */
#include "hooks/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "errors/overloaded.hpp"
#include "git/remove.hpp"
#include "logging/logging.hpp"
#include "path/path.hpp"
#include "platform/processes.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/shell.hpp"
#include "trace/emit.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::hooks::process {

namespace fs = std::filesystem;

namespace {

// Collects the child's exit status when it ends, so that a parent that lives on (the
// picker, prune) leaves no zombie behind. The thread holds no lock and ends with the child
// or with the process.
void reap_in_background(shell_exec::Child child) {
  // The child is already running at this point, so failing to create a thread must not make the
  // start look failed. The thread is detached because destroying a joinable `std::thread` ends the
  // program.
  try {
    std::thread([c = std::move(child)]() mutable { (void)c.wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child is reaped when this process ends.
  }
}

void log_start(const fs::path& program, const std::vector<std::string>& args, const fs::path& log_path) {
  // Leaves before the words are joined, so that work is done only when debug logging is on.
  if (!logging::enabled(logging::Level::Debug, kLogTarget)) return;
  std::string words;
  for (const auto& a : args) {
    if (!words.empty()) words += ' ';
    words += utils::utf8_lossy(a);
  }
  std::string program_text = utils::utf8_lossy(program.native());
  logging::emit(logging::Event{
      logging::Level::Debug,
      kLogTarget,
      fmt::format("$ {} {} (detached, logging to {})", program_text, words, utils::utf8_lossy(log_path.native())),
      {logging::Field{"program", program_text}},
  });
}

// `gate`, when given, receives the write end of the child's stdin instead of `stdin_bytes`.
Result<fs::path> start_detached(const git::Repository& repo, const fs::path& cwd, const fs::path& program,
                                const std::vector<std::string>& args, std::string_view branch, const HookLog& log,
                                std::string_view stdin_bytes, utils::UniqueFd* gate = nullptr) {
  // The log comes first: if it cannot be opened, nothing has been spawned yet.
  QV_TRY(auto opened, open_detached_log(repo, branch, log));
  auto& [log_path, log_fd] = opened;
  log_start(program, args, log_path);

  shell_exec::ProcessBuilder builder;
  builder.program = program.native();
  builder.args = args;
  builder.cwd = cwd;
  // Declared outside the block so that the temporary file's descriptor stays open until the spawn;
  // the builder below gets only `input->get()`, not the owner.
  std::optional<utils::UniqueFd> input;
  if (!gate) {
    auto made = shell_exec::stdin_tempfile(stdin_bytes);
    if (!made) return std::move(made).error().context("Failed to prepare detached input");
    input = std::move(*made);
  }
  auto log_err = clone_log_handle(log_fd);
  if (!log_err) return std::move(log_err).error().context("Failed to clone log file handle");
  builder.stdin_setting = gate ? shell_exec::Stdio::piped() : shell_exec::Stdio::from_fd(input->get());
  builder.stdout_setting = shell_exec::Stdio::from_fd(log_fd.get());
  builder.stderr_setting = shell_exec::Stdio::from_fd(log_err->get());
  builder.new_session = true;
  // Neither the shell wrapper's directive files nor the variables that would pin git to the
  // parent's repository reach a detached child.
  for (const char* name : shell_exec::kDirectiveVars) builder.remove_env(name);
  for (const char* name : shell_exec::kGitLocationVars) builder.remove_env(name);
  // Set only for a child that logs as a hook, not for the internal operations.
  if (std::holds_alternative<HookLog::Hook>(log.log)) builder.set_env("QUORVEL_FOREGROUND", "-1");

  auto child = builder.spawn();
  if (!child)
    return shell_exec::spawn_error(builder, std::move(child).error()).context("Failed to spawn detached process");
  // The pipe is moved out before the child goes to the reaper thread, so the caller decides when
  // the write end closes.
  if (gate) *gate = std::move(child->stdin_pipe);
  reap_in_background(std::move(*child));
  return log_path;
}

}  // namespace

std::string_view internal_op_name(InternalOp op) {
  switch (op) {
    case InternalOp::Remove: return "remove";
    case InternalOp::RemovePlaceholder: return "remove-placeholder";
    case InternalOp::TrashSweep: return "trash-sweep";
    case InternalOp::RefreshIndex: return "refresh-index";
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return "";
}

fs::path hook_log_path(const HookLog& log, std::string_view branch) {
  return std::visit(errors::overloaded{
                        [&](const HookLog::Hook& h) {
                          return fs::path(path::sanitize_for_filename(branch)) /
                                 std::string(errors::display_name(h.source)) /
                                 std::string(errors::display_name(h.hook_type)) /
                                 fmt::format("{}.log", path::sanitize_for_filename(h.name));
                        },
                        [&](const HookLog::BranchInternal& b) {
                          return fs::path(path::sanitize_for_filename(branch)) / "internal" /
                                 fmt::format("{}.log", internal_op_name(b.op));
                        },
                        [](const HookLog::RepoInternal& r) {
                          // The branch plays no part in this path, which is why
                          // `spawn_trash_sweep` can pass an empty one.
                          return fs::path(fmt::format("internal-{}.log", internal_op_name(r.op)));
                        },
                    },
                    log.log);
}

Result<utils::UniqueFd> create_log_file(const fs::path& path) {
  QV_TRY_VOID(utils::prepare_log_path(path));
  return utils::open_own_file(path, utils::OwnFileWrite::Truncate);
}

Result<utils::UniqueFd> clone_log_handle(const utils::UniqueFd& log) {
  // The duplicate takes the lowest free number from 3 upwards, so it cannot land on 0, 1 or 2 even
  // when one of them is closed. Close-on-exec keeps it from leaking into programs started
  // elsewhere.
  int fd = ::fcntl(log.get(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return utils::os_error(errno);
  return utils::UniqueFd(fd);
}

Result<std::pair<fs::path, utils::UniqueFd>> open_detached_log(const git::Repository& repo, std::string_view branch,
                                                               const HookLog& log) {
  fs::path full = repo.logs_dir() / hook_log_path(log, branch);
  // Reads `full` by reference, so `full` may be moved away only once no failure can follow, as in
  // the last return.
  auto fail = [&](Error e) {
    return std::move(e).context(fmt::format("Failed to create log file {}", path::format_path_for_display(full)));
  };
  auto fd = create_log_file(full);
  if (!fd) return fail(std::move(fd).error());
  return std::pair<fs::path, utils::UniqueFd>{std::move(full), std::move(*fd)};
}

namespace {

// `start_detached` of the shell with `args` after its own words.
Result<fs::path> start_detached_shell(const git::Repository& repo, const fs::path& cwd,
                                      const std::vector<std::string>& args, std::string_view branch, const HookLog& log,
                                      utils::UniqueFd* gate) {
  const auto& shell = shell_exec::shell_config();
  if (!shell) return shell.error();
  // Copied so that the shared configuration stays unchanged. The shell's own arguments go first
  // because the script has to follow the option that introduces it.
  std::vector<std::string> words = shell->args;
  words.insert(words.end(), args.begin(), args.end());
  return start_detached(repo, cwd, shell->program, words, branch, log, {}, gate);
}

}  // namespace

Result<fs::path> spawn_detached(const git::Repository& repo, const fs::path& cwd, const std::vector<std::string>& args,
                                std::string_view branch, const HookLog& log) {
  return start_detached_shell(repo, cwd, args, branch, log, nullptr);
}

Result<HeldChild> spawn_detached_held(const git::Repository& repo, const fs::path& cwd,
                                     const std::vector<std::string>& args, std::string_view branch, const HookLog& log) {
  HeldChild held;
  QV_TRY(held.log, start_detached_shell(repo, cwd, args, branch, log, &held.gate));
  return held;
}

// The line is "go ", the words and a line break. With "sweep" the script of `held_removal_command`
// reads go=go and sweep=sweep; with empty words its second variable is empty and the drain is
// skipped.
void release_held(HeldChild& child, std::string_view words) {
  // A child that ended meanwhile is gone with its pipe: nothing to tell.
  (void)utils::write_all(child.gate.get(), "go " + std::string(words) + "\n");
  child.gate.reset();
}

Result<fs::path> spawn_pipeline(const git::Repository& repo, const fs::path& cwd, const fs::path& program,
                                const std::vector<std::string>& args, std::string_view branch, const HookLog& log,
                                std::string_view stdin_bytes) {
  return start_detached(repo, cwd, program, args, branch, log, stdin_bytes);
}

std::vector<std::string> background_removal_command(const fs::path& worktree_path, bool force, bool wait,
                                                    const std::optional<std::vector<std::string>>& follow_up) {
  // With `force`, `wait` and a follow-up the line is: sleep 1 && git worktree remove --force --
  // "$1" && shift && "$@". `$1` is the worktree path, and `--` keeps a path that starts with a
  // dash from being read as an option. The shift drops the path, so "$@" is exactly the follow-up
  // command; the && before it skips it when git fails.
  std::string line;
  if (wait) line += "sleep 1 && ";
  line += "git worktree remove";
  if (force) line += " --force";
  line += " -- \"$1\"";
  if (follow_up) line += " && shift && \"$@\"";
  std::vector<std::string> out{std::move(line), "qv", worktree_path.native()};
  if (follow_up) out.insert(out.end(), follow_up->begin(), follow_up->end());
  return out;
}

std::vector<std::string> background_removal_args(const fs::path& own_program, const git::Repository& repo) {
  // `exec` replaces the shell with the program, so no shell stays behind waiting for the drain.
  return {"exec \"$@\"", "qv", own_program.native(), "-C", repo.git_common_dir().native(), "_drain-trash"};
}

std::vector<std::string> branch_deletion_command(const std::vector<std::string>& follow_up,
                                                 const git::Repository* drain) {
  // With `drain`, `$1` is first the git directory, which is saved in `d` and shifted away. "$@"
  // then runs the follow-up, and `$1` is now its first word, the program's path, which is used
  // again for the drain. So `follow_up` must start with that program. The semicolons let the drain
  // run even when the deletion fails.
  std::vector<std::string> out{drain ? "d=\"$1\"; shift; \"$@\"; exec \"$1\" -C \"$d\" _drain-trash" : "exec \"$@\"", "qv"};
  if (drain) out.push_back(drain->git_common_dir().native());
  out.insert(out.end(), follow_up.begin(), follow_up.end());
  return out;
}

std::vector<std::string> held_removal_command(const fs::path& own_program,
                                              const std::optional<std::vector<std::string>>& follow_up,
                                              const git::Repository& repo) {
  // End of input or a first word other than "go" ends the script with status 0 before anything is
  // done. `$1` and `$2`, the git directory and the program, are saved and shifted away, so `$#`
  // counts only the follow-up words and is 0 without a follow-up. A failed follow-up does not stop
  // the drain. `read` puts the whole rest of the line into `sweep`, so "go sweep now" would not
  // start it. The order of the words after "qv" must match these positions.
  std::vector<std::string> out{
      "read -r go sweep || exit 0; [ \"$go\" = go ] || exit 0; d=\"$1\"; e=\"$2\"; shift 2; "
      "if [ $# -gt 0 ]; then \"$@\"; fi; [ \"$sweep\" = sweep ] || exit 0; exec \"$e\" -C \"$d\" _drain-trash",
      "qv", repo.git_common_dir().native(), own_program.native()};
  if (follow_up) out.insert(out.end(), follow_up->begin(), follow_up->end());
  return out;
}

std::vector<std::string> placeholder_removal_command(const fs::path& dir) {
  // `rmdir` refuses a directory that is not empty, so whatever was put there during the pause is
  // kept; its complaint is thrown away and does not reach the log.
  return {"sleep 1 && rmdir -- \"$1\" 2>/dev/null", "qv", dir.native()};
}

void spawn_index_refresh(const git::Repository& repo, const fs::path& path, std::string_view branch) {
  // The child runs inside the worktree, and git's location variables are removed from its
  // environment, so git works out the index from that directory.
  auto started = spawn_detached(repo, path, {"sleep 1 && exec git update-index -q --refresh", "qv"}, branch,
                                HookLog::branch_internal(InternalOp::RefreshIndex));
  if (!started)
    logging::log(logging::Level::Debug, kLogTarget, "Index refresh not started: {}", started.error().full_message());
}

Result<fs::path> own_executable() {
  auto exe = platform::executable_path();
  // The lookup gives a path or nothing, without a system error, so ENOENT is supplied as the
  // cause.
  if (!exe) return utils::os_error(ENOENT).context("Failed to locate Quorvel executable");
  return fs::path(*exe);
}

void spawn_trash_sweep(const git::Repository& repo) {
  // Opened before the check, so the span also covers a call that finds nothing to sweep.
  trace::emit::SpanGuard span("internal-sweep");
  fs::path trash = repo.trash_dir();
  if (!git::remove::trash_needs_sweep(trash)) return;
  // The lambda gives `QV_TRY` a function to return from: a failed executable lookup and a failed
  // spawn both end up in `started` and are logged in one place.
  auto started = [&]() -> Result<fs::path> {
    QV_TRY(fs::path exe, own_executable());
    return spawn_detached(repo, repo.tool_dir(), background_removal_args(exe, repo), "",
                          HookLog::repo_internal(InternalOp::TrashSweep));
  }();
  if (!started && logging::enabled(logging::Level::Debug, kLogTarget))
    logging::emit(logging::Event{logging::Level::Debug,
                                 kLogTarget,
                                 "Failed to spawn stale trash sweep",
                                 {logging::Field{"error", started.error().full_message()}}});
}

}  // namespace qv::hooks::process
