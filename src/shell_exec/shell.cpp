/*
 * Turns a command line into a `bash -c` process and works out which directory the shell is in. The
 * search for bash walks PATH first, and its outcome, path or error, is kept for the whole process,
 * so a PATH changed later does not affect it.
 */
#include "shell_exec/shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "path/path.hpp"
#include "shell_exec/startup.hpp"

namespace qv::shell_exec {

namespace fs = std::filesystem;

std::optional<fs::path> find_executable(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || name.empty()) return std::nullopt;
  std::string_view rest = path;
  for (;;) {
    size_t colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    // An empty entry means the current directory, as in "/bin::/usr/bin" or after a trailing
    // colon.
    fs::path dir = entry.empty() ? fs::path(".") : fs::path(entry);
    if (dir.is_relative()) {
      std::error_code ec;
      dir = fs::current_path(ec) / dir;
    }
    fs::path candidate = dir / name;
    struct stat st{};
    // Directories can carry execute permission too, so the regular-file test keeps them out; stat
    // follows links, so a link to a program counts.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

ProcessBuilder ShellConfig::command(std::string_view command_line) const {
  ProcessBuilder b;
  b.program = program.string();
  b.exec_path = program.string();
  b.args = args;
  b.args.emplace_back(command_line);
  return b;
}

const Result<ShellConfig>& shell_config() {
  static const Result<ShellConfig> config = []() -> Result<ShellConfig> {
    std::optional<fs::path> bash = find_executable("bash");
    if (!bash) {
      struct stat st{};
      if (::stat("/bin/bash", &st) == 0 && S_ISREG(st.st_mode)) bash = fs::path("/bin/bash");
    }
    if (!bash) return Error::msg("bash is required but not found.\nInstall bash or put it on PATH");
    return ShellConfig{*bash, {"-c"}, "bash"};
  }();
  return config;
}

std::optional<fs::path> shell_cwd() {
  // A relative value is passed over, since its meaning would depend on the current directory.
  if (const char* v = std::getenv("QUORVEL_SHELL_CWD"); v && fs::path(v).is_absolute()) return fs::path(v);
  return startup_current_dir();
}

std::string maybe_shell_escape(bool quote, std::string_view word) {
  return quote ? path::shell_quote(word) : std::string(word);
}

}  // namespace qv::shell_exec
