#pragma once
// Process calls only some systems have, each with its POSIX fallback (or, where POSIX has
// none, an answer that says "not known" for the caller to act on). Nothing of the program above.
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qv::platform {

// One process of the system's process table (Linux: /proc/<pid>/stat).
struct ProcessStat {
  pid_t pid = 0;
  char state = 0;  // 'Z' for a zombie
  pid_t ppid = 0;
  pid_t pgrp = 0;
  pid_t session = 0;
  unsigned flags = 0;  // the kernel's flags of the process (Linux: 0x4 while it exits)
};

// Whether this build can read the process table: the portable build cannot (POSIX has no
// call for it), and then the calls below that need it find nothing.
bool has_process_table();
// Calls `visit` for every process of the system until it returns false.
void for_each_process(const std::function<bool(const ProcessStat&)>& visit);
// One process, or none when it is gone or the table cannot be read.
std::optional<ProcessStat> read_process(pid_t pid);
// Whether the process exists and has not ended: kill(pid, 0) reaches it and, where the process
// table can be read, it is no zombie.
bool process_alive(pid_t pid);
// The user a process runs as.
std::optional<uid_t> process_owner(pid_t pid);
// The current directory of a process (Linux: the link /proc/<pid>/cwd).
std::optional<std::string> process_cwd(pid_t pid);
// The name of a process's program, as the system keeps it (Linux: /proc/<pid>/comm, without
// its line end).
std::optional<std::string> process_name(pid_t pid);
// The place of a file on the system, to know it again under any name or none.
struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  auto operator<=>(const FileId&) const = default;
};
// The place of the file at `path`, links followed; none when it cannot be looked at.
std::optional<FileId> file_id(const std::string& path);

// What the program above knows of git, for telling which processes are git's and which of
// them may hold a lock: git's programs by their files, and the commands a git only starts a
// shell for and waits. What costs the program above some work to learn is left to `ask`,
// where it gives one: the rest of git's programs (which `programs` may lack) and the final
// list of those commands (of which `shell_aliases` is then every one that may be such a
// command). It is called once at most, and only for a process that what is known does not
// tell: one working in a directory asked about whose program file may be one of git's under
// another name, or a git there whose command is one of `shell_aliases`.
struct GitKnowledge {
  std::set<FileId> programs;
  std::set<std::string> shell_aliases;  // lower case, as git looks them up
  std::function<GitKnowledge()> ask;    // none when the above is all there is
};

// The words git was started with (its argv, the program's path first) when a process runs
// git: its running program (Linux: the file the link /proc/<pid>/exe leads to, even once its
// path names another file or none) is one of `git.programs`, or that file's name or the
// process's first word ends in `git` or `git-<command>` after its last slash (a link of
// another name to git resolves to it), or the program is the dynamic loader (`ld-*.so*`) and
// the program it runs, named after the loader's own options, is one of those by the same
// rules. None for any other process and where the system does not say. `git.ask` is called
// when only its answer tells.
std::optional<std::vector<std::string>> git_arguments(pid_t pid, const GitKnowledge& git);

// A live process that may be using a lock file, or why that cannot be told.
struct LockHolder {
  enum class Kind {
    WorksIn,    // a git whose current directory is `path`, one of the directories asked about or below one
    HasOpen,    // it has the file `path` open
    OtherUser,  // the lock belongs to another user, whose processes may be hidden from this one
    NotKnown,   // the process table cannot be read, holds only some of the system's processes, or
                // holds one that this process cannot look into (`pid`, where one is named)
  };
  Kind kind = Kind::NotKnown;
  pid_t pid = 0;
  std::string name;  // the program's name, as the system keeps it (outside text)
  std::string path;
};

// Who may hold git's lock file `lock`: a live process other than this one and those it
// started that has `lock` or one of `files` open, or a git (`git_arguments`) whose current
// directory is one of `dirs` or lies below one, compared by the directories' places on the
// system (a bind mount of one elsewhere is the same directory); this one's ancestors
// included: a git whose hook runs this program holds its lock. A process that is not git
// never counts by its directory alone (a shell, an editor), nor does a git whose command
// never takes a worktree's locks: a server (`git fsmonitor--daemon`, `git
// credential-cache--daemon`), a git that only runs this program ("git qv") or one of
// `git.shell_aliases`. Its command is the `<command>` of a program started as `git-<command>`
// (to which no alias applies), else its first word after git's own options (without case
// for an alias). None only when every process this one can see is clear of them and it sees
// every process of the system (Linux: its PID namespace is the initial one); a process that
// is being killed, and a kernel thread, count as clear. A live process that the system does
// not let this one look into is a doubt when this one runs in a user namespace other than the
// system's first (which looks into no process outside it), or when it runs as the lock's
// owner and this one may not look into every process of its own (Linux: CAP_SYS_PTRACE: then
// the system hides it from everyone); else (another user's, as a system daemon is for a user)
// it counts as clear.
std::optional<LockHolder> lock_holder(const std::string& lock, const std::vector<std::string>& dirs,
                                      const std::vector<std::string>& files, const GitKnowledge& git);

// Records how the program was started (argv[0]), resolved against the current directory and
// PATH now, before any change of directory: the running executable's path where the system
// cannot name it.
void remember_invocation(const char* argv0);
// The running program's own executable. Linux: the link /proc/self/exe. Else the path
// `remember_invocation` resolved, which names what was there at start: a program replaced at
// that path since then is not the one running.
std::optional<std::string> executable_path();

// The process's umask, read without changing it (umask(2) would, for every thread); none
// where the system does not say (Linux: /proc/self/status).
std::optional<mode_t> process_umask();

// The processors this process may run on (Linux: its affinity mask); 0 when not known.
std::size_t usable_processors();

// Names the calling thread for debuggers and process listings (at most 15 bytes are kept);
// nothing where the system has no such call.
void name_this_thread(const char* name);

// Gives the calling thread a table of descriptors of its own holding only `keep` and the
// standard three (Linux: close_range and unshare(CLONE_FILES)): its opens and closes then
// take no lock that other threads take too. False, and the table stays shared, where the
// system cannot do that or cannot close the rest of the copy at once (a copied end of another
// thread's pipe would keep that pipe open).
bool own_descriptor_table(int keep);

// A descriptor that becomes readable when the child `pid` has ended (Linux: pidfd_open,
// close-on-exec); -1 where the system has none: the caller polls.
int process_descriptor(pid_t pid);

// The processes that hold a flock(2) lock on the file at `path`, each once, in the order the
// system lists them (Linux: /proc/locks, its pids those of this process's pid namespace);
// none found where the system does not say.
std::vector<pid_t> flock_holders(const std::string& path);
// This process, its parent, its parent's parent, and so on up the process table (only the
// parent where the table cannot be read).
std::set<pid_t> self_and_ancestors();
// Whether `pid` is one of those ancestors.
bool is_ancestor(pid_t pid);

}  // namespace qv::platform
