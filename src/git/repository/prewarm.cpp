#include <thread>

#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"
#include "git/repository/registry.hpp"
#include "path/canonical.hpp"

namespace qv::git {

namespace fs = std::filesystem;

void Repository::prewarm_rev_parse_batch(const fs::path& base) {
  auto out = detail::run_captured(detail::GitCommand{
      {"rev-parse", "--git-common-dir", "--is-inside-work-tree", "--show-toplevel", "--git-dir", "--symbolic-full-name", "HEAD"},
      base, {}, {}});
  if (!out) return;
  auto batch = parse::parse_rev_parse_batch(out->stdout_bytes, out->exit_code.value_or(-1));
  if (!batch || !is_valid_utf8(batch->common_dir)) return;
  fs::path common = batch->common_dir;
  if (common.is_relative()) common = base / common;
  auto canon_common = path::canonicalize(common);
  if (!canon_common) return;
  git_common_dir_cache().put(base, *canon_common);
  if (!batch->toplevel) return;
  fs::path key = path::canonicalize(base).value_or(base);
  if (is_valid_utf8(*batch->toplevel))
    if (auto top = path::canonicalize(*batch->toplevel)) worktree_root_cache().put(key, *top);
  if (batch->git_dir && is_valid_utf8(*batch->git_dir)) {
    fs::path gd = *batch->git_dir;
    if (gd.is_relative()) gd = base / gd;
    if (auto c = path::canonicalize(gd)) worktree_git_dir_cache().put(key, *c);
  }
  if (batch->head_ref && is_valid_utf8(*batch->head_ref)) {
    const std::string& h = *batch->head_ref;
    worktree_branch_cache().put(key, h.starts_with("refs/heads/") ? std::optional<std::string>(h.substr(11)) : std::nullopt);
  }
}

void prewarm() {
  const fs::path base = base_directory_or_dot();
  bool need_rev_parse = !git_common_dir_cache().contains(base);
  bool need_config = !config_snapshot_cache().contains(base);
  if (!need_rev_parse && !need_config) return;
  {
    std::optional<std::jthread> rev_parse, config;
    if (need_rev_parse) rev_parse.emplace([&] { Repository::prewarm_rev_parse_batch(base); });
    if (need_config) config.emplace([&] { Repository::load_git_config(base); });
  }
  if (!config_snapshot_cache().contains(base)) {
    if (auto common = git_common_dir_cache().get(base)) {
      auto out = detail::run_captured(detail::GitCommand{{"config", "--list", "-z"}, *common, {}, {}});
      if (out && out->success())
        config_snapshot_cache().put(base, std::make_shared<const GitConfigSnapshot>(parse::parse_config_list(out->stdout_bytes)));
    }
  }
}

namespace {
// git's file-system monitor daemon has no backend on some platforms (Linux among them);
// ask git once per process whether this build has it.
bool fsmonitor_daemon_built_in() {
  static const bool built_in = [] {
    auto out = detail::run_captured(detail::GitCommand{{"version", "--build-options"}, std::nullopt, {}, {}});
    return out && out->success() && out->stdout_bytes.find("feature: fsmonitor--daemon") != std::string::npos;
  }();
  return built_in;
}
}  // namespace

void Repository::start_fsmonitor(const fs::path& dir) {
  if (!fsmonitor_daemon_built_in()) return;
  (void)detail::run_direct(detail::GitCommand{{"fsmonitor--daemon", "start"}, dir, {}, {}});
}

}  // namespace qv::git
