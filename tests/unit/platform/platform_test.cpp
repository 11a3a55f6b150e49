// The calls of src/platform/ in whichever form this build compiled: the Linux one, or with
// QV_PORTABLE the POSIX fallbacks. Both forms keep the same promises.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.hpp"
#include "platform/processes.hpp"
#include "support/build_form.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
namespace platform = qv::platform;

using qvtest::kPortable;

// The stream is a temporary that closes at the end of the statement, so the text is in the file
// before the next step looks at it.
void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read(const fs::path& p) {
  std::ifstream in(p);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Platform : public ::testing::Test {
 protected:
  qvtest::TempDir dir_;
  fs::path at(const char* name) const { return dir_.path() / name; }
};

// A plain rename would replace a file with a file and an empty directory with a directory, so
// those rows tell this call apart from it. The others would fail with different errors, yet here
// an occupied name is EEXIST whatever the kinds are.
TEST_F(Platform, RenameWithoutReplaceMovesAndNeverReplaces) {
  // (what is at `from`, what is at `to`, the errno wanted, whether `from` moved)
  struct Case {
    const char* what;
    bool from_is_dir;
    enum { Nothing, File, EmptyDir, FullDir } to;
    int err;
  };
  const Case cases[] = {
      {"a file to a free name", false, Case::Nothing, 0},
      {"a directory to a free name", true, Case::Nothing, 0},
      {"a file onto a file", false, Case::File, EEXIST},
      {"a directory onto a file", true, Case::File, EEXIST},
      {"a directory onto an empty directory", true, Case::EmptyDir, EEXIST},
      {"a directory onto a full directory", true, Case::FullDir, EEXIST},
      {"a file onto an empty directory", false, Case::EmptyDir, EEXIST},
  };
  for (const auto& c : cases) {
    // Both names are cleared because the case before leaves something at one or both of them.
    // Removing a name that does not exist is no error.
    fs::remove_all(at("from"));
    fs::remove_all(at("to"));
    if (c.from_is_dir) {
      fs::create_directory(at("from"));
      write(at("from") / "inside", "moved");
    } else {
      write(at("from"), "moved");
    }
    if (c.to == Case::File) write(at("to"), "kept");
    if (c.to == Case::EmptyDir) fs::create_directory(at("to"));
    if (c.to == Case::FullDir) {
      fs::create_directory(at("to"));
      write(at("to") / "inside", "kept");
    }
    // The call returns the error number itself, with 0 for success, so errno is not consulted.
    int err = platform::rename_noreplace_at(AT_FDCWD, at("from").c_str(), at("to").c_str());
    EXPECT_EQ(err, c.err) << c.what << ": " << std::strerror(err);
    if (c.err == 0) {
      EXPECT_FALSE(fs::exists(at("from"))) << c.what;
      EXPECT_EQ(read(c.from_is_dir ? at("to") / "inside" : at("to")), "moved") << c.what;
    } else {
      EXPECT_TRUE(fs::exists(c.from_is_dir ? at("from") / "inside" : at("from"))) << c.what;
      if (c.to == Case::File) {
        EXPECT_EQ(read(at("to")), "kept") << c.what;
      } else if (c.to == Case::FullDir) {
        EXPECT_EQ(read(at("to") / "inside"), "kept") << c.what;
      } else if (c.to == Case::EmptyDir) {
        // The directory being moved holds "inside", so a target that had been replaced would no
        // longer be empty.
        EXPECT_TRUE(fs::is_empty(at("to"))) << c.what;
      }
    }
  }
}

TEST_F(Platform, AnonymousTempFileHasNoNameAndClosesOnExec) {
  int fd = platform::open_anonymous_temp(dir_.path().c_str());
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(::write(fd, "abc", 3), 3);
  // Looked at while the descriptor is open and has data, when a file with a name would show up in
  // the directory.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  ::close(fd);
}

TEST_F(Platform, PipesCloseOnExecAndBlockOnlyWhenAsked) {
  for (bool nonblocking : {false, true}) {
    int fds[2];
    ASSERT_EQ(platform::open_pipe(fds, nonblocking), 0);
    // Both ends are checked because the two flags are kept per end: close-on-exec on the
    // descriptor (F_GETFD) and non-blocking on its open description (F_GETFL).
    for (int fd : fds) {
      EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
      EXPECT_EQ((::fcntl(fd, F_GETFL) & O_NONBLOCK) != 0, nonblocking);
      ::close(fd);
    }
  }
}

TEST_F(Platform, CloneOrKernelCopyAnswersOrSaysWhyNot) {
  write(at("in"), "the bytes");
  int in = ::open(at("in").c_str(), O_RDONLY | O_CLOEXEC);
  int out = ::open(at("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  // Whether a clone works depends on the file system, so in the Linux form either outcome is
  // accepted, and the steps below go on to the next way of copying. Note the order of arguments:
  // the target comes first here and the source first in copy_range.
  int cloned = platform::clone_file(out, in);
  if (kPortable) {
    EXPECT_EQ(cloned, EOPNOTSUPP);
  }
  if (cloned != 0) {
    ssize_t n = platform::copy_range(in, out, 9);
    if (kPortable) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(errno, ENOSYS);
    } else if (n >= 0) {
      // The kernel may refuse the copy, but if it accepts, these 9 bytes must arrive in one call.
      EXPECT_EQ(n, 9);
    }
    // Plain reads and writes finish the job when neither call did, so the last check on the
    // content holds whichever way the bytes went.
    if (n != 9) {
      ::lseek(in, 0, SEEK_SET);
      char buffer[9];
      ASSERT_EQ(::read(in, buffer, 9), 9);
      ASSERT_EQ(::write(out, buffer, 9), 9);
    }
  }
  ::close(in);
  ::close(out);
  EXPECT_EQ(read(at("out")), "the bytes");
}

TEST_F(Platform, DescriptorPathOnLinuxOnly) {
  write(at("file"), "x");
  int fd = ::open(at("file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The expected path is made canonical because the descriptor's path comes with links resolved,
  // while the temporary directory may have been reached through one.
  auto path = platform::descriptor_path(fd);
  if (kPortable)
    EXPECT_FALSE(path);
  else
    EXPECT_EQ(path, fs::canonical(at("file")).string());
  ::close(fd);
  // Below the open directory, never through a link: openat2 on Linux, else "not here".
  int root = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  fs::create_symlink(at("file"), at("link"));
  int beneath = platform::open_beneath(root, "file", O_RDONLY | O_CLOEXEC);
  // The link leads to the same file that was asked for by name just above, so what must be refused
  // is the link and not its target.
  int through_link = platform::open_beneath(root, "link", O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(through_link, -1);
  if (kPortable) {
    EXPECT_EQ(beneath, -1);
    EXPECT_EQ(errno, ENOSYS);
  }
  // The Linux form is not required to succeed for the plain name, so there may be no descriptor to
  // close.
  if (beneath >= 0) ::close(beneath);
  ::close(root);
}

TEST_F(Platform, CurrentDirectoryPathAlsoOnceDeleted) {
  fs::path before = fs::current_path();
  fs::create_directories(at("here"));
  fs::path here = fs::canonical(at("here"));
  fs::current_path(here);
  EXPECT_EQ(platform::current_dir_path(), here.string());
  fs::remove(here);
  // The directory is now gone but is still the current one. Linux adds " (deleted)" to such a path
  // in /proc/self/cwd, and the answer expected below is the path without it.
  auto gone = platform::current_dir_path();
  // Goes back before the checks, so that nothing after this runs in a deleted directory.
  fs::current_path(before);
  if (kPortable)
    EXPECT_FALSE(gone);
  else
    EXPECT_EQ(gone, here.string());
}

TEST_F(Platform, CreationTimeIsBirthOrModification) {
  write(at("file"), "x");
  struct stat st {};
  ASSERT_EQ(::stat(at("file").c_str(), &st), 0);
  int64_t seconds = -1;
  ASSERT_EQ(platform::creation_time(at("file").c_str(), &seconds), 0);
  // A file is born no later than it was last modified, and here both happened moments ago. That
  // bounds the answer from above by the modification time and from below by 60 seconds before it,
  // which also rules out the initial -1.
  EXPECT_LE(seconds, static_cast<int64_t>(st.st_mtime));
  EXPECT_GT(seconds, static_cast<int64_t>(st.st_mtime) - 60);
  EXPECT_EQ(platform::creation_time(at("missing").c_str(), &seconds), ENOENT);
}

TEST(PlatformProcesses, TheTableOnLinuxNothingInThePortableBuild) {
  EXPECT_EQ(platform::has_process_table(), !kPortable);
  auto self = platform::read_process(::getpid());
  if (kPortable) {
    EXPECT_FALSE(self);
    EXPECT_FALSE(platform::process_cwd(::getpid()));
    EXPECT_FALSE(platform::process_umask());
    return;
  }
  ASSERT_TRUE(self);
  EXPECT_EQ(self->ppid, ::getppid());
  EXPECT_EQ(self->pgrp, ::getpgrp());
  EXPECT_EQ(platform::process_owner(::getpid()), ::getuid());
  EXPECT_EQ(platform::process_cwd(::getpid()), fs::current_path().string());
  // umask can only be read by setting it, so a value is put in and the old one restored at once.
  mode_t mask = ::umask(022);
  ::umask(mask);
  EXPECT_EQ(platform::process_umask(), mask);
  bool found = false;
  platform::for_each_process([&](const platform::ProcessStat& p) {
    // Returning false ends the walk. As the flag is assigned afresh on each call, a walk that went
    // on after the match would set it back to false at the next process.
    found = p.pid == ::getpid();
    return !found;
  });
  EXPECT_TRUE(found);
}

// A process whose name holds ") " reads with its own parent and state: the name ends at the
// last parenthesis of the line, not the first.
TEST(PlatformProcesses, ANameHoldingAParenthesisReadsWithItsParentAndState) {
  if (kPortable) GTEST_SKIP() << "no process table";
  qvtest::TempDir dir;
  // The system's line for this process has the form "pid (x) y) S ppid ...". A reader that stopped
  // at the first ")" would take "y)" for the state and shift the fields after it.
  fs::path program = dir.path() / "x) y";
  fs::copy_file(fs::canonical("/bin/sleep"), program);
  fs::permissions(program, fs::perms::owner_all);
  std::string name = program.filename().string();
  char* argv[] = {name.data(), const_cast<char*>("60"), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);
  // Polls every 5 ms for up to 2000 rounds, about 10 seconds. It returns the last reading even if
  // the state never came, so a failed check shows the state that was seen, and returns nothing if
  // the process cannot be read.
  auto state_of = [&](char want) {
    std::optional<platform::ProcessStat> seen;
    for (int i = 0; i < 2000; ++i) {  // the state changes as soon as the signal is taken
      seen = platform::read_process(child);
      if (!seen || seen->state == want) break;
      ::usleep(5000);
    }
    return seen;
  };
  auto asleep = state_of('S');
  ::kill(child, SIGSTOP);
  auto stopped = state_of('T');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The checks come after the child is killed and reaped, because a failed ASSERT leaves the test
  // at once and would leave a stopped process behind.
  ASSERT_TRUE(asleep);
  EXPECT_EQ(asleep->state, 'S');
  EXPECT_EQ(asleep->ppid, ::getpid());
  EXPECT_EQ(asleep->pgrp, ::getpgrp());
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, 'T');
  EXPECT_EQ(stopped->ppid, ::getpid());
}

// The path must be recorded before it is asked for, or the portable form would have nothing to
// answer with.
TEST(PlatformProcesses, ExecutablePathNamesThisProgram) {
  // The portable form knows only what the start recorded.
  platform::remember_invocation(fs::read_symlink("/proc/self/exe").c_str());
  auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe").string());
  EXPECT_GT(platform::usable_processors(), 0u);
}

}  // namespace
