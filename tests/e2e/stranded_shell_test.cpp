// A shell standing in a worktree that another shell removed: its directory went into the
// trash (and later out of it), yet `qv` in that shell recovers, its failures name
// `qv switch ^`, and `qv switch main` takes the shell to the main worktree. Real bash, zsh
// and fish under tmux, with the wrapper of `qv config shell init`.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "path/path.hpp"
#include "support/shell_facts.hpp"
#include "support/tmux_session.hpp"

namespace {

namespace fs = qvtest::fs;

using qvtest::contains;

struct Shell {
  std::string name;
  std::vector<std::string> argv;  // an interactive shell without the user's start-up files
  std::string init;
};

void PrintTo(const Shell& shell, std::ostream* os) { *os << shell.name; }

const std::vector<Shell>& stranded_shells() {
  static const std::vector<Shell> all{
      {"bash", {"bash", "--norc", "--noprofile", "-i"}, "eval \"$(qv config shell init bash)\""},
      {"zsh", {"zsh", "-f", "-i"}, "eval \"$(qv config shell init zsh)\""},
      {"fish", {"fish", "--no-config", "-i"}, "qv config shell init fish | source"},
  };
  return all;
}

// Holds the trash's sweep lock, so that no sweeper empties it while held.
class TrashHeld {
 public:
  explicit TrashHeld(const fs::path& lock) {
    fs::create_directories(lock.parent_path());
    fd_ = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd_, 0);
    EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
  }
  ~TrashHeld() { release(); }
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

class StrandedShellTest : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    if (!qvtest::tmux_available(sb)) GTEST_SKIP() << "tmux not found";
    if (sb.run({"sh", "-c", "command -v " + GetParam().argv[0]}, sb.root()).exit_code != 0)
      GTEST_SKIP() << GetParam().name << " not found";
    qvtest::fix_shell_facts(sb);
    sb.set_env("NO_COLOR", "1");
    sb.unset_env("QUORVEL_DIRECTIVE_CD_FILE");
    fs::path bin = sb.root() / "bin";
    fs::create_directories(bin);
    fs::create_symlink(QV_BINARY_PATH, bin / "qv");
    sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
    repo = fs::canonical(sb.make_repo());
  }
  fs::path worktree(const std::string& branch) {
    fs::path dir = repo.parent_path() / ("repo." + branch);
    sb.git({"worktree", "add", "-q", "-b", branch, dir.string()}, repo);
    return fs::canonical(dir);
  }
  fs::path trash() { return repo / ".git" / "qv" / "trash"; }
  size_t trash_entries() {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(trash(), ec)) n += e.path().filename() != "lock" ? 1 : 0;
    return n;
  }
  // Types `line` followed by a command that writes `mark`, and waits for the mark.
  void run(qvtest::TmuxSession& tmux, const std::string& line, const std::string& mark) {
    fs::path file = sb.root() / mark;
    tmux.type(line + "; echo done > " + qvtest::sh_quote(file.string()));
    tmux.keys({"Enter"});
    ASSERT_TRUE(qvtest::eventually([&] { return fs::exists(file); })) << GetParam().name << ": " << line << "\n"
                                                                      << tmux.screen();
  }
  std::string file(const std::string& name) { return qvtest::read_file(sb.root() / name).value_or(""); }
  // In the stranded shell: a failing switch names `qv switch ^`, then the shell goes to main.
  void recovers(qvtest::TmuxSession& tmux, const std::string& step) {
    const std::string& shell = GetParam().name;
    run(tmux, "qv switch nosuch 2> " + qvtest::sh_quote((sb.root() / (step + ".err")).string()), step + ".failed");
    std::string err = file(step + ".err");
    EXPECT_TRUE(contains(err, "○ Current worktree was removed, recovering...\n")) << shell << " " << step << "\n" << err;
    EXPECT_TRUE(contains(err, "✗ No branch named nosuch\n")) << shell << " " << step << "\n" << err;
    EXPECT_TRUE(err.ends_with("↳ Current directory was removed; to switch to the default branch, run qv switch ^\n"))
        << shell << " " << step << "\n" << err;
    run(tmux, "qv switch main 2> " + qvtest::sh_quote((sb.root() / (step + ".switch")).string()) + "; pwd > " +
                  qvtest::sh_quote((sb.root() / (step + ".pwd")).string()),
        step + ".switched");
    EXPECT_EQ(file(step + ".pwd"), repo.string() + "\n") << shell << " " << step << "\n" << file(step + ".switch");
    EXPECT_TRUE(contains(file(step + ".switch"), "Switched to worktree for main @ " + qv::path::format_path_for_display(repo)))
        << shell << " " << step << "\n" << file(step + ".switch");
  }

  qvtest::Sandbox sb;
  fs::path repo;
};

TEST_P(StrandedShellTest, RecoversFromTheTrashAndAfterItWasEmptied) {
  fs::path first = worktree("first");
  qvtest::TmuxSession tmux(sb, GetParam().argv, first, 200, 40);
  run(tmux, GetParam().init, "ready");

  // Removed from another shell while no sweep runs: the shell's directory is in the trash.
  {
    TrashHeld held(trash() / "lock");
    auto removed = sb.qv({"remove", "first", "--yes"}, repo);
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
    ASSERT_EQ(trash_entries(), 1u);
    recovers(tmux, "in-trash");
  }

  // Removed again, and the trash emptied: the shell's directory is gone.
  fs::path second = worktree("second");
  run(tmux, "cd " + qvtest::sh_quote(second.string()), "entered");
  {
    TrashHeld held(trash() / "lock");
    auto removed = sb.qv({"remove", "second", "--yes"}, repo);
    ASSERT_EQ(removed.exit_code, 0) << removed.err;
  }
  auto drained = sb.qv({"_drain-trash"}, repo);
  ASSERT_EQ(drained.exit_code, 0) << drained.err;
  ASSERT_EQ(trash_entries(), 0u);
  recovers(tmux, "drained");
}

INSTANTIATE_TEST_SUITE_P(Shells, StrandedShellTest, ::testing::ValuesIn(stranded_shells()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
