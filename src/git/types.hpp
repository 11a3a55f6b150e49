#pragma once
// Plain records of git's answers, shared by the parsers and the repository handle.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv::git {

// One record of `git worktree list --porcelain -z`.
struct WorktreeInfo {
  std::filesystem::path path;
  std::string head;                   // empty when the record had no HEAD line
  std::optional<std::string> branch;  // without refs/heads/; for a rebase, the branch being rebased
  bool bare = false;
  bool detached = false;
  std::optional<std::string> locked;    // present when locked; the reason or empty
  std::optional<std::string> prunable;  // present when prunable; the reason or empty
  bool operator==(const WorktreeInfo&) const = default;
};

// One line of an ahead/behind batch (`for-each-ref` with `%(ahead-behind:<base>)`).
struct BatchAheadBehind {
  std::string object_name;
  uint64_t ahead = 0;
  uint64_t behind = 0;
  bool operator==(const BatchAheadBehind&) const = default;
};

// What `git --version` said.
struct GitVersion {
  std::string text;  // what follows "git version "
  uint32_t major = 0, minor = 0, patch = 0;
  bool at_least(uint32_t ma, uint32_t mi, uint32_t pa) const {
    if (major != ma) return major > ma;
    if (minor != mi) return minor > mi;
    return patch >= pa;
  }
};

// One local branch as `for-each-ref` lists it.
struct LocalBranch {
  std::string name;
  std::string commit_sha;
  std::optional<std::string> upstream;
  std::optional<std::string> upstream_remote;
  std::optional<std::string> push_remote;
  int64_t committer_time = 0;
  bool operator==(const LocalBranch&) const = default;
};

// One remote-tracking branch as `for-each-ref` lists it.
struct RemoteBranch {
  std::string short_name;  // such as origin/feature
  std::string commit_sha;
  std::string remote;
  std::string branch;
  int64_t committer_time = 0;
  bool operator==(const RemoteBranch&) const = default;
};

// The local branches of a repository handle with their name index.
struct LocalBranchIndex {
  std::vector<LocalBranch> branches;
  std::unordered_map<std::string, size_t> by_name;
  static LocalBranchIndex from(std::vector<LocalBranch> list) {
    LocalBranchIndex idx;
    idx.branches = std::move(list);
    for (size_t i = 0; i < idx.branches.size(); ++i) idx.by_name.emplace(idx.branches[i].name, i);
    return idx;
  }
};

// git config as one ordered map: key (as git printed it) to its values in output order;
// the last value is the effective one. Keys keep the order of their first appearance.
class GitConfigSnapshot {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;

  void append(std::string key, std::string value);
  const std::vector<std::string>* values(const std::string& key) const;
  std::optional<std::string> last(const std::string& key) const;
  // Sets the key's values to just `value`; an existing key keeps its place.
  void replace(const std::string& key, std::string value);
  // Removes the key, keeping the others in order; returns whether it was there.
  bool remove(const std::string& key);
  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> index_;
};

}  // namespace qv::git
