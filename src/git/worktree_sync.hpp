#pragma once
// Moving a branch that a worktree has checked out takes two git runs: the ref moves first,
// then the worktree's index and files follow. Between the two, git shows that worktree's
// old files as staged changes that would undo the move. So the move is recorded under
// `<git common dir>/qv/syncs/` before the ref moves, and the record is locked while this
// process works on it; a record left by a killed qv is finished by the next qv command in
// the repository, keeping every change made in the worktree since. The lock of a branch's
// record is also the turn at moving that branch: merges into one branch take turns.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "path/command.hpp"
#include "utils/fd.hpp"

namespace qv::git {

class Repository;
class WorkingTree;

namespace worktree_sync {

// One move of a checked-out branch: its ref from `old_commit` to `new_commit`, then the
// index and files of `worktree`.
struct Move {
  std::string ref;  // refs/heads/<branch>
  std::filesystem::path worktree;
  std::string old_commit;
  std::string new_commit;
};

// How long a qv waits for another one to finish moving the same branch.
inline constexpr std::chrono::minutes kTurnLimit{10};

// This process's turn at moving one branch: the lock of the branch's record, its file empty
// while no move is recorded. Released when dropped; an empty record file then goes.
class BranchTurn {
 public:
  // Waits for the turn, saying once which process holds it, at most `limit`. An error when the
  // wait runs out, at once when the holder is an ancestor of this process (a merge started from
  // another's hook, which waits for it), or when the record holds a move that an interrupted
  // qv left unfinished.
  static Result<BranchTurn> take(const Repository& repo, const std::string& branch,
                                 std::chrono::milliseconds limit = kTurnLimit);
  BranchTurn(BranchTurn&&) noexcept = default;
  BranchTurn& operator=(BranchTurn&&) = delete;
  ~BranchTurn();

 private:
  friend class Record;
  BranchTurn(std::filesystem::path path, utils::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  utils::UniqueFd fd_;
};

// The record of a move this process is making, written into the branch's record under its
// turn. Dropping it without `done` (a failure that left the ref moved, or a kill) leaves the
// move recorded for the next run.
class Record {
 public:
  static Result<Record> begin(BranchTurn& turn, const Move& move);
  // The record already written on the locked descriptor `fd`.
  explicit Record(int fd) : fd_(fd) {}
  // The move is complete, or was put back: the record is emptied.
  void done();
  // The record's descriptor: the git children that update the files get it as their stdin,
  // so its lock is held until they too are gone.
  int holder() const { return fd_; }

 private:
  int fd_ = -1;
};

// The worktree's index and files from `from` to `to`, local changes to files the two commits
// do not differ in kept (`update-index --refresh`, then a two-tree `read-tree -m -u`). With a
// record, its children hold the record's lock while they run.
Result<void> update_files(const WorkingTree& worktree, const std::string& from, const std::string& to,
                          const Record* record = nullptr);

// What HEAD's reflog names the commit a squash builds on its detached HEAD by, which tells it
// from a commit the user made there since.
inline constexpr std::string_view kSquashCommitAction = "qv squash";

// A worktree whose HEAD is detached from its branch for a while (a squash builds its commit
// on a detached HEAD): recorded and locked until HEAD is attached again, so that the next qv
// attaches a HEAD that a kill left detached.
class DetachedHead {
 public:
  // `head` is the branch's tip before, `base` where HEAD is detached.
  static Result<DetachedHead> begin(const Repository& repo, const std::filesystem::path& worktree,
                                    const std::string& branch, const std::string& head, const std::string& base);
  // HEAD is attached again: the record goes.
  void done();

 private:
  DetachedHead(std::filesystem::path path, utils::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  utils::UniqueFd fd_;
};

// The command, printed for the user, that attaches the HEAD of `worktree` to `ref`
// (refs/heads/<branch>) where HEAD is now: the worktree named and the ref quoted for the
// shell, so that it attaches that very branch there from anywhere.
path::ShellCommand attach_command(const std::filesystem::path& worktree, const std::string& ref);

// Finishes the moves that an interrupted qv left recorded, each with a line on stderr: to the
// branch's head, also where commits were made on the move's new commit since (the user's
// commit in that worktree); a record whose ref moved elsewhere, or whose worktree went, is
// dropped with a warning. A HEAD
// left detached by an interrupted squash is attached to its branch again, unless a git
// operation is under way in its worktree, the index is not the squash's, or commits were made
// on it that the branch does not hold: then it is said with commands that work as printed,
// and its record kept.
void finish_interrupted(const Repository& repo);

}  // namespace worktree_sync
}  // namespace qv::git
