#include "hooks/foreground.hpp"

namespace qv::hooks {

namespace {
Error not_built() { return Error::msg("foreground hooks are not built yet"); }
}  // namespace

bool NameFilter::applies_to(HookSource s) const {
  return source == Source::Any || (source == Source::User) == (s == HookSource::User);
}

Result<CollectedHooks> CollectedHooks::for_repository(const git::Repository&, const config::UserConfig&) {
  return not_built();
}
Result<HookEntries> load_hook_entries(const CommitContext&, HookType) { return not_built(); }
Result<bool> run_blocking_hooks(const CommitContext&, HookType, const VarPairs&, bool) { return not_built(); }
Result<bool> run_hook_commands(const CommitContext&, const std::optional<config::CommandConfig>&,
                               const std::optional<config::CommandConfig>&, HookType, const VarPairs&,
                               const std::vector<std::string>&, bool) {
  return not_built();
}
Result<HookSelection> select_hook_commands(const CommitContext&, const std::optional<config::CommandConfig>&,
                                           const std::optional<config::CommandConfig>&, HookType, const VarPairs&,
                                           const std::vector<std::string>&) {
  return not_built();
}
Result<HookSelection> prepare_hook_commands(const std::vector<std::pair<HookSource, config::CommandConfig>>&,
                                            const CommitContext&, const VarPairs&, HookType) {
  return not_built();
}
std::vector<NameFilter> parse_name_filters(const std::vector<std::string>&) { return {}; }
Result<void> plan_hooks_of_type(std::vector<HookGroup>&, const CommitContext&, HookType, const VarPairs&,
                                const std::optional<std::filesystem::path>&) {
  return not_built();
}
void group_hook_commands(std::vector<HookGroup>&, HookSelection, const CommitContext&, HookType,
                         const std::optional<std::filesystem::path>&) {}
void collect_hook_commands(CollectedHooks&, const std::filesystem::path&, const std::vector<HookType>&) {}
std::vector<std::string> available_command_labels(const config::CommandConfig&, HookSource) { return {}; }
bool same_worktree_path(const std::filesystem::path& a, const std::filesystem::path& b) { return a == b; }

}  // namespace qv::hooks
