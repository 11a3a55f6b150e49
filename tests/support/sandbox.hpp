#pragma once
// Test fixtures shared by every test: a private temporary home, temporary git
// repositories made with the git on PATH, and isolated runs of the built `qv`.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/build_paths.hpp"

namespace qvtest {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code = -1;         // -1 when the child was ended by a signal
  int signal = 0;             // the ending signal, 0 when it exited
  std::string out;            // everything written to stdout
  std::string err;            // everything written to stderr
  bool ok() const { return exit_code == 0; }
};

// A temporary directory removed with everything in it when the object goes.
// A writable directory on another file system than `here`, for moves across devices:
// /dev/shm, /var/tmp or /tmp, whichever is first on another device; none when all share it.
std::optional<fs::path> other_file_system(const fs::path& here);

class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "qv-test-");
  TempDir(const std::string& prefix, const fs::path& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Where a directory for Unix sockets goes: the temp root when a socket in a directory made
// there fits the kernel's 108 bytes, else /tmp (a temp root of another length breaks nothing).
fs::path socket_parent();

// Runs a program with an explicit environment, stdin bytes and working directory.
RunResult run_process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const fs::path& cwd, const std::string& stdin_data = "");

// A private world for one test: its own HOME, XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_STATE_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME and global git config, and an environment without any inherited QUORVEL_* or GIT_* variables.
class Sandbox {
 public:
  Sandbox();
  const fs::path& root() const { return dir_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path config_home() const { return home() / ".config"; }
  // The user configuration file qv reads in this sandbox.
  fs::path user_config_path() const { return config_home() / "quorvel" / "config.toml"; }

  std::map<std::string, std::string>& env() { return env_; }
  void set_env(const std::string& key, const std::string& value) { env_[key] = value; }
  void unset_env(const std::string& key) { env_.erase(key); }

  // Makes this test process live in the sandbox: its environment becomes the sandbox's
  // (for tests that call the library directly, which inherits the process environment).
  // The test main puts the start-up environment back after each case.
  void enter();

  // Runs the built qv (QV_BINARY_PATH) in `cwd`.
  RunResult qv(const std::vector<std::string>& args, const fs::path& cwd, const std::string& stdin_data = "");
  // Runs git in `cwd`; a failure fails the current test.
  std::string git(const std::vector<std::string>& args, const fs::path& cwd);
  // Runs any program in `cwd` with the sandbox's environment.
  RunResult run(const std::vector<std::string>& argv, const fs::path& cwd, const std::string& stdin_data = "");

  // Creates `root()/name` as a repository on branch main with one commit of README.md.
  fs::path make_repo(const std::string& name = "repo");
  // Writes `content` to `repo/relative` and commits it with `message`.
  void commit_file(const fs::path& repo, const std::string& relative, const std::string& content,
                   const std::string& message);

 private:
  TempDir dir_;
  std::map<std::string, std::string> env_;
};

// The lines of an output text (a final line break ends the last line, it starts none).
std::vector<std::string> split_lines(const std::string& text);

// Writes a whole file, creating parent directories.
void write_file(const fs::path& path, const std::string& content);
// Reads a whole file; nullopt when it cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Polls until `done` holds or `limit` passes (detached children finish on their own time);
// whether it held. The default limit is generous: a sanitizer build on a loaded machine is slow,
// and only a wait that fails runs to its end.
// Whether `piece` occurs in `text`.
inline bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(3));

}  // namespace qvtest
