#pragma once
// A `git` wrapper placed first on PATH that logs every command line the library runs, so a
// test can count git processes; it can also be told to fail one git subcommand.

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace qvtest {

class CountingGit {
 public:
  static constexpr const char* kDetachedIndexRefresh = "update-index -q --refresh";

  // Where the wrapper goes first on PATH: this process (the sandbox must have been entered),
  // or only the programs the sandbox runs (`sb.qv`, `sb.run`).
  enum class For { ThisProcess, SandboxRuns };

  // Installs the wrapper.
  explicit CountingGit(Sandbox& sb, For scope = For::ThisProcess)
      : log_(sb.root() / "git-calls.log"), dirs_(sb.root() / "git-dirs.log"), fail_(sb.root() / "git-fail") {
    auto which = sb.run({"bash", "-c", "command -v git"}, sb.root());
    std::string real = which.out.substr(0, which.out.find('\n'));
    fs::path bin = sb.root() / "counting-bin";
    write_file(bin / "git", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> " + sh_quote(log_.string()) + "\n" +
                                "pwd -P >> " + sh_quote(dirs_.string()) + "\n" +
                                "if [ -f " + sh_quote(fail_.string()) + " ] && [ \"$1\" = \"$(cat " +
                                sh_quote(fail_.string()) + ")\" ]; then echo 'fatal: injected failure' >&2; exit 128; fi\n" +
                                "exec " + sh_quote(real) + " \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    std::string path = bin.string() + ":" + sb.env()["PATH"];
    if (scope == For::SandboxRuns)
      sb.set_env("PATH", path);
    else
      setenv("PATH", path.c_str(), 1);
  }
  // The command lines (without "git ") run since the last call. The index refresh a fresh
  // worktree gets a second after its command, detached, belongs to no command's count.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    std::istringstream in(read_file(log_).value_or(""));
    for (std::string line; std::getline(in, line);)
      if (line != kDetachedIndexRefresh) out.push_back(line);
    fs::remove(log_);
    return out;
  }
  size_t count() { return take().size(); }
  // The directories the commands run since the last call ran in, one a command.
  std::vector<std::string> take_directories() {
    std::vector<std::string> out;
    std::istringstream in(read_file(dirs_).value_or(""));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(dirs_);
    return out;
  }
  // Makes every `git <subcommand> …` fail with exit code 128 until `heal()`.
  void fail(const std::string& subcommand) { write_file(fail_, subcommand); }
  void heal() { fs::remove(fail_); }

  static std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += "  git " + l + "\n";
    return s;
  }

 private:
  fs::path log_;
  fs::path dirs_;
  fs::path fail_;
};

}  // namespace qvtest
