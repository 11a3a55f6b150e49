/*
 * Reads, sets and clears single pieces of stored state, each picked by a key string. The handle_
 * functions open the current repository and pass it to the state_key_ dispatchers, which compare
 * the key with literals and hand over to one function per key. Default branch, previous branch and
 * markers are git config values under `quorvel.`, while CI status and logs are files below the git
 * common directory. The branch-bound keys first turn the optional argument into a branch name with
 * target_branch, so a failure there ends the command before anything is written or removed.
 */
#include "commands/config/state/keys.hpp"

#include <fmt/format.h>

#include "app_error/render_style.hpp"
#include "cache/kinds.hpp"
#include "cache/records.hpp"
#include "cache/store.hpp"
#include "commands/config/state/logs.hpp"
#include "commands/config/state/markers.hpp"
#include "commands/config/state/page.hpp"
#include "commands/listing/ci_status/ci_status.hpp"
#include "commands/listing/ci_status/display.hpp"
#include "commands/listing/json_output/build.hpp"
#include "config/state_keys.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/project_config.hpp"
#include "git/repository/remotes.hpp"
#include "git/repository/tool_state.hpp"
#include "git/repository/worktrees.hpp"
#include "shell_exec/command_error.hpp"
#include "git/error.hpp"
#include "git/git.hpp"
#include "list_json/records.hpp"
#include "output/json.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::state {

namespace {

using Json = nlohmann::ordered_json;
using git::GitError;
using git::Repository;

using qv::config::marker_key;

// The shorter list goes with state_key_set, which has no case for ci-status or logs; get and clear
// share the longer one.
Error unknown_key(const std::string& key, bool set) {
  return Error::msg(fmt::format("Unknown key: {}. Valid keys: {}", key,
                                set ? "default-branch, previous-branch, marker"
                                    : "default-branch, previous-branch, ci-status, marker, logs"));
}

// The branch of `--branch` (default "@").
Result<std::string> target_branch(const Repository& repo, const std::optional<std::string>& branch,
                                  std::string_view action) {
  return git::resolve_branch_arg(repo, branch.value_or("@"), action);
}

// Outside a repository (git's exit code 128), marker set and clear do nothing.
bool outside_repository(const Error& error) {
  // The error need not hold a CommandError, so the pointer is tested before its exit code. Errors
  // of another kind count as real failures and reach the user.
  const auto* failed = error.find<errors::CommandError>();
  return failed != nullptr && failed->exit_code == 128;
}

// An undeterminable default branch is an error with advice, unlike an unset previous branch or
// marker, which prints an empty value and succeeds.
Result<void> get_default_branch(const Repository& repo) {
  auto branch = repo.default_branch();
  if (!branch)
    return Error::of(GitError(GitError::Other{"Cannot determine default branch; to configure one, run " +
                                              app_error::style::bold("qv config state default-branch set BRANCH")}));
  print_value(*branch);
  return {};
}

Result<void> get_previous_branch(const Repository& repo) {
  auto v = repo.config_value("quorvel.history");
  // Two levels are tested: the read may fail, or it may succeed with the key unset. Both print an
  // empty string.
  print_value(v && *v ? **v : std::string());
  return {};
}

// Plain output needs just the marker text and takes it from git::branch_marker. JSON output reads
// the config value itself, because it also reports the time the marker was set.
Result<void> get_marker(const Repository& repo, const std::optional<std::string>& branch_arg, bool json) {
  QV_TRY(std::string branch, target_branch(repo, branch_arg, "get marker"));
  if (!json) {
    auto marker = git::branch_marker(repo, branch);
    print_value(marker && marker->marker ? *marker->marker : std::string());
    return {};
  }
  auto v = repo.config_value(marker_key(branch));
  // A failed read, an unset key and an empty value all print a bare null. A value that is present
  // but yields no marker still prints an object, with the branch name and null in the fields that
  // could not be read.
  if (!v || !*v || (*v)->empty()) return output::json::print_json(Json(nullptr));
  auto stored = cache::read_stored_marker(**v);
  Json out = Json::object();
  out["branch"] = branch;
  out["marker"] = stored && stored->marker ? Json(*stored->marker) : Json(nullptr);
  out["set_at"] = stored && stored->set_at ? Json(*stored->set_at) : Json(nullptr);
  return output::json::print_json(out);
}

// The local branch, else the remote-tracking one, with its head.
Result<git::BranchRef> ci_branch_ref(const Repository& repo, const std::string& branch) {
  // Full ref names keep the two namespaces apart: for "origin/topic" the candidates are
  // refs/heads/origin/topic and refs/remotes/origin/topic. One git call asks for both.
  std::string local = "refs/heads/" + branch, remote = "refs/remotes/" + branch;
  QV_TRY(std::string listed,
         repo.current_worktree()
             .run_command({"for-each-ref", "--format=%(refname)%00%(objectname)", local, remote})
             .context("list refs for ci-status"));
  std::optional<std::string> local_head, remote_head;
  for (std::string_view line : utils::split(listed, '\n')) {
    // The carriage return has to go before the split, or it would end up as the last character of
    // the commit id.
    if (line.ends_with('\r')) line.remove_suffix(1);
    // %00 in the format makes git write a NUL between name and id. A ref name cannot contain one,
    // so the first NUL is the boundary, and a line without it is skipped.
    size_t nul = line.find('\0');
    if (nul == std::string_view::npos) continue;
    std::string_view ref = line.substr(0, nul), head = line.substr(nul + 1);
    // for-each-ref also treats a pattern as a path prefix, so asking for refs/heads/topic can list
    // refs/heads/topic/a. Comparing the whole name keeps such refs out.
    if (ref == local) local_head = std::string(head);
    if (ref == remote) remote_head = std::string(head);
  }
  // The local branch wins when both refs exist, whatever order git listed them in.
  if (local_head) return git::BranchRef::local(branch, *local_head);
  if (remote_head) {
    // The remote form of BranchRef wants the remote's name and the branch name separately, so the
    // combined name is split here.
    auto split = git::split_remote_branch(repo, branch);
    if (!split) return Error::msg("remote branch has no remote prefix");
    return git::BranchRef::remote(split->first, split->second, *remote_head);
  }
  return Error::of(GitError(GitError::BranchNotFound{branch, git::is_valid_branch_name(branch), std::nullopt,
                                                     git::detect_forge_platform(repo)}));
}

// The status stays empty in two cases: the ref gives no CiBranch, or the lookup finds nothing.
// Both come out as null in JSON and as "no-ci" in plain output.
Result<void> get_ci_status(const Repository& repo, const std::optional<std::string>& branch_arg, bool json) {
  QV_TRY(std::string branch, target_branch(repo, branch_arg, "get ci-status"));
  QV_TRY(git::BranchRef ref, ci_branch_ref(repo, branch));
  std::optional<cache::PrStatus> status;
  // The commit id is the head that ci_branch_ref read, so the lookup concerns the ref chosen
  // there, local or remote.
  if (auto ci = listing::ci_status::CiBranch::of(ref)) status = listing::ci_status::ci_status_for_branch(repo, *ci, ref.commit_sha());
  if (json) {
    if (!status) return output::json::print_json(Json(nullptr));
    return output::json::print_json(list_json::to_json(listing::json_output::from_pr_status(*status, git::forge_platform(repo))));
  }
  print_value(status ? listing::ci_status::display_word(status->ci_status) : "no-ci");
  return {};
}

// A branch that does not exist locally brings a warning and is stored all the same. Only a failing
// rev-parse call or a failing config write stops the command.
Result<void> set_default_branch(const Repository& repo, const std::string& branch) {
  QV_TRY(bool exists, git::rev_parse_commit(repo, "refs/heads/" + branch));
  if (!exists) print_warning(fmt::format("Branch {} does not exist locally", bold_shown(branch)));
  QV_TRY_VOID(repo.set_config_value("quorvel.default-branch", branch));
  print_success(fmt::format("Set default branch to {}", bold_shown(branch)));
  return {};
}

// The name is written first and the path entry removed after it. A path kept from an earlier entry
// would otherwise stand beside a branch it was not stored with. If the removal fails, the new name
// is already in place and no success message appears.
Result<void> set_previous_branch(const Repository& repo, const std::string& branch) {
  QV_TRY_VOID(repo.set_config_value("quorvel.history", branch));
  QV_TRY_VOID(repo.unset_config_value("quorvel.history-path"));
  print_success(fmt::format("Set previous branch to {}", bold_shown(branch)));
  return {};
}

// The success message names the resolved branch, not the argument, so a call without `--branch`
// shows which branch received the marker.
Result<void> set_marker(const Repository& repo, const std::string& value, const std::optional<std::string>& branch_arg) {
  QV_TRY(std::string branch, target_branch(repo, branch_arg, "set marker"));
  QV_TRY_VOID(write_branch_marker(repo, branch, value));
  print_success(fmt::format("Set marker for {} to {}", bold_shown(branch), bold_shown(value)));
  return {};
}

// Nothing to remove is not an error: the command reports it and succeeds, as the other clear
// functions here do.
Result<void> clear_default_branch(const Repository& repo) {
  QV_TRY(bool removed, repo.unset_config_value("quorvel.default-branch"));
  if (removed)
    print_success("Cleared default branch cache");
  else
    print_info("No default branch cache to clear");
  return {};
}

// With `all` set the branch argument is not looked at, and no branch has to be resolved.
Result<void> clear_marker(const Repository& repo, const std::optional<std::string>& branch_arg, bool all) {
  if (all) {
    QV_TRY(uint64_t n, clear_all_markers(repo));
    if (!print_cleared(n, "marker", "markers")) print_info("No markers to clear");
    return {};
  }
  QV_TRY(std::string branch, target_branch(repo, branch_arg, "clear marker"));
  QV_TRY(bool removed, remove_branch_marker(repo, branch));
  if (removed)
    print_success(fmt::format("Cleared marker for {}", bold_shown(branch)));
  else
    print_info(fmt::format("No marker set for {}", bold_shown(branch)));
  return {};
}

// With `all` the stored highest request number goes too, through clear_ci_cache. For a single
// branch just that branch's cache entry is removed and the number stays.
Result<void> clear_ci_status(const Repository& repo, const std::optional<std::string>& branch_arg, bool all) {
  if (all) {
    QV_TRY(uint64_t n, clear_ci_cache(repo));
    if (!print_cleared(n, "CI cache entry", "CI cache entries")) print_info("No CI cache entries to clear");
    return {};
  }
  QV_TRY(std::string branch, target_branch(repo, branch_arg, "clear ci-status"));
  QV_TRY(bool removed, cache::remove_entry(cache::ci_cache_path(repo.git_common_dir(), branch)));
  if (removed)
    print_success(fmt::format("Cleared CI cache for {}", bold_shown(branch)));
  else
    print_info(fmt::format("No CI cache for {}", bold_shown(branch)));
  return {};
}

}  // namespace

// The value is a record holding text and time in epoch seconds, not the bare text. get_marker and
// read_branch_markers parse it back with cache::read_stored_marker, so writer and reader must keep
// to one format.
Result<void> write_branch_marker(const Repository& repo, std::string_view branch, std::string_view marker) {
  return repo.set_config_value(marker_key(branch), cache::marker_record_text(marker, utils::now_epoch_secs()));
}

Result<bool> remove_branch_marker(const Repository& repo, std::string_view branch) {
  return repo.unset_config_value(marker_key(branch));
}

// Both keys are unset before the test, so a path left without a name still counts as something
// cleared. If the first removal fails, the second is not tried.
Result<bool> clear_previous_branch(const Repository& repo) {
  QV_TRY(bool history, repo.unset_config_value("quorvel.history"));
  QV_TRY(bool path, repo.unset_config_value("quorvel.history-path"));
  if (!history && !path) return false;
  print_success("Cleared previous branch");
  return true;
}

Result<uint64_t> clear_ci_cache(const Repository& repo) {
  QV_TRY(size_t entries, cache::clear_entries(cache::cache_dir(repo.git_common_dir(), cache::kCiStatus)));
  QV_TRY(bool max, cache::clear_max_pr_number(repo.git_common_dir()));
  // The stored number counts as one more item: three cache entries and a recorded number give 4,
  // three entries alone give 3.
  return static_cast<uint64_t>(entries) + (max ? 1 : 0);
}

// Here a missing repository is an error for every key, marker included, since there is no value to
// print.
Result<void> handle_state_key_get(const std::string& key, const std::optional<std::string>& branch, bool json) {
  QV_TRY(Repository repo, Repository::current());
  return state_key_get(repo, key, branch, json);
}

// The `json` flag reaches just marker and ci-status; the other two keys print plain text and
// ignore the branch argument as well.
Result<void> state_key_get(const Repository& repo, const std::string& key, const std::optional<std::string>& branch,
                           bool json) {
  if (key == "default-branch") return get_default_branch(repo);
  if (key == "previous-branch") return get_previous_branch(repo);
  if (key == "marker") return get_marker(repo, branch, json);
  if (key == "ci-status") return get_ci_status(repo, branch, json);
  return unknown_key(key, false);
}

// Setting a marker outside a repository succeeds silently; the other keys return the error from
// opening the repository.
Result<void> handle_state_key_set(const std::string& key, const std::string& value,
                                  const std::optional<std::string>& branch) {
  auto repo = Repository::current();
  if (!repo) {
    if (key == "marker" && outside_repository(repo.error())) return {};
    return std::move(repo).error();
  }
  return state_key_set(*repo, key, value, branch);
}

// For the first two keys the value is itself a branch name and is stored as given, while `branch`
// matters for marker alone.
Result<void> state_key_set(const Repository& repo, const std::string& key, const std::string& value,
                           const std::optional<std::string>& branch) {
  if (key == "default-branch") return set_default_branch(repo, value);
  if (key == "previous-branch") return set_previous_branch(repo, value);
  if (key == "marker") return set_marker(repo, value, branch);
  return unknown_key(key, true);
}

// Clearing follows the same rule as setting: outside a repository the marker key is a silent
// success and other keys fail.
Result<void> handle_state_key_clear(const std::string& key, const std::optional<std::string>& branch, bool all) {
  auto repo = Repository::current();
  if (!repo) {
    if (key == "marker" && outside_repository(repo.error())) return {};
    return std::move(repo).error();
  }
  return state_key_clear(*repo, key, branch, all);
}

Result<void> state_key_clear(const Repository& repo, const std::string& key, const std::optional<std::string>& branch,
                             bool all) {
  if (key == "default-branch") return clear_default_branch(repo);
  if (key == "previous-branch") {
    // clear_previous_branch prints its own success line, so only the case where it removed nothing
    // needs a message here.
    QV_TRY(bool printed, clear_previous_branch(repo));
    if (!printed) print_info("No previous branch to clear");
    return {};
  }
  if (key == "marker") return clear_marker(repo, branch, all);
  if (key == "ci-status") return clear_ci_status(repo, branch, all);
  // Logs belong to the repository as a whole, so neither the branch nor `all` plays a part.
  if (key == "logs") return clear_logs_command(repo);
  return unknown_key(key, false);
}

}  // namespace qv::commands::config::state
