#pragma once
// A private copy of a worktree's index: git stages into it and diffs against it through
// GIT_INDEX_FILE, so the real index is never touched. The copy lives in a directory of its
// own whose `owner` file stays flock(2)-locked while the copy is alive; that lock, not the
// directory's age, tells a sweeping process the directory is still in use.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"
#include "shell_exec/abandon.hpp"
#include "shell_exec/cmd.hpp"
#include "utils/fd.hpp"

namespace qv::git {

struct ScratchObjectDb;
class WorkingTree;

inline constexpr std::string_view kTempIndexPrefix = "quorvel-temp-index-";

class TempIndex {
 public:
  TempIndex(TempIndex&& other) noexcept;
  TempIndex& operator=(TempIndex&&) = delete;
  TempIndex(const TempIndex&) = delete;
  TempIndex& operator=(const TempIndex&) = delete;
  // Removes the directory with everything in it, then releases the owner lock.
  ~TempIndex();

  // The copy's index file (set even while git has not written it yet) and the directory
  // that holds it with the owner file.
  const std::filesystem::path& index_path() const { return index_path_; }
  const std::filesystem::path& temp_dir() const { return temp_dir_; }

  // `git <args>` in the worktree's top directory against the copy. Not run.
  shell_exec::Cmd git_cmd(const std::vector<std::string>& args) const;
  // Stdout as UTF-8 (invalid bytes replaced), not trimmed.
  Result<std::string> run_git(const std::vector<std::string>& args) const;
  // The tree the copy describes.
  Result<std::string> write_tree() const;
  // `leave_out`: paths (taken literally) that mode all keeps as the copy has them.
  Result<void> stage_changes(config::StageMode mode, const std::vector<std::string>& leave_out = {}) const;
  // Clears the skip-worktree and assume-unchanged flags of the paths in the copy: in the
  // file itself where the index reader takes it (`id_size`: the length of the repository's
  // object ids, when known), else by git (two `update-index` runs).
  Result<void> clear_flags(const std::vector<std::string>& paths, std::optional<size_t> id_size = std::nullopt) const;
  // Marks the NUL-separated paths intent-to-add, each taken literally.
  Result<void> add_intent_to_add(std::string_view nul_separated_paths) const;
  // Appends the pathspecs that keep git out of temporary-index and scratch directories.
  Result<void> exclude_pathspecs(std::vector<std::string>& args) const;
  // `git diff <args>` against the copy, shown on the terminal.
  Result<void> stream_diff(const std::vector<std::string>& args) const;

 private:
  friend class WorkingTree;
  TempIndex() = default;

  std::filesystem::path index_path_;
  std::filesystem::path temp_dir_;
  utils::UniqueFd owner_;
  std::filesystem::path root_;
  // Named to git with `root_` as its work tree, the file-system monitor off, when the caller
  // named it; else git finds the repository from `root_`.
  std::filesystem::path git_dir_;
  std::string label_;
  std::shared_ptr<ScratchObjectDb> scratch_;  // kept alive while the copy may write into it
  std::vector<std::string> exclusions_;
  // The abandonable work the copy was made in: giving it up removes the directory too.
  std::shared_ptr<shell_exec::AbandonableWork> work_;
};

}  // namespace qv::git

namespace qv::git::working_tree {

// Removes the temporary-index directories in `dir` that are at least an hour old and whose
// owner is gone (the owner lock can be taken). Never fails; problems are debug lines.
void sweep_stale_temp_indexes(const std::filesystem::path& dir);

// A glob pathspec's text with its special characters ("*", "?", "[", "\", "]") escaped.
std::string escape_glob(std::string_view text);

}  // namespace qv::git::working_tree
