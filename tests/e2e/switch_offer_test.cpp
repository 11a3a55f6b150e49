// The worktree-path offer of `qv switch` in a bare repository kept in a hidden directory
// (myproject/.git): asked on a terminal (answered here through a pseudo-terminal), advised
// when stdin is a pipe.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sandbox.hpp"

namespace {

namespace fs = qvtest::fs;

// Runs the built qv with a pseudo-terminal as stdin, on which `typed` is waiting, and pipes
// for stdout and stderr.
qvtest::RunResult qv_on_terminal(qvtest::Sandbox& sb, const std::vector<std::string>& args, const fs::path& cwd,
                                 const std::string& typed) {
  qvtest::RunResult result;
  int master = -1, slave = -1;
  EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : sb.env()) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {QV_BINARY_PATH};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(slave, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {master, slave, out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(slave);
  close(out[1]);
  close(err[1]);
  pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
  int open_reads = 2;
  char buf[4096];
  while (open_reads > 0) {
    if (poll(fds, 3, 30000) <= 0) break;
    for (int i = 0; i < 3; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0 && i < 2) (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        if (i < 2) --open_reads;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

class BareRepoOffer : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.set_env("NO_COLOR", "1");
    fs::path source = sb.make_repo("source");
    project = sb.root() / "myproject";
    fs::create_directories(project);
    sb.git({"clone", "-q", "--bare", source.string(), (project / ".git").string()}, sb.root());
    project = fs::canonical(project);
    bare = project / ".git";
  }
  qvtest::Sandbox sb;
  fs::path project, bare;
};

TEST_F(BareRepoOffer, AcceptedOnATerminalAfterThePreview) {
  auto r = qv_on_terminal(sb, {"switch", "--create", "feature/auth", "--no-hooks"}, bare, "?\nYES\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string question = "❯ Configure worktree-path to place worktrees at myproject/feature-auth? [y/N/?] ";
  EXPECT_NE(r.err.find("▲ Bare repo at myproject/.git — worktrees will be at myproject/.git.feature-auth\n\n" + question +
                       "○ Would add to ~/.config/quorvel/config.toml:\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("worktree-path = \"{{ repo_path }}/../{{ branch | sanitize }}\"\n\n" + question +
                       "✓ Set worktree-path for "),
            std::string::npos)
      << r.err;
  // The template written applies to the worktree of the same run.
  auto config = qvtest::read_file(sb.user_config_path()).value_or("");
  EXPECT_NE(config.find("worktree-path = \"{{ repo_path }}/../{{ branch | sanitize }}\""), std::string::npos) << config;
  EXPECT_TRUE(fs::is_directory(project / "feature-auth")) << r.err;
  // The template no longer uses `repo`: no offer any more.
  auto again = sb.qv({"switch", "--create", "other", "--no-hooks"}, bare);
  EXPECT_EQ(again.err.find("Bare repo at"), std::string::npos) << again.err;
}

TEST_F(BareRepoOffer, DeclinedOnceIsNotAskedAgain) {
  auto r = qv_on_terminal(sb, {"switch", "--create", "feature", "--no-hooks"}, bare, "\n");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("[y/N/?] "), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_directory(project / ".git.feature")) << r.err;
  EXPECT_FALSE(fs::exists(sb.user_config_path()));
  auto again = qv_on_terminal(sb, {"switch", "--create", "second", "--no-hooks"}, bare, "y\n");
  EXPECT_EQ(again.err.find("Bare repo at"), std::string::npos) << again.err;
}

TEST_F(BareRepoOffer, PipedRunsGetTheAdviceEveryTimeAndNothingChanges) {
  for (const char* branch : {"one", "two"}) {
    auto r = sb.qv({"switch", "--create", branch, "--no-hooks"}, bare, "y\n");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("▲ Bare repo at myproject/.git — worktrees will be at myproject/.git.") + branch +
                         "\n↳ To place worktrees at myproject/" + branch +
                         ", add to ~/.config/quorvel/config.toml:\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("[y/N/?]"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(sb.user_config_path()));
}

}  // namespace
