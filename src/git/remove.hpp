#pragma once
// Removing a worktree through the trash: the directory is renamed into
// <git common dir>/qv/trash/ and git's entry pruned at once; the sweep deletes the
// directory later, usually in a detached `_drain-trash` child.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "git/ref_deletion.hpp"
#include "utils/fd.hpp"

namespace qv::git {
class Repository;
class RefSnapshot;
class WorkingTree;
}  // namespace qv::git

namespace qv::git::remove {

struct IndexFacts;

enum class DeleteBranch { Keep = 0, WhenIntegrated = 1, Force = 2 };

// A worktree waits under "<entry name>.staging" in the trash while its changes are judged;
// the name is no trash entry, so no sweep deletes it (see `settle_abandoned_stagings`).
inline constexpr std::string_view kStagingSuffix = ".staging";

struct RemovalOptions {
  std::optional<std::string> branch;
  std::optional<std::string> target;  // "HEAD" when absent
  bool force = false;                 // discard uncommitted changes, after a backup
  DeleteBranch delete_branch = DeleteBranch::Keep;
  const IndexFacts* index = nullptr;  // as planning read them
  // The directory that the printed qv commands name (`qv -C <it>`); none: they run where qv runs.
  std::optional<std::filesystem::path> commands_in = std::nullopt;
};

struct RemovalOutput {
  // The trash entry now holding the directory; none when git removed it (the fallback).
  std::optional<std::filesystem::path> staged_path;
  // None when no deletion was attempted; a failure is a `BranchDeletionFailed` error.
  std::optional<Result<ref_deletion::BranchDeletion>> branch_deletion;
};

// The worktree at `path` removed: staged into the trash, else `git worktree remove`; then
// its branch deleted as asked. A failed branch deletion never fails the removal.
Result<RemovalOutput> remove_worktree(const Repository& repo, const RefSnapshot& snapshot,
                                      const std::filesystem::path& path, const RemovalOptions& options);
// What becomes of a staged worktree's administrative entry: deleted at once, moved into the
// staged directory, where the trash sweep that follows deletes it with the rest, or left to
// the caller (`Repository::worktree_prune_state`), which deletes it beside other work.
enum class AdminEntry { Delete, WithStaged, Left };
// The checks that need no rename (ownership, lock, nested worktrees, submodule work), the
// rename to a staging place in the trash, then cleanliness or a backup judged there, and
// the entry and the prune. None: the rename failed, the worktree was judged at its path and
// is still there; an error: the worktree is at its path (or, when putting it back failed,
// where the warning says). `known`: the index facts planning read (see `read_index_facts`).
// `beside_check` runs on a thread of its own while the staged directory is judged (only once
// the rename succeeded): what waits for the outcome can start meanwhile.
Result<std::optional<std::filesystem::path>> stage_worktree_into_trash(
    const Repository& repo, const std::filesystem::path& path, const std::optional<std::string>& branch, bool force,
    const IndexFacts* known = nullptr, AdminEntry admin = AdminEntry::Delete,
    const std::function<void()>& beside_check = {}, const std::optional<std::filesystem::path>& commands_in = {});
// Stops git's file-system monitor daemon of the worktree (`git_dir` its git directory) when
// one is listening there; never fails.
void stop_fsmonitor_daemon(const WorkingTree& wt, const std::filesystem::path& git_dir);
// `Repository::at(dir)` for `dir`, a listed worktree of `repo`, without asking git again for
// the common directory they share; with `same_config`, nor for the configuration where `dir`
// is `repo`'s own worktree (no command has run since it was read).
Result<Repository> open_in_worktree(const Repository& repo, const std::filesystem::path& dir, bool same_config);

// Files (and links) removed and their sizes; the deleting thread adds, a display reads.
struct RemovalProgress {
  std::atomic<uint64_t> files{0};
  std::atomic<uint64_t> bytes{0};
};

// The trash directory opened without following a link: `qv` and `qv/trash` of the git common
// directory each a real directory. None when it is missing; none, with a warning naming it,
// when either is a symbolic link or no directory: nothing is moved into it or deleted there.
// `create` makes each of them that is missing first (never through a link).
std::optional<utils::UniqueFd> open_trash(const std::filesystem::path& trash_dir, bool create = false);
// Deletes every trash entry that can be deleted, one sweeper per trash at a time (an
// flock(2) on its `lock` file, never waited for); entries that fail stay for a later sweep.
Result<void> sweep_trash(const std::filesystem::path& trash_dir);
// The trash's `lock` file, opened for writing and created when missing.
Result<utils::UniqueFd> open_lock_file(const std::filesystem::path& trash_dir);
// "<name>-<epoch seconds>": valid UTF-8 with an unsigned decimal after the last "-".
bool is_trash_entry_name(const std::filesystem::path& entry);
// The trash entries of the trash, in listing order.
std::vector<std::filesystem::path> list_trash_entries(const std::filesystem::path& trash_dir);
// Whether a sweep should be started after a removal: the trash holds an entry, or a staging
// place whose removal no longer runs, and no other process holds its lock.
bool trash_needs_sweep(const std::filesystem::path& trash_dir);
// A staging place whose removal no longer runs (its lock is free) goes back to its worktree's
// path while git's entry remains and the path is free. Once git pruned the entry, its HEAD and
// index are gone and nobody can tell what its files hold beside their commits: it becomes a
// trash entry for the sweep to delete only when it holds nothing but its `.git` file. Anything
// else stays, with a warning that says where and, for a pruned entry, the commands that keep
// or delete its files; each place is named once per process. An entry of the place's name that
// git made after the place's stamp is another worktree's: the place is one git forgot. The
// worktree paths put back; `said`, when given, counts the places named or put back.
std::vector<std::filesystem::path> settle_abandoned_stagings(const std::filesystem::path& trash_dir,
                                                             size_t* said = nullptr);
// Whether the trash holds a staging place at all, a look that takes no lock: a lock taken and
// let go just before `settle_abandoned_stagings` may still be held for a moment by a child
// being started meanwhile, and the settlement would take the place for a running removal.
bool holds_staging_place(const std::filesystem::path& trash_dir);
// Deletes the file, link or tree `name` inside the open directory without following any link;
// counts what went.
Result<void> remove_tree_at(int dir_fd, const std::string& name, RemovalProgress& progress);
// The same, ignoring the deletion's error: whether nothing is there afterwards.
bool remove_all_at(int dir_fd, const std::string& name, RemovalProgress& progress);
// Deletes the file, link or tree at `path` without following any link; counts what went.
Result<void> remove_tree_with_progress(const std::filesystem::path& path, RemovalProgress& progress);
// Deletes the trash entry at `entry` inside its trash, opened as `open_trash` opens it
// (ignoring the deletion's error), and answers whether nothing is there afterwards.
bool remove_dir_all_if_exists(const std::filesystem::path& entry, RemovalProgress& progress);

namespace detail {
// Tests only: called by `sweep_trash` right after it released the lock, before it lists the
// trash again, so a test can stage an entry in that window.
void set_sweep_unlocked_hook_for_tests(void (*hook)(const std::filesystem::path& trash_dir));
}  // namespace detail

}  // namespace qv::git::remove
