#pragma once
// Moving a branch that a worktree has checked out takes two git runs: the ref moves first,
// then the worktree's index and files follow. Between the two, git shows that worktree's
// old files as staged changes that would undo the move. So the move is recorded under
// `<git common dir>/qv/syncs/` before the ref moves, and the record is locked while this
// process works on it; a record left by a killed qv is finished by the next qv command in
// the repository, keeping every change made in the worktree since.

#include <filesystem>
#include <string>

#include "errors/error.hpp"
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

// The record of a move this process is making. Dropping it without `done` (a failure that
// left the ref moved, or a kill) leaves the file for the next run.
class Record {
 public:
  // Writes and locks the record; an error when it cannot be written, or when another qv holds
  // the record of the same branch.
  static Result<Record> begin(const Repository& repo, const Move& move);
  // The move is complete, or was put back: the record goes.
  void done();

 private:
  Record(std::filesystem::path path, utils::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::filesystem::path path_;
  utils::UniqueFd fd_;
};

// The worktree's index and files from `from` to `to`, local changes to files the two commits
// do not differ in kept (`update-index --refresh`, then a two-tree `read-tree -m -u`).
Result<void> update_files(const WorkingTree& worktree, const std::string& from, const std::string& to);

// Finishes the moves that an interrupted qv left recorded, each with a line on stderr; a
// record whose ref moved on since, or whose worktree went, is dropped with a warning.
void finish_interrupted(const Repository& repo);

}  // namespace worktree_sync
}  // namespace qv::git
