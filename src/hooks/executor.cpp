/*
 * Walks the steps in order: a single command goes through run_single and a concurrent step through
 * run_group, and both return an error when the run must end or nothing when it may go on. Both
 * render, announce and run in that order, and hand a failed render or a failed command to
 * handle_command_failure, which decides between stopping and continuing. Whether a step has an
 * announcement also decides the log label, the scrubbing of the git environment and whether its
 * command can get the final interactive stdin.
 */
#include "hooks/executor.hpp"

#include <cstdlib>
#include <variant>

#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "output/concurrent.hpp"
#include "output/handlers.hpp"
#include "output/stream.hpp"
#include "styling/message.hpp"
#include "trace/emit.hpp"

namespace qv::hooks {

namespace fs = std::filesystem;

namespace {

Result<std::string> render_now(const PreparedCommand& command, const git::Repository& repo) {
  trace::emit::SpanGuard span("template_render:" + command.label);
  return render_for_shell(command, repo);
}

std::optional<std::string> log_label(const PreparedCommand& command, const std::optional<StepAnnouncement>& announcement) {
  if (!announcement) return std::nullopt;
  return std::string(errors::display_name(announcement->hook_type)) + " " + command.label;
}

output::handlers::InputMode input_mode(StdinMode mode) {
  switch (mode) {
    case StdinMode::Inherit: return output::handlers::InputMode::Inherit;
    case StdinMode::InheritFinal: return output::handlers::InputMode::InheritInteractive;
    case StdinMode::Empty: return output::handlers::InputMode::Null;
  }
  return output::handlers::InputMode::Inherit;
}

// Runs one step; an error to return ends the whole run.
std::optional<Error> run_single(const ExecutionStep& step, const PreparedCommand& command, bool last,
                                const git::Repository& repo, const fs::path& cwd, bool continue_on_failure) {
  StdinMode mode = step.stdin_mode;
  // In an alias of three single steps, the one at index 2 gets the interactive form. Empty is kept
  // as it is, and an announced step keeps Inherit even when it comes last.
  if (mode == StdinMode::Inherit && last && !step.announcement) mode = StdinMode::InheritFinal;

  auto expanded = render_now(command, repo);
  // A template that fails to render counts as a failed command, so continue mode prints the error
  // and goes on to the next step.
  if (!expanded) return handle_command_failure(std::move(expanded).error(), command, step.failure_mapper, continue_on_failure);
  print_template_vars(command, step.announcement, step.source, *expanded);

  auto ran = output::handlers::run_command_streaming(cwd, *expanded, std::nullopt, log_label(command, step.announcement),
                                                     step.stdout_to_stderr, input_mode(mode),
                                                     /*scrub_git_env=*/step.announcement.has_value(),
                                                     step.directive_file);
  if (!ran) return handle_command_failure(std::move(ran).error(), command, step.failure_mapper, continue_on_failure);
  return std::nullopt;
}

std::optional<Error> run_group(const ExecutionStep& step, const std::vector<PreparedCommand>& members,
                               const git::Repository& repo, const fs::path& cwd, bool continue_on_failure) {
  // These two lists grow together, so index i means the same member in both. The pointers refer
  // into members, which must stay unchanged until the function returns.
  std::vector<const PreparedCommand*> kept;
  std::vector<std::string> texts;
  for (const auto& member : members) {
    auto expanded = render_now(member, repo);
    if (!expanded) {
      // When the run is to stop, this returns before any member of the group has started. In
      // continue mode the member is dropped and the others still run.
      if (auto stop = handle_command_failure(std::move(expanded).error(), member, step.failure_mapper, continue_on_failure))
        return stop;
      continue;
    }
    kept.push_back(&member);
    texts.push_back(std::move(*expanded));
  }
  // Nothing is left when every member failed to render in continue mode; that does not end the
  // run.
  if (kept.empty()) return std::nullopt;
  // All the announcements are printed before the batch starts, so they stay apart from the
  // members' output.
  for (size_t i = 0; i < kept.size(); ++i) print_template_vars(*kept[i], step.announcement, step.source, texts[i]);

  std::vector<PreparedCommand> kept_members;
  for (const auto* member : kept) kept_members.push_back(*member);
  auto labels = concurrent_command_labels(kept_members, step.announcement);
  std::vector<output::concurrent::ConcurrentCommand> batch;
  for (size_t i = 0; i < kept.size(); ++i) {
    // The name is dereferenced just below, so an unnamed member ends the program here instead of
    // reading an empty optional.
    if (!kept[i]->name) {
      output::eprintln(styling::error_message("concurrent group commands are always named"));
      std::abort();
    }
    batch.push_back(shell_exec::ShellBatchCommand{*kept[i]->name, texts[i], cwd, step.directive_file, labels[i],
                                                  step.announcement.has_value()});
  }
  // A failure of the relay itself belongs to no member, so it is returned without the mapper and
  // ends the run even in continue mode.
  QV_TRY(auto outcomes, output::concurrent::relay_concurrent_commands(batch));
  std::optional<Error> kept_error;
  // Outcomes are matched to members by index. The loop does not break at the first failure, so
  // continue mode prints each one; otherwise the first in member order is returned, whichever
  // failed first in time.
  for (size_t i = 0; i < outcomes.size() && i < kept.size(); ++i) {
    if (outcomes[i]) continue;
    auto stop = handle_command_failure(std::move(outcomes[i]).error(), *kept[i], step.failure_mapper, continue_on_failure);
    if (stop && !kept_error) kept_error = std::move(stop);
  }
  return kept_error;
}

}  // namespace

// The mapper is captured by value, so the returned function does not depend on the argument's
// lifetime.
FailureMapper hook_failure_mapper(HookFailureMapper mapper) {
  return [mapper](const PreparedCommand& command, Error error) { return mapper.map(command, std::move(error)); };
}

std::optional<fs::path> directive_file_from_env() {
  const char* value = std::getenv("QUORVEL_DIRECTIVE_CD_FILE");
  if (!value || !*value) return std::nullopt;
  return fs::path(value);
}

Result<void> execute_commands(const std::vector<ExecutionStep>& steps, const git::Repository& repo, const fs::path& cwd,
                              bool continue_on_failure) {
  for (size_t i = 0; i < steps.size(); ++i) {
    const ExecutionStep& step = steps[i];
    bool last = i + 1 == steps.size();
    std::optional<Error> stop;
    if (const auto* single = std::get_if<PipelineStep::Single>(&step.step.step))
      stop = run_single(step, single->command, last, repo, cwd, continue_on_failure);
    else
      stop = run_group(step, std::get<PipelineStep::Concurrent>(step.step.step).commands, repo, cwd,
                       continue_on_failure);
    if (stop) return std::move(*stop);
  }
  return ok();
}

std::optional<Error> handle_command_failure(Error error, const PreparedCommand& command, const FailureMapper& mapper,
                                            bool continue_on_failure) {
  // This comes before the mapping because the mapper takes the error over by move, and before the
  // continue check so that an interruption ends the run in both modes.
  if (auto signal = errors::interrupt_exit_signal(error))
    return Error::of(app_error::AppError(app_error::AppError::Interrupted{*signal, std::nullopt}));
  // Calling an empty std::function would throw, so a step without a mapper passes its error
  // through unchanged.
  Error mapped = mapper ? mapper(command, std::move(error)) : std::move(error);
  if (!continue_on_failure) return mapped;
  if (auto rendered = git::error::first_in_chain(mapped))
    output::eprintln(*rendered);
  else
    output::eprintln(styling::error_message(mapped.message()));
  return std::nullopt;
}

std::vector<std::optional<std::string>> concurrent_command_labels(const std::vector<PreparedCommand>& members,
                                                                  const std::optional<StepAnnouncement>& announcement) {
  std::vector<std::optional<std::string>> out;
  out.reserve(members.size());
  for (const auto& member : members) out.push_back(log_label(member, announcement));
  return out;
}

}  // namespace qv::hooks
