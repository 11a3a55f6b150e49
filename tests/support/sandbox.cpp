/*
 * Gives each test a private directory tree and an environment map, and runs child programs against
 * them. Sandbox runs go through run_process, which spawns the child, feeds its stdin and collects
 * both output streams in one poll loop, then reaps it. The Sandbox constructor builds the map from
 * the inherited environment, and later set_env and unset_env calls affect the runs that follow.
 * The test process itself sees those variables only after enter(). The free helpers at the end
 * handle files, lines and waiting.
 */
#include "support/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "utils/test_variables.hpp"

extern char** environ;

namespace qvtest {

// Compares device numbers from stat, so two directories on one mount count as the same place. A
// candidate that is missing or not writable is passed over, and an unreadable `here` gives
// nullopt.
std::optional<fs::path> other_file_system(const fs::path& here) {
  struct stat at {};
  if (::stat(here.c_str(), &at) != 0) return std::nullopt;
  for (const char* dir : {"/dev/shm", "/var/tmp", "/tmp"}) {
    struct stat st {};
    if (::stat(dir, &st) == 0 && st.st_dev != at.st_dev && ::access(dir, W_OK) == 0) return fs::path(dir);
  }
  return std::nullopt;
}

namespace {
// A write to a child's stdin that meets a child which has ended without reading all of it
// fails with EPIPE instead of raising SIGPIPE, which would end the whole test binary: the
// signal is blocked for the write, and the one the write raised is taken back.
ssize_t write_to_child(int fd, const char* data, size_t size) {
  sigset_t pipe_signal, before, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE that was pending before the write belongs to someone else. Standard signals do not
  // queue, so taking one back then would swallow that earlier one.
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  ssize_t n = write(fd, data, size);
  const int error = errno;
  // Must happen before the old mask returns, or the pending signal would be delivered at that
  // moment. The zero timeout keeps sigtimedwait from waiting when nothing is pending.
  if (n < 0 && error == EPIPE && !already_pending) {
    const timespec none{};
    while (sigtimedwait(&pipe_signal, nullptr, &none) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The calls above may change errno, and run_process decides by it whether to retry or give up.
  errno = error;
  return n;
}
}  // namespace

TempDir::TempDir(const std::string& prefix) : TempDir(prefix, fs::temp_directory_path()) {}

TempDir::TempDir(const std::string& prefix, const fs::path& parent) {
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
  std::string tmpl = (parent / (prefix + "XXXXXX")).string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so that paths printed by qv and by the test compare equal.
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  // With an error code, remove_all reports file system errors there instead of throwing out of a
  // destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path socket_parent() {
  fs::path root = fs::temp_directory_path();
  // A directory of up to 16 bytes and a socket name of up to 24 in it, with the final NUL.
  if (root.string().size() + 1 + 16 + 1 + 24 + 1 <= sizeof(sockaddr_un::sun_path)) return root;
  return "/tmp";
}

RunResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const fs::path& cwd, const std::string& stdin_data) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original descriptors out of the child; the dup2 copies on 0, 1 and 2
  // lose the flag and stay. If the child inherited the write end of its own stdin, it would never
  // read end of file.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t all;
  sigfillset(&all);
  // A signal ignored in this process would stay ignored across exec, so each one is set back to
  // its default action in the child.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers borrow from env_strings, so they are taken only once it is complete: growing the
  // vector could move the strings. It must then stay alive until the spawn.
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  // Search PATH of the child's environment, as a shell would.
  std::string program = argv.at(0);
  // posix_spawn does no PATH search. A name with a slash is used as given, and an empty PATH
  // entry, as in "/bin::/usr/bin", means the current directory.
  if (program.find('/') == std::string::npos) {
    auto it = env.find("PATH");
    std::stringstream path(it == env.end() ? std::string("/usr/bin:/bin") : it->second);
    std::string dir;
    while (std::getline(path, dir, ':')) {
      fs::path candidate = fs::path(dir.empty() ? "." : dir) / program;
      if (access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate)) {
        program = candidate.string();
        break;
      }
    }
  }

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // This process must drop its copies of the child's ends, or the reads below would never reach
  // end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  RunResult result;
  // posix_spawn returns the error number. The result keeps exit code -1 and signal 0, so ok() is
  // false and err tells why.
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("spawn failed: ") + std::strerror(rc);
    return result;
  }

  size_t written = 0;
  // Without input the child sees end of file at once. poll skips entries whose descriptor is
  // negative, which is also how finished streams are retired below.
  if (stdin_data.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  } else {
    // A blocking write larger than the pipe's free space could stall here while the child stalls
    // on a full stdout, each waiting for the other.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
  }
  pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
  int open_reads = 2;
  char buf[65536];
  // Output ends only when every holder of the pipe has closed it, so a background process that
  // kept stdout or stderr prolongs this loop beyond the child's own exit.
  while (open_reads > 0 || fds[2].fd >= 0) {
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up may arrive without POLLIN; the read then returns 0 and closes the stream.
      if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          close(fds[i].fd);
          fds[i].fd = -1;
          --open_reads;
        }
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t n = write_to_child(fds[2].fd, stdin_data.data() + written, stdin_data.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
      // A child that stopped reading (EPIPE) is no error for the run: the rest of the input is
      // dropped by counting it as written.
      if (n < 0 && errno != EAGAIN && errno != EINTR) written = stdin_data.size();
      if (written >= stdin_data.size()) {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

Sandbox::Sandbox() : dir_("qv-sandbox-") {
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    // Prefix test: GIT_DIR is left behind, PATH is kept. The GIT_ variables the sandbox needs are
    // set further down.
    if (key.rfind("QUORVEL_", 0) == 0 || key.rfind("GIT_", 0) == 0) continue;
    if (key == "NO_COLOR" || key == "CLICOLOR" || key == "CLICOLOR_FORCE" || key == "COLUMNS") continue;
    env_[key] = entry.substr(eq + 1);
  }
  fs::create_directories(config_home());
  fs::create_directories(root() / "xdg");
  env_["HOME"] = home().string();
  env_["XDG_CONFIG_HOME"] = config_home().string();
  env_["XDG_STATE_HOME"] = (home() / ".local" / "state").string();
  env_["XDG_CACHE_HOME"] = (home() / ".cache").string();
  env_["XDG_DATA_HOME"] = (home() / ".local" / "share").string();
  env_["XDG_CONFIG_DIRS"] = (root() / "xdg").string();
  env_["GIT_CONFIG_GLOBAL"] = (home() / ".gitconfig").string();
  env_["GIT_CONFIG_NOSYSTEM"] = "1";
  env_["TMPDIR"] = fs::temp_directory_path().string();
  env_["LC_ALL"] = "C.UTF-8";
  // Output of slow git children is never switched to streaming mid-run: on a loaded machine
  // it would put progress lines into the texts the tests compare.
  env_["QUORVEL_TEST_DELAYED_STREAM_MS"] = "-1";
  // Commits need an identity, and the file protocol setting lets git clone submodules from local
  // paths.
  write_file(home() / ".gitconfig",
             "[user]\n\tname = Test User\n\temail = test@example.com\n"
             "[init]\n\tdefaultBranch = main\n"
             "[advice]\n\tdetachedHead = false\n"
             "[protocol \"file\"]\n\tallow = always\n");
}

void Sandbox::enter() {
  // Names are gathered first because unsetenv alters the array being walked.
  std::vector<std::string> drop;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    if (!env_.count(key)) drop.push_back(key);
  }
  for (const auto& key : drop) unsetenv(key.c_str());
  for (const auto& [k, v] : env_) setenv(k.c_str(), v.c_str(), 1);
  // Comes last, so that it runs with the sandbox's variables already in place.
  qv::utils::reread_test_variables();
}

RunResult Sandbox::run(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& stdin_data) {
  return run_process(argv, env_, cwd, stdin_data);
}

RunResult Sandbox::qv(const std::vector<std::string>& args, const fs::path& cwd, const std::string& stdin_data) {
  std::vector<std::string> argv{QV_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, cwd, stdin_data);
}

std::string Sandbox::git(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv{"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunResult r = run(argv, cwd);
  // Also true when git could not be spawned or died by a signal. The failure is non-fatal: the
  // test goes on with whatever stdout held.
  if (!r.ok()) {
    std::string line;
    for (const auto& a : argv) line += a + " ";
    ADD_FAILURE() << "`" << line << "` failed (" << r.exit_code << "): " << r.err;
  }
  return r.out;
}

fs::path Sandbox::make_repo(const std::string& name) {
  fs::path repo = root() / name;
  fs::create_directories(repo);
  git({"init", "-q", "-b", "main"}, repo);
  commit_file(repo, "README.md", "# " + name + "\n", "Initial commit");
  return repo;
}

void Sandbox::commit_file(const fs::path& repo, const std::string& relative, const std::string& content,
                          const std::string& message) {
  write_file(repo / relative, content);
  // The "--" keeps a path that begins with a dash from being read as an option.
  git({"add", "--", relative}, repo);
  // git refuses a commit without changes, so writing content equal to the committed one fails the
  // test.
  git({"commit", "-q", "-m", message}, repo);
}

void write_file(const fs::path& path, const std::string& content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << content;
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  // Only a file that cannot be opened gives nullopt; an empty one gives an empty string.
  if (!f) return std::nullopt;
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// "a\n\nb\n" gives "a", "" and "b"; an empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // One last check after the deadline catches a condition met during the final sleep, and gives a
  // zero limit its single try.
  return done();
}

}  // namespace qvtest
