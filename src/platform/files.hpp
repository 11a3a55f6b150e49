#pragma once
// File calls only some systems have, each with its POSIX fallback. Plain descriptors and
// errno values: nothing of the program above.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qv::platform {

// rename(2) within the open directory `dirfd` (AT_FDCWD for the current directory) that never
// replaces an existing `to`. Returns 0 or the errno.
// Linux: renameat2(RENAME_NOREPLACE), atomic. Where that is missing (another system, or a
// file system without it), a file is linked to `to` (link fails on a taken name, atomically)
// and `from` unlinked: for that moment both names exist, and a kill between the two leaves
// both (the same file twice, nothing lost). A directory, which cannot be linked, gets `to`
// made as an empty directory first and is renamed onto it: rename replaces only an empty
// directory, so what another program puts there in between makes the rename fail
// (ENOTEMPTY), and the worst a race can replace is an empty directory.
int rename_noreplace_at(int dirfd, const char* from, const char* to);

// Opens `relative` below the open directory `root` refusing every symbolic link and any way out
// of `root` (Linux: openat2 with RESOLVE_BENEATH). -1 with errno ENOSYS where the system has no
// such call: the caller then opens and checks the result itself.
int open_beneath(int root, const char* relative, int flags);

// The target of the symbolic link at `path`, as stored; none when it is no link, cannot be read
// or is longer than a path may be.
std::optional<std::string> read_link(const std::string& path);

// The path the open descriptor `fd` refers to, as the system resolved it (Linux: the link
// /proc/thread-self/fd/<fd>). None where the system cannot tell.
std::optional<std::string> descriptor_path(int fd);

// The path of the process's current directory, also after it was deleted (Linux: the link
// /proc/self/cwd, its " (deleted)" mark taken off). Elsewhere getcwd(3), which knows no
// deleted directory. None when neither can tell.
std::optional<std::string> current_dir_path();

// Makes `out` share the blocks of `in` (Linux: FICLONE). 0 or the errno; EOPNOTSUPP where the
// system has no clones: the caller copies instead.
int clone_file(int out, int in);

// Copies up to `length` bytes from `in` to `out` at their offsets inside the kernel (Linux:
// copy_file_range). The bytes copied, 0 at the end, or -1 with errno (ENOSYS where the system
// has no such call: the caller reads and writes).
ssize_t copy_range(int in, int out, size_t length);

// A new file, readable and writable, with no name, in the directory `dir`; -1 with errno.
// Linux: O_TMPFILE. Else (and on a file system without it) a file made with mkstemp and
// unlinked at once; close-on-exec is set just after, so a process that another thread starts
// in that instant can inherit it (the process runner closes all but the child's own three).
int open_anonymous_temp(const char* dir);

// pipe(2) with both ends close-on-exec (and non-blocking when asked); 0 or -1 with errno.
// Linux: pipe2. Else pipe and fcntl: a process another thread starts between the two can
// inherit the ends (the process runner closes all but the child's own three).
int open_pipe(int fds[2], bool nonblocking);

// The creation time of `path` in seconds since the epoch: its birth time where the system and
// the file system record one (Linux: statx), else its modification time. 0 or the errno.
int creation_time(const char* path, int64_t* seconds);

}  // namespace qv::platform
