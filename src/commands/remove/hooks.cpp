/*
 * Looks for pre-remove, post-remove and post-switch hooks in the user's settings and in the
 * project's, and turns the first type with steps in either into an error, so a caller gets a
 * result only when hooks are off or there are none to run.
 */
#include "commands/remove/hooks.hpp"

#include <fmt/format.h>

#include "config/loading/project_identity.hpp"
#include "config/records/project.hpp"
#include "config/records/user.hpp"
#include "errors/hook_kinds.hpp"
#include "git/repository/mod.hpp"
#include "styling/message.hpp"

namespace qv::commands::remove {

namespace {

constexpr errors::HookType kRemovalHookTypes[] = {errors::HookType::PreRemove, errors::HookType::PostRemove,
                                                  errors::HookType::PostSwitch};

bool configures(const config::HooksConfig& hooks, errors::HookType type) {
  const auto& body = hooks.get(type);
  // A body that is present but has no steps counts as not configured.
  return body && !body->steps.empty();
}

}  // namespace

Result<RemovalHooks> collect_removal_hooks(const git::Repository& repo, const config::UserConfig& config,
                                           bool run_hooks) {
  RemovalHooks hooks;
  // With hooks off the project's configuration is not loaded, so one that fails to load cannot
  // stop the call.
  if (!run_hooks) return hooks;
  std::optional<config::ProjectIdentity> identity;
  // A failed lookup is dropped: the user's hooks are then resolved with no identity.
  if (auto id = repo.project_identifier()) identity = *id;
  config::HooksConfig user = config.effective_hooks(identity);
  QV_TRY(std::optional<config::ProjectConfig> project, repo.project_config());
  for (errors::HookType type : kRemovalHookTypes) {
    if (configures(user, type) || (project && configures(project->hooks, type)))
      return Error::msg(fmt::format("{} hooks are configured, and running them on removal is not available yet; to "
                                    "remove without them, run with {}",
                                    errors::display_name(type), styling::bold("--no-hooks")));
  }
  return hooks;
}

}  // namespace qv::commands::remove
