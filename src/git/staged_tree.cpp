// A staged worktree's contents compared with the trees its repository's refs name.

#include "git/staged_tree.hpp"

#include <sys/stat.h>

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "git/repository/diff.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "utils/text.hpp"

namespace qv::git::remove {

namespace fs = std::filesystem;

namespace {

// `git <args>` on the staged directory as a worktree of the repository, against an index of
// its own in the scratch object database, which receives every object git writes.
shell_exec::Cmd staged_git_cmd(const Repository& scratch, const fs::path& staged,
                               const std::vector<std::string>& args) {
  std::vector<std::string> full{"-c", "core.fsmonitor=false"};
  full.insert(full.end(), args.begin(), args.end());
  shell_exec::Cmd cmd = git::detail::to_cmd(git::detail::GitCommand{full, staged, {}, {}});
  cmd.scrub_git_env()
      .env("GIT_DIR", scratch.git_common_dir().string())
      .env("GIT_WORK_TREE", staged.string())
      .env("GIT_INDEX_FILE", (scratch.scratch()->objects_dir / "staged-index").string());
  for (const auto& [name, value] : scratch.scratch()->env()) cmd.env(name, value);
  return cmd;
}

// Its standard output as git wrote it; `input` on its standard input.
Result<std::string> git_on_staged(const Repository& scratch, const fs::path& staged,
                                  const std::vector<std::string>& args, std::string input = {}) {
  shell_exec::Cmd cmd = staged_git_cmd(scratch, staged, args);
  if (!input.empty()) cmd.stdin_bytes(std::move(input));
  QV_TRY(auto out, working_tree::run_git_checked(cmd, args));
  return std::move(out.stdout_bytes);
}

Result<std::string> written_tree(const Repository& scratch, const fs::path& staged) {
  QV_TRY(std::string tree, git_on_staged(scratch, staged, {"write-tree"}));
  std::string_view id = utils::trim(tree);
  if (id.empty()) return Error::msg("git write-tree named no tree");
  return std::string(id);
}

// The distinct trees the refs name, of their commits or of the commits their tags name.
Result<std::vector<std::string>> ref_trees(const Repository& scratch, const fs::path& staged) {
  QV_TRY(std::string listed, git_on_staged(scratch, staged, {"for-each-ref", "--format=%(tree)%0a%(*tree)"}));
  std::set<std::string_view> seen;
  std::vector<std::string> trees;
  for (std::string_view line : utils::split(listed, '\n')) {
    line = utils::trim(line);
    if (!line.empty() && seen.insert(line).second) trees.emplace_back(line);
  }
  return trees;
}

struct TreeChange {
  char status;  // as git's raw diff names it: A (only in the second tree), D, M, T
  std::string path;
};

// The changes from `from` to each tree of `trees`, from one `diff-tree -r --stdin -z`: its
// output is, for each line "<from> <tree>" it read, that line and then the tree's raw
// records (":<modes> <ids> <status>" and the path, each ending in NUL).
Result<std::map<std::string, std::vector<TreeChange>>> changes_from(const Repository& scratch, const fs::path& staged,
                                                                    const std::string& from,
                                                                    const std::vector<std::string>& trees) {
  std::string input;
  for (const auto& tree : trees) input += from + " " + tree + "\n";
  QV_TRY(std::string out, git_on_staged(scratch, staged, {"diff-tree", "-r", "--no-renames", "-z", "--stdin"}, input));
  std::map<std::string, std::vector<TreeChange>> changes;
  std::vector<TreeChange>* current = nullptr;
  std::string_view rest = out;
  auto take_until = [&](char end) -> std::optional<std::string_view> {
    size_t at = rest.find(end);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view part = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    return part;
  };
  auto unreadable = [] { return Error::msg("git diff-tree wrote what is no raw diff"); };
  while (!rest.empty()) {
    if (rest.front() != ':') {
      auto line = take_until('\n');
      if (!line) return unreadable();
      size_t space = line->find(' ');
      if (space == std::string_view::npos || line->substr(0, space) != from) return unreadable();
      current = &changes[std::string(line->substr(space + 1))];
      continue;
    }
    auto meta = take_until('\0');
    auto path = take_until('\0');
    if (!current || !meta || !path || meta->empty()) return unreadable();
    size_t status = meta->rfind(' ');
    if (status == std::string_view::npos || status + 1 >= meta->size()) return unreadable();
    current->push_back(TreeChange{(*meta)[status + 1], std::string(*path)});
  }
  for (const auto& tree : trees)
    if (!changes.contains(tree)) return unreadable();
  return changes;
}

// Which of `paths` the directory's ignore rules match, as `add` applies them there. Each goes
// to git after "./", which no pathspec magic starts with, and comes back so.
Result<std::set<std::string>> ignored_of(const Repository& scratch, const fs::path& staged,
                                         const std::set<std::string>& paths) {
  std::string input;
  for (const auto& p : paths) input += "./" + p + '\0';
  const std::vector<std::string> args{"check-ignore", "--no-index", "--stdin", "-z"};
  shell_exec::Cmd cmd = staged_git_cmd(scratch, staged, args);
  cmd.stdin_bytes(std::move(input));
  auto out = cmd.run();
  // Exit code 1: none of them is ignored.
  if (out && out->status.code == 1 && out->stdout_bytes.empty()) return std::set<std::string>{};
  QV_TRY(auto checked, working_tree::checked_git_output(std::move(out), args));
  std::set<std::string> ignored;
  for (std::string_view p : utils::split(checked.stdout_bytes, '\0'))
    if (p.starts_with("./")) ignored.emplace(p.substr(2));
  return ignored;
}

bool present_in(const fs::path& staged, const std::string& path) {
  struct stat st {};
  return ::lstat((staged / path).c_str(), &st) == 0;
}

}  // namespace

Result<bool> staged_work_is_committed(const fs::path& common, const fs::path& staged) {
  git_common_dir_cache().put_if_absent(common, common);
  QV_TRY(Repository repo, Repository::at(common));
  QV_TRY(Repository scratch, repo.create_scratch_object_dir());
  // Every file the ignore rules leave to `add`, as it is here.
  QV_TRY(auto added, git_on_staged(scratch, staged, {"add", "-A"}));
  (void)added;
  QV_TRY(std::string today, written_tree(scratch, staged));
  QV_TRY(std::vector<std::string> trees, ref_trees(scratch, staged));
  QV_TRY(auto first, changes_from(scratch, staged, today, trees));

  // A tree that differs only in files it has and `add` left out: those files may be tracked
  // ones the ignore rules match, which git's view over that tree would hold.
  bool matched = false;
  std::map<std::string, std::vector<std::string>> near;
  std::set<std::string> near_paths;
  for (const auto& [tree, changes] : first) {
    if (changes.empty()) {
      matched = true;
      continue;
    }
    bool only_added = true;
    for (const auto& c : changes) only_added = only_added && c.status == 'A';
    if (!only_added) continue;  // this tree tells nothing of the directory
    auto& paths = near[tree];
    for (const auto& c : changes) {
      paths.push_back(c.path);
      near_paths.insert(c.path);
    }
  }
  if (near.empty()) return matched;
  QV_TRY(std::set<std::string> ignored, ignored_of(scratch, staged, near_paths));
  std::erase_if(near, [&](const auto& tree_paths) {
    for (const auto& p : tree_paths.second)
      if (!ignored.contains(p)) return true;
    return false;
  });
  if (near.empty()) return matched;

  // The directory's own copies of those files added beside today's tree, then each such
  // tree compared again: anything but a file it lacks (another tree's) is a change.
  std::string present;
  for (const auto& [tree, paths] : near)
    for (const auto& p : paths)
      if (present_in(staged, p)) present += p + '\0';
  if (!present.empty()) {
    const std::vector<std::string> add_listed{"--literal-pathspecs", "add", "-f", "--pathspec-from-file=-",
                                              "--pathspec-file-nul"};
    QV_TRY(auto forced, git_on_staged(scratch, staged, add_listed, present));
    (void)forced;
  }
  QV_TRY(std::string with_tracked, written_tree(scratch, staged));
  std::vector<std::string> near_trees;
  for (const auto& [tree, paths] : near) near_trees.push_back(tree);
  QV_TRY(auto second, changes_from(scratch, staged, with_tracked, near_trees));
  for (const auto& [tree, changes] : second)
    for (const auto& c : changes)
      if (c.status != 'D') return false;
  return true;
}

}  // namespace qv::git::remove
