/*
 * Announces planned background hooks on stderr and starts each group as a child process.
 * `PendingHooks` holds the groups until `start` or its destructor hands them to
 * `spawn_hook_pipeline`. That function drops groups whose worktree was removed, gathers the rest
 * into batches by announce path, prints one progress line per batch and passes its groups to
 * `start_group`, which serializes a `PipelineSpec` for the child. Groups leave the record before
 * anything is spawned, so none is started twice. A group needs at least one step, because several
 * functions read its first step without a check.
 */
#include "hooks/background.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "command_log/command_log.hpp"
#include "git/error.hpp"
#include "hooks/context.hpp"
#include "hooks/process.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::hooks {

namespace fs = std::filesystem;

namespace {

// The name is escaped before it is made bold: control characters from configuration are
// neutralized while the styling's own codes stay intact.
std::string shown_name(const std::string& name) { return styling::bold(utils::escape_for_display(name)); }

// A concurrent step must hold at least one command, since `front()` on an empty list is undefined.
const PreparedCommand& first_command(const PipelineStep& step) {
  if (const auto* single = std::get_if<PipelineStep::Single>(&step.step)) return single->command;
  return std::get<PipelineStep::Concurrent>(step.step).commands.front();
}

// The pointers refer into `step`, so they hold only while the step lives and its command list is
// unchanged.
std::vector<const PreparedCommand*> commands_of(const PipelineStep& step) {
  std::vector<const PreparedCommand*> out;
  if (const auto* single = std::get_if<PipelineStep::Single>(&step.step))
    out.push_back(&single->command);
  else
    for (const auto& c : std::get<PipelineStep::Concurrent>(step.step).commands) out.push_back(&c);
  return out;
}

// One unnamed command gives "…", three give "…×3". Both callers check for a nonzero count first.
std::string placeholder(size_t unnamed) { return unnamed == 1 ? "…" : fmt::format("…×{}", unnamed); }

// Starts one group; false when the child could not be started (already warned).
Result<void> start_group(const git::Repository& repo, const HookGroup& group) {
  // The first step's source stands for the whole group in the spec and the log name, and "HEAD"
  // replaces a missing branch.
  PipelineSpec spec;
  spec.worktree_path = group.worktree_path;
  spec.branch = group.branch ? *group.branch : "HEAD";
  spec.hook_type = group.hook_type;
  spec.source = group.steps.front().second;
  for (const auto& [step, source] : group.steps) spec.steps.push_back(step);

  auto json = spec.serialize();
  if (!json) return std::move(json).error().context("failed to serialize pipeline spec");
  std::string buffer;
  buffer.reserve(128);
  buffer += *json;
  auto program = process::own_executable();
  if (!program) return std::move(program).error().context("failed to resolve qv binary path");

  auto started = process::spawn_pipeline(repo, group.worktree_path, *program, {"hook", "run-pipeline"}, spec.branch,
                                         process::HookLog::hook("runner", spec.source, spec.hook_type), buffer);
  if (!started) {
    // A child that does not start costs a warning and still returns ok, so the caller's loop goes
    // on to the next group.
    output::eprintln(styling::warning_message("Failed to spawn pipeline: " +
                                              git::error::format_error_chain(started.error())));
    return ok();
  }
  // Reached only after a successful spawn, so a failed one adds no command log entry here.
  command_log::log_command(fmt::format("{} {} runner", errors::display_name(spec.hook_type),
                                       errors::display_name(spec.source)),
                           fmt::format("{} hook run-pipeline", program->string()), std::nullopt, std::nullopt);
  return ok();
}

}  // namespace

// Works in two passes. The first counts commands and looks for a name; with none, the label and
// count suffice ("user ×3"). The second lists names and folds each run of unnamed commands into
// one placeholder: a step with a and b, two unnamed steps, then c, all from the user, give "a & b,
// …×2, c (user)". The label comes from the first step, so the steps are expected to share one
// source.
std::string announce_hooks(const HookSelection& steps) {
  if (steps.empty()) return {};
  std::string label(errors::display_name(steps.front().second));
  size_t total = 0;
  bool any_named = false;
  for (const auto& [step, source] : steps)
    for (const auto* c : commands_of(step)) {
      ++total;
      any_named = any_named || c->name.has_value();
    }
  if (!any_named) return total == 1 ? label : fmt::format("{} ×{}", label, total);

  std::vector<std::string> parts;
  size_t unnamed = 0;
  for (const auto& [step, source] : steps) {
    std::vector<std::string> names;
    for (const auto* c : commands_of(step)) {
      if (c->name)
        names.push_back(shown_name(*c->name));
      else
        ++unnamed;
    }
    // A step without names only adds to the running count. The next named step flushes that count
    // ahead of its own names, and `exchange` resets it to zero for the next run.
    if (names.empty()) continue;
    if (unnamed) parts.push_back(placeholder(std::exchange(unnamed, 0)));
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : " & ") + n;
    parts.push_back(std::move(joined));
  }
  if (unnamed) parts.push_back(placeholder(unnamed));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out + " (" + label + ")";
}

// Unlike `announce_hooks`, unnamed commands leave no trace here: steps {a, b}, {unnamed}, {c} give
// "a & b, c", and steps with no names at all give an empty string.
std::string format_step_names(const std::vector<std::vector<std::optional<std::string>>>& steps) {
  std::string out;
  for (const auto& step : steps) {
    std::string joined;
    for (const auto& name : step)
      if (name) joined += (joined.empty() ? "" : " & ") + shown_name(*name);
    if (joined.empty()) continue;
    out += (out.empty() ? "" : ", ") + joined;
  }
  return out;
}

Result<void> spawn_hook_pipeline(const git::Repository& repo, std::vector<HookGroup> groups,
                                 const std::vector<fs::path>& removed_worktrees, bool announce_branch) {
  std::vector<HookGroup> runnable;
  bool skipped = false;
  for (auto& group : groups) {
    bool removed = std::any_of(removed_worktrees.begin(), removed_worktrees.end(),
                               [&](const fs::path& p) { return same_worktree_path(p, group.worktree_path); });
    if (!removed) {
      // Only a kept group is moved from; the skip warning below still reads the group in place.
      runnable.push_back(std::move(group));
      continue;
    }
    skipped = true;
    output::eprintln(styling::warning_message(
        fmt::format("Skipped {}: {} — worktree removed @ {}", errors::display_name(group.hook_type),
                    announce_hooks(group.steps), styling::bold(path::format_path_for_terminal(group.worktree_path)))));
  }
  // Printed once, however many groups were skipped.
  if (skipped)
    output::eprintln(styling::hint_message("To run commands in a worktree before it is removed, use " +
                                           styling::underline("pre-remove")));
  if (runnable.empty()) return ok();

  // Batches by announce path, in order of first appearance.
  std::vector<std::vector<const HookGroup*>> batches;
  // The batches store pointers into `runnable`, which must not grow or be reordered from here on.
  for (const auto& group : runnable) {
    auto it = std::find_if(batches.begin(), batches.end(), [&](const auto& batch) {
      const auto& path = batch.front()->announce_path;
      // Groups without a path match only each other. Once presence agrees, a set `*path` implies
      // that the group's path is set too, which the next line's dereference relies on.
      if (path.has_value() != group.announce_path.has_value()) return false;
      return !path || same_worktree_path(*path, *group.announce_path);
    });
    if (it == batches.end())
      batches.push_back({&group});
    else
      it->push_back(&group);
  }

  for (const auto& batch : batches) {
    std::vector<std::pair<HookType, std::vector<std::string>>> by_type;
    for (const auto* group : batch) {
      auto it = std::find_if(by_type.begin(), by_type.end(), [&](const auto& e) { return e.first == group->hook_type; });
      if (it == by_type.end()) {
        by_type.push_back({group->hook_type, {}});
        // `push_back` may reallocate and invalidate `it`, so it is pointed at the new last
        // element.
        it = by_type.end() - 1;
      }
      it->second.push_back(announce_hooks(group->steps));
    }
    std::string suffix;
    if (announce_branch && batch.front()->branch) suffix = " for " + shown_name(*batch.front()->branch);

    if (logging::verbosity() >= 1) {
      for (const auto& [type, descriptions] : by_type) {
        // The search cannot fail, as `by_type` was built from this same batch. The variables shown
        // are those of the type's first command only.
        const auto* first = *std::find_if(batch.begin(), batch.end(), [&, wanted = type](const HookGroup* g) { return g->hook_type == wanted; });
        const PreparedCommand& command = first_command(first->steps.front().first);
        output::eprintln(styling::info_message(styling::bold(errors::display_name(type)) + " template variables:") +
                         "\n" + styling::format::format_with_gutter(format_hook_template_vars(type, command.context)));
      }
    }
    // Descriptions of one type are joined under its name, as in "post-start: user; install
    // (project)"; a further type follows after another "; ".
    std::string text;
    for (const auto& [type, descriptions] : by_type) {
      std::string part = std::string(errors::display_name(type)) + suffix + ": ";
      for (size_t i = 0; i < descriptions.size(); ++i) part += (i ? "; " : "") + descriptions[i];
      text += (text.empty() ? "" : "; ") + part;
    }
    if (const auto& path = batch.front()->announce_path)
      output::eprintln(styling::progress_message("Running " + text + " @ " +
                                                 styling::bold(path::format_path_for_terminal(*path))));
    else
      output::eprintln(styling::progress_message("Running " + text));

    // An error ends the whole run: later groups of this batch, though announced, and all later
    // batches are not started.
    for (const auto* group : batch) QV_TRY_VOID(start_group(repo, *group));
  }
  return ok();
}

PendingHooks::PendingHooks(git::Repository repo, bool announce_branch)
    : repo_(std::move(repo)), announce_branch_(announce_branch) {}

// After `start` or `take` the list is empty and nothing happens here. The result can be dropped
// because the failure was already printed.
PendingHooks::~PendingHooks() {
  if (!groups_.empty()) (void)start_or_warn();
}

bool PendingHooks::start_or_warn() {
  auto started = start();
  if (started) return true;
  output::eprintln(styling::warning_message("Failed to spawn pending hooks: " +
                                            git::error::format_error_chain(started.error())));
  return false;
}

// The groups are taken out before anything can fail, so after an error the destructor does not try
// them again. The empty check comes before the repository check, so a default-constructed record
// with nothing planned succeeds.
Result<void> PendingHooks::start() {
  std::vector<HookGroup> groups = take();
  if (groups.empty()) return ok();
  if (!repo_) return Error::msg("pending hooks have no repository");
  return spawn_hook_pipeline(*repo_, std::move(groups), removed_worktrees_, announce_branch_);
}

// `exchange` leaves a truly empty vector behind, which `empty` and the destructor depend on; a
// plain move would not state that.
std::vector<HookGroup> PendingHooks::take() { return std::exchange(groups_, {}); }

}  // namespace qv::hooks
