/*
 * Stamps the files a change to the listed state would rewrite, so that two snapshots compared with
 * `==` tell whether anything moved. `take_snapshot` hands one `Taker` the fixed files, then the
 * two ref trees, then the files of each linked worktree. All of them go through `add`, which fills
 * the one map that `take` finally moves out.
 */
#include "commands/list/watch/snapshot.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <string_view>
#include <vector>

namespace qv::commands::list::watch {
namespace {

namespace fs = std::filesystem;

class Taker {
 public:
  explicit Taker(const fs::path& common_dir) : base_(common_dir.string() + "/") {}

  // Stamps `relative`; true when it is a directory.
  bool add(const std::string& relative) {
    struct stat st {};
    // A path that can't be stamped gets no entry, so a file that appears or vanishes makes two
    // snapshots differ just as a rewritten one does.
    if (::lstat((base_ + relative).c_str(), &st) != 0) return false;
    snapshot_[relative] = Stamp{int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                                int64_t(st.st_size), uint64_t(st.st_ino)};
    return S_ISDIR(st.st_mode);
  }

  // The names in a directory, "." and ".." left out.
  std::vector<std::string> names(const std::string& relative) const {
    std::vector<std::string> out;
    DIR* dir = ::opendir((base_ + relative).c_str());
    if (!dir) return out;
    while (const dirent* e = ::readdir(dir)) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      out.emplace_back(name);
    }
    ::closedir(dir);
    return out;
  }

  // A directory and everything below it (no link is followed: `lstat`).
  void add_tree(const std::string& relative) {
    std::vector<std::string> pending{relative};
    while (!pending.empty() && entries_ < kMaxRefEntries) {
      std::string dir = std::move(pending.back());
      pending.pop_back();
      // A plain file is done once stamped; only a directory goes on to have its names queued.
      if (!add(dir)) continue;
      for (auto& name : names(dir)) {
        if (++entries_ > kMaxRefEntries) break;
        pending.push_back(dir + "/" + name);
      }
    }
  }

  Snapshot take() && { return std::move(snapshot_); }

 private:
  std::string base_;
  Snapshot snapshot_;
  // Runs on across both `add_tree` calls, so the second tree gets only what the first left of the
  // limit.
  size_t entries_ = 0;
};

}  // namespace

Snapshot take_snapshot(const fs::path& common_dir) {
  Taker t(common_dir);
  for (const char* name : {"HEAD", "index", "packed-refs", "config"}) t.add(name);
  t.add_tree("refs/heads");
  t.add_tree("refs/remotes");
  if (t.add("worktrees"))
    for (const auto& name : t.names("worktrees"))
      for (const char* file : {"/HEAD", "/index", "/locked"}) t.add("worktrees/" + name + file);
  return std::move(t).take();
}

}  // namespace qv::commands::list::watch
