#include "git/worktree_sync.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "git/git_programs.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/working_tree_state.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/command.hpp"
#include "path/path.hpp"
#include "platform/processes.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "styling/wraps.hpp"
#include "utils/file.hpp"
#include "utils/hash.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git::worktree_sync {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvel::git::worktree_sync";
constexpr std::string_view kSuffix = ".sync";
constexpr std::string_view kDetachedSuffix = ".detached";
constexpr size_t kRecordLimit = 64 * 1024;
constexpr std::chrono::milliseconds kTurnPoll{20};

fs::path records_dir(const Repository& repo) { return repo.tool_dir() / "syncs"; }

fs::path record_path(const Repository& repo, const std::string& ref, std::string_view suffix = kSuffix) {
  return records_dir(repo) / (fmt::format("{:016x}", utils::siphash13(ref)) + std::string(suffix));
}

std::string branch_of(const std::string& ref) {
  return styling::bold(utils::escape_for_display(ref.starts_with("refs/heads/") ? ref.substr(11) : ref));
}

std::string status_command(const Move& move) {
  return styling::bold(path::ShellCommand::git(move.worktree).arg("status"));
}

// ref, worktree, old and new commit, each ended by a NUL.
std::string encode(const Move& move) {
  std::string out;
  for (const std::string& field : {move.ref, move.worktree.string(), move.old_commit, move.new_commit}) {
    out += field;
    out += '\0';
  }
  return out;
}

bool object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

std::optional<Move> decode(std::string_view text) {
  std::vector<std::string> fields;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    fields.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() != 4 || !fields[0].starts_with("refs/heads/") || fields[1].empty()) return std::nullopt;
  if (!object_id(fields[2]) || !object_id(fields[3])) return std::nullopt;
  return Move{fields[0], fields[1], fields[2], fields[3]};
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return utils::os_error(errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return utils::os_error(errno);
  return ok();
}

// Opens and locks the record file; none while another process holds it. A file that its
// holder removed while this one waited is opened again.
Result<std::optional<utils::UniqueFd>> lock_record(const fs::path& path, int flags) {
  for (;;) {
    utils::UniqueFd fd(::open(path.c_str(), flags | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return utils::os_error(errno);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) return std::optional<utils::UniqueFd>();
      return utils::os_error(errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return utils::os_error(errno);
    if (!S_ISREG(st.st_mode)) return Error::msg("is not a regular file");
    if (st.st_nlink > 0) return std::optional<utils::UniqueFd>(std::move(fd));
  }
}

// The text of a failed git child: what it printed, else the error's own chain.
std::string failure_text(const Error& error) {
  std::string output(utils::trim(failed_command_details(error).output));
  return utils::escape_for_display(output.empty() ? error.full_message() : output);
}

std::string short_id(const std::string& commit) { return commit.substr(0, 12); }

// Why a lock stays, and whether a live process that qv sees may hold it (qv's next run then
// judges it again; a doubt stays one).
struct KeptLock {
  std::string why;
  bool seen = false;
};

// Why git's lock `lock` in the worktree's git directory may be another process's: a live
// git other than this qv's own children that works in the worktree or that git directory
// (the git whose hook runs this qv included; not one that only runs a shell alias of the
// repository), or a process that has the lock or the index open; or a doubt. None when it
// can only be a leftover of a killed git.
std::optional<KeptLock> lock_in_use(const WorkingTree& worktree, const fs::path& git_dir, const fs::path& lock) {
  auto holder = platform::lock_holder(lock.string(), {worktree.root().string(), git_dir.string()},
                                      {(git_dir / "index").string()}, git_knowledge(worktree.repo()));
  if (!holder) return std::nullopt;
  std::string where = path::format_path_for_terminal(lock);
  std::string who = fmt::format("process {} ({})", holder->pid, utils::escape_for_display(holder->name));
  switch (holder->kind) {
    case platform::LockHolder::Kind::WorksIn:
      return KeptLock{fmt::format("{} may be held by {}, which works in {}", where, who,
                                  path::format_path_for_terminal(holder->path)),
                      true};
    case platform::LockHolder::Kind::HasOpen:
      return KeptLock{fmt::format("{} may be held by {}, which has {} open", where, who,
                                  path::format_path_for_terminal(holder->path)),
                      true};
    case platform::LockHolder::Kind::OtherUser:
      return KeptLock{fmt::format("{} belongs to another user", where)};
    case platform::LockHolder::Kind::NotKnown:
      break;
  }
  return KeptLock{fmt::format("{} may be held by a process that qv cannot see", where)};
}

// git's locks `names` of the worktree's git directory that are there, and the first reason
// to keep them; all of them go when none may be another process's.
struct LeftLocks {
  std::vector<fs::path> locks;
  std::optional<KeptLock> kept;
};

LeftLocks remove_left_locks(const WorkingTree& worktree, std::initializer_list<const char*> names,
                            std::string_view run) {
  LeftLocks left;
  auto git_dir = worktree.git_dir();
  if (!git_dir) return left;
  for (const char* name : names) {
    struct stat st {};
    fs::path lock = *git_dir / name;
    if (::lstat(lock.c_str(), &st) == 0 && S_ISREG(st.st_mode)) left.locks.push_back(lock);
  }
  for (const auto& lock : left.locks)
    if (!left.kept) left.kept = lock_in_use(worktree, *git_dir, lock);
  if (left.kept) return left;
  for (const auto& lock : left.locks)
    if (::unlink(lock.c_str()) == 0)
      logging::log(logging::Level::Debug, kTarget, "Removed {} left by an interrupted {}",
                   path::format_path_for_display(lock), run);
  return left;
}

// The commands `steps`, each run once the one before succeeded.
path::ShellCommand in_turn(const std::vector<path::ShellCommand>& steps) {
  path::ShellCommand out = steps.front();
  for (size_t i = 1; i < steps.size(); ++i) out.then(steps[i]);
  return out;
}

// The qv command that takes up what an interrupted qv left in the worktree of `move`, judged
// as things are when it runs: every qv command in a repository first finishes the moves and
// attaches the HEADs left recorded there, saying what it keeps and why, and the listing then
// shows where things are.
path::ShellCommand recovery_command(const Move& move) { return path::ShellCommand::qv(move.worktree).arg("list"); }

// git's lock of the worktree's index, left by a git child of the interrupted move: the
// record's lock, which those children held too, is free, so none of them lives. It goes
// only when no other process may hold it (the user's own git at work there); else the
// reason it stays.
LeftLocks remove_left_index_lock(const WorkingTree& worktree) {
  return remove_left_locks(worktree, {"index.lock"}, "sync");
}

// The command that finishes `move` once no git runs there, for locks `left` kept: qv's next
// run itself removes a lock that no process then may hold; one that qv cannot judge goes
// first (its holder cannot be seen, so qv would keep it again).
path::ShellCommand finish_command(const LeftLocks& left, const Move& move) {
  if (left.kept->seen) return recovery_command(move);
  path::ShellCommand out("rm");
  out.arg("-f");
  for (const auto& lock : left.locks) out.path(lock);
  return out.then(recovery_command(move));
}

// A file of the move that is neither the old commit's nor the new one's.
struct Changed {
  std::string path;
  bool dropped;  // the new commit has no such file
};

// Says that the worktree of `move` still has the old commit's files, and `why`, with the
// `files` that block the move.
void say_unsynced(const Move& move, const std::string& why, const std::vector<Changed>& files = {}) {
  output::eprintln(styling::warning_message(fmt::format(
      "{} is at {}, but an interrupted qv left its worktree at {} with the files of {}, and git cannot move "
      "them: {}",
      branch_of(move.ref), short_id(move.new_commit), path::format_path_for_terminal(move.worktree),
      short_id(move.old_commit), why)));
  if (files.empty()) return;
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(utils::escape_line_for_display(file.path));
  output::eprintln(styling::format::format_outside_with_gutter(utils::join(paths, "\n")));
}

// The commands that give `files` the new commit's version (removing those it drops), then
// finish the move with qv.
path::ShellCommand take_new_command(const Move& move, const std::vector<Changed>& files) {
  std::vector<std::string> kept, dropped;
  for (const auto& file : files) (file.dropped ? dropped : kept).push_back(file.path);
  auto git = [&] { return path::ShellCommand::git(move.worktree).arg("--literal-pathspecs"); };
  std::vector<path::ShellCommand> steps;
  if (!kept.empty()) steps.push_back(git().args({"checkout", move.new_commit}).after_separator(kept));
  if (!dropped.empty()) steps.push_back(git().args({"rm", "-q", "-f"}).after_separator(dropped));
  steps.push_back(recovery_command(move));
  return in_turn(steps);
}

// The worktree's intent-to-add entries, the files that git diff-files lists as added, but
// for `files`: those of the move are set aside and taken new with the others, so the pop
// brings the user's text back onto the move's version of them. Names as git gives them.
std::vector<std::string> intent_to_add(const WorkingTree& worktree, const std::vector<Changed>& files) {
  std::vector<std::string> out;
  auto listed = worktree.run_command_output({"diff-files", "--name-only", "--diff-filter=A", "-z"});
  if (!listed) return out;
  for (auto name : utils::split(*listed, '\0')) {
    bool of_the_move = false;
    for (const auto& file : files) of_the_move = of_the_move || file.path == name;
    if (!name.empty() && !of_the_move) out.emplace_back(name);
  }
  return out;
}

// The commands that set `files` aside as git stash does, as changes to the old commit's
// version (the index still holds its entries, so a plain stash would take the new commit for
// their base), then take the new version and bring the changes back onto it. `git_dir` holds
// the scratch index that builds the stash's tree. git stash pop refuses an index that differs
// from HEAD, as the `added` intent-to-add entries do: they leave the index for it and come back.
path::ShellCommand set_aside_command(const Move& move, const fs::path& git_dir, const std::vector<Changed>& files,
                                     const std::vector<std::string>& added) {
  auto git = [&] { return path::ShellCommand::git(move.worktree); };
  fs::path index = git_dir / "qv-aside.index";
  auto on_index = [&] {
    return path::ShellCommand::with_path_in("GIT_INDEX_FILE", index, "git").arg("-C").directory(move.worktree);
  };
  std::vector<std::string> paths;
  for (const auto& file : files) paths.push_back(file.path);
  std::string name = move.ref.substr(11);
  std::string message = "qv: changes to " + name + " set aside while it moved to " + short_id(move.new_commit);
  const std::string& old_id = move.old_commit;
  std::vector<path::ShellCommand> steps{
      // The stash's index commit: the old version, nothing staged.
      path::ShellCommand::assignment(
          "qv_index", git().args({"commit-tree", "-p", old_id, "-m", "index on " + name + ": " + short_id(old_id),
                                  old_id + "^{tree}"})),
      // Its work commit: the old version with those files as they are now.
      on_index().args({"read-tree", old_id}),
      on_index().args({"update-index", "--add"}).after_separator(paths),
      path::ShellCommand::assignment("qv_aside", git().args({"commit-tree", "-p", old_id, "-p"})
                                                     .variable("qv_index")
                                                     .args({"-m", message})
                                                     .output_of(on_index().arg("write-tree"))),
      path::ShellCommand("rm").arg("-f").path(index),
      git().args({"stash", "store", "-m", message}).variable("qv_aside"),
      take_new_command(move, files)};
  if (!added.empty()) steps.push_back(git().args({"update-index", "--force-remove"}).after_separator(added));
  steps.push_back(git().args({"stash", "pop"}));
  if (!added.empty()) steps.push_back(git().args({"--literal-pathspecs", "add", "-N"}).after_separator(added));
  return in_turn(steps);
}

// The ways out of a move that `files` block, each with the commands that take it.
void say_ways_out(const WorkingTree& worktree, const Move& move, const std::vector<Changed>& files) {
  std::string branch = branch_of(move.ref);
  if (files.empty()) {
    output::eprintln(styling::hint_message("To sync it once that is fixed, run " +
                                           styling::underline(recovery_command(move))));
    return;
  }
  output::eprintln(styling::hint_message(
      fmt::format("To take {}'s new version of those files, dropping your changes to them, run {}", branch,
                  styling::underline(take_new_command(move, files)))));
  if (auto git_dir = worktree.git_dir())
    output::eprintln(styling::hint_message(fmt::format(
        "To keep your changes instead, set aside as a stash and applied onto {}'s new version, run {}", branch,
        styling::underline(set_aside_command(move, *git_dir, files, intent_to_add(worktree, files))))));
}

// A file name as a line of `git hash-object --stdin-paths`, which unquotes a line in C-style
// quotes: quoted always, so that no name is read as another.
std::string stdin_path(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '\n') out += "\\n";
    else if (c == '"' || c == '\\') out += {'\\', c};
    else out += c;
  }
  return out + "\"\n";
}

// A file that two commits differ in, as git diff-tree gives it.
struct TreeChange {
  std::string new_mode;
  std::string old_id;
  std::string new_id;
  bool dropped;  // the second commit has no such file
  std::string path;
};

Result<std::vector<TreeChange>> tree_changes(const WorkingTree& worktree, const std::string& from,
                                             const std::string& to) {
  QV_TRY(std::string raw,
         worktree.run_command_output({"diff-tree", "-r", "-z", "--no-renames", "--end-of-options", from, to}));
  std::vector<TreeChange> out;
  for (size_t at = 0; at < raw.size();) {
    size_t head_end = raw.find('\0', at);
    if (head_end == std::string::npos) break;
    size_t path_end = raw.find('\0', head_end + 1);
    if (path_end == std::string::npos) break;
    std::vector<std::string_view> fields = utils::split(std::string_view(raw).substr(at + 1, head_end - at - 1), ' ');
    std::string path = raw.substr(head_end + 1, path_end - head_end - 1);
    at = path_end + 1;
    if (fields.size() != 5) continue;
    out.push_back({std::string(fields[1]), std::string(fields[2]), std::string(fields[3]), fields[4] == "D",
                   std::move(path)});
  }
  return out;
}

// Files of the move that the killed update had already written: their index entries still
// name the old commit, so the update would take them for local changes. Each file that is
// the new commit's own (or gone where the new commit drops it) gets the new commit's entry,
// where the branch's head `to` (the new commit, or one made on it since) keeps that entry.
// The answer: the files of the move that are neither the old commit's nor the new one's (or
// are the new one's where `to` has another), each with whether `to` drops it. A change made
// since cannot be told from a file that a killed git had begun to write (the user may have
// cut the lines the move appends), so each stays as it is.
Result<std::vector<Changed>> adopt_written_files(const WorkingTree& worktree, const Move& move,
                                                 const std::string& to) {
  QV_TRY(auto moved, tree_changes(worktree, move.old_commit, move.new_commit));
  std::map<std::string, bool> since;  // the files that commits made on the new one since change
  if (to != move.new_commit) {
    QV_TRY(auto later, tree_changes(worktree, move.new_commit, to));
    for (const auto& file : later) since[file.path] = file.dropped;
  }
  struct Candidate {
    std::string head;  // the new index line's mode and id; empty where it is not the sync's to write
    std::string old_id;
    std::string path;
    bool dropped;
  };
  std::string entries, paths;
  std::vector<Candidate> candidates;
  for (const TreeChange& file : moved) {
    auto changed_since = since.find(file.path);
    bool kept = changed_since == since.end();
    bool dropped = kept ? file.dropped : changed_since->second;
    struct stat st {};
    bool present = ::lstat((move.worktree / file.path).c_str(), &st) == 0;
    if (!present) {
      if (file.dropped && kept && errno == ENOENT)
        entries += "0 " + std::string(file.new_id.size(), '0') + "\t" + file.path + '\0';
    } else if (S_ISREG(st.st_mode)) {
      bool regular = file.new_mode == "100644" || file.new_mode == "100755";
      candidates.push_back({file.dropped || !regular || !kept ? std::string() : file.new_mode + " " + file.new_id,
                            file.old_id, file.path, dropped});
      paths += stdin_path(file.path);
    }
  }
  std::vector<Changed> changed;
  if (!candidates.empty()) {
    shell_exec::Cmd hash = worktree.git_cmd({"hash-object", "--stdin-paths"});
    hash.stdin_bytes(paths);
    QV_TRY(auto hashed, working_tree::run_git_checked(hash, {"hash-object", "--stdin-paths"}));
    std::string listed = hashed.stdout_text();
    std::vector<std::string_view> ids = utils::split(utils::trim(listed), '\n');
    for (size_t i = 0; i < candidates.size() && i < ids.size(); ++i) {
      const Candidate& file = candidates[i];
      if (!file.head.empty() && file.head.substr(file.head.find(' ') + 1) == ids[i])
        entries += file.head + "\t" + file.path + '\0';
      else if (file.old_id != ids[i])
        changed.push_back({file.path, file.dropped});
    }
  }
  if (entries.empty()) return changed;
  shell_exec::Cmd adopt = worktree.git_cmd({"update-index", "-z", "--index-info"});
  adopt.stdin_bytes(entries);
  QV_TRY_VOID(working_tree::run_git_checked(adopt, {"update-index", "-z", "--index-info"}));
  return changed;
}

// What the record of an interrupted move asks for now. True when the record can go. A
// branch that moved on from the move's new commit (the user committed in that worktree
// meanwhile) takes the worktree from the old commit to its head, as the move would have.
bool finish(const Repository& repo, const Move& move, const Record& record) {
  auto now = repo.run_git({"rev-parse", "--verify", "--quiet", "--end-of-options", move.ref});
  std::string current = now ? std::string(utils::trim(*now)) : std::string();
  if (current == move.old_commit) return true;  // killed before the ref moved, or put back
  if (current != move.new_commit &&
      (current.empty() || !repo.run_git({"merge-base", "--is-ancestor", move.new_commit, current}))) {
    output::eprintln(styling::warning_message(fmt::format(
        "{} moved on after an interrupted qv left its worktree unsynced; check {}", branch_of(move.ref),
        status_command(move))));
    return true;
  }
  Move to = move;
  to.new_commit = current;
  std::error_code ec;
  if (!fs::is_directory(move.worktree, ec)) return true;
  WorkingTree worktree(move.worktree, repo);
  auto head = worktree.run_command({"symbolic-ref", "-q", "HEAD"});
  if (!head || utils::trim(*head) != move.ref) {
    output::eprintln(styling::warning_message(fmt::format(
        "An interrupted qv moved {} but not its worktree, which has another branch now; check {}",
        branch_of(move.ref), status_command(move))));
    return true;
  }
  if (LeftLocks left = remove_left_index_lock(worktree); left.kept) {
    say_unsynced(to, left.kept->why);
    output::eprintln(styling::hint_message(
        "qv tries again at its next command; to sync it now once no git runs there, run " +
        styling::underline(finish_command(left, move))));
    return false;
  }
  auto updated = update_files(worktree, move.old_commit, current, &record);
  std::vector<Changed> changed;
  if (!updated) {
    if (auto adopted = adopt_written_files(worktree, move, current); adopted) {
      changed = std::move(*adopted);
      updated = update_files(worktree, move.old_commit, current, &record);
    }
  }
  if (!updated) {
    say_unsynced(to, failure_text(updated.error()), changed);
    say_ways_out(worktree, to, changed);
    return false;
  }
  output::eprintln(styling::info_message(
      fmt::format("Finished syncing the {} worktree after an interrupted move of {}", branch_of(move.ref),
                  branch_of(move.ref))));
  return true;
}

}  // namespace

path::ShellCommand attach_command(const fs::path& worktree, const std::string& ref) {
  return path::ShellCommand::git(worktree).args({"symbolic-ref", "HEAD", ref});
}

namespace {

// The command that attaches the HEAD of the worktree of `move` to its branch again.
path::ShellCommand attach_command(const Move& move) { return worktree_sync::attach_command(move.worktree, move.ref); }

// git's locks of a worktree's HEAD and index that a git child of an interrupted squash left
// when it was killed while it committed: only while no other process may hold them. False,
// said with what is where, when they stay; the command to run once that git is done lets qv
// judge them and HEAD then, since that git may have committed on it.
bool remove_left_head_locks(const WorkingTree& worktree, const Move& move) {
  LeftLocks left = remove_left_locks(worktree, {"HEAD.lock", "index.lock"}, "squash");
  if (!left.kept) return true;
  output::eprintln(styling::warning_message(fmt::format(
      "An interrupted squash left HEAD of {} detached, and {}; to put it back once no git runs there, run {}",
      path::format_path_for_terminal(move.worktree), left.kept->why, styling::bold(finish_command(left, move)))));
  return false;
}

// Whether the worktree's index holds the tree of `commit`.
bool index_is(const WorkingTree& worktree, const std::string& commit) {
  return static_cast<bool>(worktree.run_command(
      {"diff-index", "--cached", "--quiet", "--ignore-submodules=none", "--end-of-options", commit, "--"}));
}

// Whether `ancestor` is `commit` or one of its ancestors.
bool holds(const WorkingTree& worktree, const std::string& commit, const std::string& ancestor) {
  return static_cast<bool>(worktree.run_command({"merge-base", "--is-ancestor", ancestor, commit}));
}

// Whether HEAD's newest reflog entry is the squash's own commit of `at`: a commit the user
// made on the detached HEAD since is named otherwise.
bool squash_committed(const WorkingTree& worktree, const std::string& at) {
  auto entry = worktree.run_command({"log", "-g", "-1", "--format=%H %gs", "HEAD", "--"});
  return entry && utils::trim(*entry).starts_with(at + " " + std::string(kSquashCommitAction) + ": ");
}

// Says that the HEAD of the worktree of `move`, detached at commits its branch (at `tip`) does
// not hold, stays so: with the commands that bring those commits onto the branch (on top of it
// where HEAD does not descend from it), and the one that attaches HEAD as it is.
void say_off_branch(const WorkingTree& worktree, const Move& move, const std::string& tip) {
  auto git = [&] { return path::ShellCommand::git(move.worktree); };
  auto onto = git().args({"update-ref", move.ref, "HEAD", tip}).then(attach_command(move));
  if (!holds(worktree, "HEAD", tip)) onto = git().args({"rebase", move.ref}).then(onto);
  output::eprintln(styling::warning_message(fmt::format("HEAD of {} is detached at a commit that {} does not hold",
                                                        path::format_path_for_terminal(move.worktree),
                                                        branch_of(move.ref))));
  output::eprintln(styling::hint_message(
      fmt::format("To bring its commits onto {}, run {}; to attach HEAD as it is, leaving them on no branch, run {}",
                  branch_of(move.ref), styling::underline(onto), styling::underline(attach_command(move)))));
}

// Says that the HEAD of the worktree of `move` stays detached, with the command that attaches
// it as it is now. While `operation` is under way there, the command to run once it is done
// is qv's instead, which judges HEAD then: the operation may make commits on it.
void say_left_detached(const Move& move, std::optional<OperationState> operation = std::nullopt) {
  std::string way = ", run " + styling::bold(attach_command(move));
  if (operation)
    way = fmt::format(" once the {} there is done, run {}", operation_word(*operation),
                      styling::bold(recovery_command(move)));
  output::eprintln(styling::warning_message(fmt::format(
      "An interrupted squash left HEAD of {} detached; to put it back{}", path::format_path_for_terminal(move.worktree),
      way)));
}

// A HEAD that an interrupted squash left detached (`move`: the branch, its tip before, the
// base) goes back on the branch, unless something else took the worktree since: a git
// operation under way there (the user's own rebase, say), an index that is not the squash's,
// or commits made on it that the branch does not hold. Left detached, it is said with the
// commands that attach it, and the record stays for the next qv; a HEAD that the user moved
// to a commit the branch holds is left there, the record dropped.
bool reattach(const Repository& repo, const Move& move) {
  std::error_code ec;
  if (!fs::is_directory(move.worktree, ec)) return true;
  WorkingTree worktree(move.worktree, repo);
  if (worktree.run_command({"symbolic-ref", "-q", "HEAD"})) return true;  // attached already
  auto git_dir = worktree.git_dir();
  if (!git_dir) {
    say_left_detached(move);
    return false;
  }
  if (auto operation = WorkingTree::operation_state(*git_dir)) {
    say_left_detached(move, operation);
    return false;
  }
  if (!remove_left_head_locks(worktree, move)) return false;
  auto head = worktree.run_command({"rev-parse", "--verify", "HEAD"});
  auto tip = repo.run_git({"rev-parse", "--verify", "--quiet", "--end-of-options", move.ref});
  if (!head || !tip) return true;
  std::string at(utils::trim(*head)), branch_tip(utils::trim(*tip));
  auto parent = worktree.run_command({"rev-parse", "--verify", "--quiet", at + "^"});
  bool built = parent && utils::trim(*parent) == move.new_commit && branch_tip == move.old_commit &&
               squash_committed(worktree, at);
  if (at != move.new_commit && at != branch_tip && !built) {
    if (holds(worktree, branch_tip, at)) return true;
    say_off_branch(worktree, move, branch_tip);
    return false;
  }
  // The squash's index is the tree it commits: the squash commit's, else (HEAD still at the
  // base) the branch tip's where nothing was staged before.
  if (!index_is(worktree, built ? at : branch_tip) || !worktree.run_command({"symbolic-ref", "HEAD", move.ref})) {
    say_left_detached(move);
    return false;
  }
  output::eprintln(styling::info_message(fmt::format("Put HEAD of {} back on {} after an interrupted squash",
                                                     path::format_path_for_terminal(move.worktree),
                                                     branch_of(move.ref))));
  return true;
}

}  // namespace

Result<DetachedHead> DetachedHead::begin(const Repository& repo, const fs::path& worktree, const std::string& branch,
                                         const std::string& head, const std::string& base) {
  Move move{"refs/heads/" + branch, worktree, head, base};
  fs::path path = record_path(repo, move.ref + '\0' + worktree.string(), kDetachedSuffix);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  auto failed = [&](Error e) { return std::move(e).context("Failed to record the squash of " + branch_of(move.ref)); };
  if (ec) return failed(utils::os_error(ec.value()));
  auto locked = lock_record(path, O_CREAT);
  if (!locked) return failed(std::move(locked).error());
  if (!*locked) return failed(Error::msg("another qv holds it"));
  DetachedHead record(path, std::move(**locked));
  if (::ftruncate(record.fd_.get(), 0) != 0) return failed(utils::os_error(errno));
  if (auto written = write_all(record.fd_.get(), encode(move)); !written) {
    record.done();
    return failed(std::move(written).error());
  }
  return record;
}

void DetachedHead::done() {
  if (!fd_) return;
  ::unlink(path_.c_str());
  fd_.reset();
}

BranchTurn::~BranchTurn() {
  if (!fd_) return;
  struct stat st {};
  if (::fstat(fd_.get(), &st) == 0 && st.st_size == 0) ::unlink(path_.c_str());
}

namespace {

// The live process that holds the turn whose record is `path`, where the system says.
std::optional<pid_t> turn_holder(const fs::path& path) {
  for (pid_t pid : platform::flock_holders(path.string()))
    if (platform::process_alive(pid)) return pid;
  return std::nullopt;
}

std::string pid_text(std::optional<pid_t> pid) { return pid ? fmt::format(" (pid {})", *pid) : std::string(); }

}  // namespace

Result<BranchTurn> BranchTurn::take(const Repository& repo, const std::string& branch,
                                    std::chrono::milliseconds limit) {
  std::string ref = "refs/heads/" + branch;
  fs::path path = record_path(repo, ref);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return utils::os_error(ec.value()).context("Failed to record the move of " + branch_of(ref));
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<pid_t> holder;
  for (bool first = true;; first = false) {
    auto locked = lock_record(path, O_CREAT);
    if (!locked) return std::move(locked).error().context("Failed to record the move of " + branch_of(ref));
    if (*locked) {
      BranchTurn turn(path, std::move(**locked));
      auto text = utils::read_open_file(turn.fd_.get(), kRecordLimit);
      if (text && !text->empty()) {
        std::optional<Move> move = decode(*text);
        return Error::msg(fmt::format("An interrupted qv left the move of {} unfinished; see {}", branch_of(ref),
                                      move ? status_command(*move) : styling::bold(path::format_path_for_terminal(path))));
      }
      if (::lseek(turn.fd_.get(), 0, SEEK_SET) != 0) return utils::os_error(errno);
      return turn;
    }
    if (first) {
      // A run started from the holder's own hooks: the holder waits for it, so its turn never comes.
      holder = turn_holder(path);
      if (holder && platform::is_ancestor(*holder))
        return Error::msg(fmt::format(
            "Cannot move {}: qv (pid {}), which this qv runs under, is moving it and waits for this one to end",
            branch_of(ref), *holder));
    }
    if (std::chrono::steady_clock::now() >= deadline)
      return Error::msg(fmt::format("Another qv{} is still moving {}; try again once it is done",
                                    pid_text(turn_holder(path)), branch_of(ref)));
    if (first)
      output::eprintln(styling::info_message(
          fmt::format("Another qv{} is moving {}; waiting for its turn", pid_text(holder), branch_of(ref))));
    std::this_thread::sleep_for(kTurnPoll);
  }
}

Result<Record> Record::begin(BranchTurn& turn, const Move& move) {
  Record record(turn.fd_.get());
  if (auto written = write_all(record.fd_, encode(move)); !written) {
    record.done();
    return std::move(written).error().context("Failed to record the move of " + branch_of(move.ref));
  }
  return record;
}

void Record::done() {
  if (fd_ < 0) return;
  if (::ftruncate(fd_, 0) == 0) (void)::fsync(fd_);
  (void)::lseek(fd_, 0, SEEK_SET);
  fd_ = -1;
}

Result<void> update_files(const WorkingTree& worktree, const std::string& from, const std::string& to,
                          const Record* record) {
  auto run = [&](const std::vector<std::string>& args) {
    shell_exec::Cmd cmd = worktree.git_cmd(args);
    if (record) cmd.stdin_to(shell_exec::Stdio::from_fd(record->holder()));
    return working_tree::run_git_checked(cmd, args);
  };
  QV_TRY_VOID(run({"update-index", "-q", "--refresh"}));
  QV_TRY_VOID(run({"-c", "submodule.recurse=false", "read-tree", "-m", "-u", from, to}));
  return ok();
}

void finish_interrupted(const Repository& repo) {
  fs::path dir = records_dir(repo);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    bool detached = path.filename().native().ends_with(kDetachedSuffix);
    if (!detached && !path.filename().native().ends_with(kSuffix)) continue;
    auto locked = lock_record(path, 0);
    if (!locked || !*locked) continue;  // gone meanwhile, or its qv is still at work
    auto text = utils::read_open_file((*locked)->get(), kRecordLimit);
    if (text && text->empty()) {  // a turn that recorded nothing
      ::unlink(path.c_str());
      continue;
    }
    std::optional<Move> move = text ? decode(*text) : std::nullopt;
    if (!move) {
      logging::log(logging::Level::Warn, kTarget, "Dropped an unreadable sync record {}",
                   path::format_path_for_display(path));
      ::unlink(path.c_str());
      continue;
    }
    if (detached) {
      if (reattach(repo, *move)) ::unlink(path.c_str());
    } else if (finish(repo, *move, Record((*locked)->get()))) {
      ::unlink(path.c_str());
    }
  }
}

}  // namespace qv::git::worktree_sync
