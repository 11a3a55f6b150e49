#include "hooks/background.hpp"

namespace qv::hooks {

Result<void> spawn_hook_pipeline(const git::Repository&, std::vector<HookGroup>, const std::vector<std::filesystem::path>&,
                                 bool) {
  return Error::msg("background hook pipelines are not built yet");
}

PendingHooks::PendingHooks(git::Repository repo, bool announce_branch)
    : repo_(std::move(repo)), announce_branch_(announce_branch) {}
PendingHooks::PendingHooks(PendingHooks&& other) noexcept = default;
PendingHooks& PendingHooks::operator=(PendingHooks&& other) noexcept = default;
PendingHooks::~PendingHooks() = default;
Result<void> PendingHooks::start() { return Result<void>(); }
std::vector<HookGroup> PendingHooks::take() { return std::exchange(groups_, {}); }

std::string announce_hooks(const HookSelection&) { return {}; }
std::string format_step_names(const std::vector<std::vector<std::optional<std::string>>>&) { return {}; }

}  // namespace qv::hooks
