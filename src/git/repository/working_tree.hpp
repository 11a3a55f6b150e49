#pragma once
// One worktree directory of a repository; its git commands run in that directory.

#include <filesystem>
#include <string>

namespace qv::git {

class Repository;

class WorkingTree {
 public:
  // `path` should already be canonical (Repository::current_worktree canonicalises it).
  WorkingTree(std::filesystem::path path, const Repository& repo) : path_(std::move(path)), repo_(&repo) {}

  const std::filesystem::path& path() const { return path_; }
  // The repository this worktree belongs to; it outlives the handle.
  const Repository& repo() const { return *repo_; }

 private:
  std::filesystem::path path_;
  const Repository* repo_;
};

}  // namespace qv::git

namespace qv::git::working_tree {

// A short label of a directory for logs and traces: "." for ".", else the final component
// ("" when empty), "." when there is none or it is not UTF-8.
std::string dir_label(const std::filesystem::path& dir);

}  // namespace qv::git::working_tree
