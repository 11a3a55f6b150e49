#pragma once
// A sandbox for `qv config show`: the system file inside the test directory, every coding
// agent absent, the shell facts fixed (bash from SHELL, no shell installed), and the
// helpers that cut a section out of the report.

#include <string>
#include <vector>

#include "path/path.hpp"
#include "support/sandbox.hpp"
#include "support/shell_facts.hpp"

namespace qvtest {

// A path as the report shows it: "~" for the sandbox's home, "~/…" below it where the rest
// needs no quoting, else the path as a quoted word.
inline std::string shown_path(const fs::path& path, const fs::path& home) {
  std::string text = path.string(), prefix = home.string();
  if (text == prefix) return "~";
  if (text.rfind(prefix + "/", 0) == 0) {
    std::string rest = text.substr(prefix.size() + 1);
    if (qv::path::shell_quote(rest) == rest) return "~/" + rest;
  }
  return qv::path::shell_quote(text);
}

class ShowSandbox : public Sandbox {
 public:
  ShowSandbox() {
    unset_env("QUORVEL_VERBOSE");
    unset_env("QV_LOG");
    set_env("QUORVEL_SYSTEM_CONFIG_PATH", system_config().string());
    for (const char* agent : {"CLAUDE", "CODEX", "OPENCODE", "OMP", "PI", "GEMINI"})
      set_env(std::string("QUORVEL_TEST_") + agent + "_INSTALLED", "0");
    fix_shell_facts(*this);
  }
  fs::path system_config() const { return root() / "system" / "config.toml"; }

  RunResult show(std::vector<std::string> args, const fs::path& cwd) {
    args.insert(args.begin(), {"config", "show"});
    return qv(args, cwd);
  }
  // A path as the report shows it.
  std::string shown(const fs::path& path) const { return shown_path(path, home()); }
  // A repository's identifier without a remote: its canonical path.
  std::string identifier(const fs::path& repo) const { return fs::canonical(repo).string(); }
};

// The section whose heading line is or begins with `heading` (then a space): its lines up
// to the next empty line; "" when there is none.
inline std::string section(const std::string& report, const std::string& heading) {
  std::string out;
  bool in = false;
  for (const auto& line : split_lines(report)) {
    if (!in && (line == heading || line.rfind(heading + " ", 0) == 0)) in = true;
    else if (in && line.empty()) break;
    if (in) out += line + "\n";
  }
  return out;
}

}  // namespace qvtest
