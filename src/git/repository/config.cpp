/*
 * Answers git configuration lookups from one `config --list -z` snapshot kept in the repository's
 * shared cells. The first lookup fills the cell, later ones read it under the shared lock, and
 * reloads and writes change it under the exclusive lock. Writes go to git first and reach the
 * snapshot only once git has accepted them.
 */
#include "git/git.hpp"
#include "git/parse.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {
const std::vector<std::string> kConfigList = {"config", "--list", "-z"};
}

Result<GitConfigSnapshot> Repository::load_config_snapshot() const {
  detail::GitCommand cmd{kConfigList, git_common_dir_, {}, {}};
  auto out = detail::run_captured(cmd);
  if (!out) return std::move(out).error().context("failed to read git config");
  if (!out->status.success()) return detail::command_error(kConfigList, *out);
  return parse::parse_config_list(out->stdout_bytes);
}

detail::GitCommand detail::config_list_command(const fs::path& dir) { return GitCommand{kConfigList, dir, {}, {}}; }

void detail::adopt_git_config(const fs::path& dir, Result<GitOutput> out) {
  // A failed listing is dropped without an error; nothing is put in the cache for this directory.
  if (!out || !out->status.success()) return;
  auto snap = parse::parse_config_list(out->stdout_bytes);
  // With this extension on, git also reads a config file of each worktree, so one listing cannot
  // stand for them all.
  if (auto v = snap.last("extensions.worktreeconfig"); v && parse_bool(*v)) return;
  config_snapshot_cache().put(dir, std::make_shared<const GitConfigSnapshot>(std::move(snap)));
}

Result<void> Repository::ensure_config() const {
  auto r = cache_->git_config.get_or_try_init([&] { return load_config_snapshot(); });
  if (!r) return std::move(r).error();
  return {};
}

Result<void> Repository::reload_config_snapshot() const {
  // Without a snapshot the first load is already fresh.
  if (!cache_->git_config.is_set()) return ensure_config();
  // Git runs before the lock is taken, so readers are not held up, and a failure keeps the old
  // snapshot.
  QV_TRY(GitConfigSnapshot fresh, load_config_snapshot());
  std::unique_lock lock(cache_->git_config_lock);
  if (GitConfigSnapshot* snap = cache_->git_config.get_mut()) *snap = std::move(fresh);
  return {};
}

Result<std::optional<std::string>> Repository::config_value(std::string_view key) const {
  std::string k = normalize_config_key(key);
  QV_TRY_VOID(ensure_config());
  std::shared_lock lock(cache_->git_config_lock);
  // Git lists a repeated key in rising precedence, so the last entry is the effective one.
  return cache_->git_config.get()->last(k);
}

Result<void> Repository::set_config_value(std::string_view key, std::string_view value) const {
  QV_TRY(std::string ignored, run_git({"config", std::string(key), std::string(value)}));
  (void)ignored;
  remember_config_value(key, value);
  return {};
}

void Repository::remember_config_value(std::string_view key, std::string_view value) const {
  // With no snapshot loaded there is nothing to update: the first load will read the written value
  // from git.
  if (GitConfigSnapshot* snap = cache_->git_config.get_mut()) {
    std::unique_lock lock(cache_->git_config_lock);
    snap->replace(normalize_config_key(key), std::string(value));
  }
}

Result<bool> Repository::unset_config_value(std::string_view key) const {
  Args args = {"config", "--unset-all", std::string(key)};
  QV_TRY(GitOutput out, run_git_output(args));
  // Exit code 5 means the key was not set. That is no error: the result is false, and the snapshot
  // still drops the key.
  if (out.status.code != 0 && out.status.code != 5) return detail::command_error(args, out);
  if (GitConfigSnapshot* snap = cache_->git_config.get_mut()) {
    std::unique_lock lock(cache_->git_config_lock);
    snap->remove(normalize_config_key(key));
  }
  return out.status.code == 0;
}

}  // namespace qv::git
