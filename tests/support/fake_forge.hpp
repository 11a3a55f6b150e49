#pragma once
// Fake forge tools (`gh`, `glab`, `tea`, `az`) placed first on PATH: each logs its argument
// vector and environment and answers from replies the test sets per exact command line; a
// command line without a reply fails with exit code 97, so an unexpected call shows in the
// result. A reply may first wait, so that concurrent callers overlap, or be a script of its own
// (a tool that writes without end, or one that never answers).

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace qvtest {

class FakeForge {
 public:
  // Installs the four tools for the calling process (the sandbox must have been entered).
  explicit FakeForge(Sandbox& sb) : dir_(sb.root() / "fake-forge"), bin_(dir_ / "bin") {
    fs::create_directories(dir_ / "replies");
    std::string script = "#!/bin/bash\n"
                         "tool=$(basename \"$0\")\n"
                         "printf '%s %s\\n' \"$tool\" \"$*\" >> " + sh_quote((dir_ / "calls.log").string()) + "\n"
                         "printf '%s %s %s%s%s%s\\n' \"$tool\" \"$PWD\" \"${GH_PROMPT_DISABLED-}\" \"${GLAB_NO_PROMPT-}\" "
                         "\"${TEA_NO_PROMPT-}\" \"${AZURE_CORE_NO_COLOR-}\" >> " + sh_quote((dir_ / "env.log").string()) + "\n"
                         "{ printf '%s' \"$tool\"; printf ' [%s]' \"$@\"; echo; } >> " + sh_quote((dir_ / "argv.log").string()) + "\n"
                         "printf '%s PWD=%s NO_COLOR=%s CLICOLOR=%s GH_PROMPT_DISABLED=%s CLICOLOR_FORCE=%s "
                         "GH_FORCE_TTY=%s PAGER=%s\\n' \"$tool\" \"$PWD\" \"${NO_COLOR-unset}\" \"${CLICOLOR-unset}\" "
                         "\"${GH_PROMPT_DISABLED-unset}\" \"${CLICOLOR_FORCE-unset}\" \"${GH_FORCE_TTY-unset}\" "
                         "\"${PAGER-unset}\" >> " + sh_quote((dir_ / "forge-env.log").string()) + "\n"
                         "reply=$(awk -F'\\t' -v k=\"$tool $*\" '$1==k{print $2; exit}' " + sh_quote((dir_ / "keys").string()) +
                         " 2>/dev/null)\n"
                         "if [ -z \"$reply\" ]; then echo \"fake $tool: no reply for: $*\" >&2; exit 97; fi\n"
                         "d=" + sh_quote((dir_ / "replies").string()) + "/$reply\n"
                         "if [ -f \"$d/delay\" ]; then sleep \"$(cat \"$d/delay\")\"; fi\n"
                         "if [ -f \"$d/run\" ]; then exec bash \"$d/run\"; fi\n"
                         "cat \"$d/out\"; cat \"$d/err\" >&2; exit \"$(cat \"$d/code\")\"\n";
    for (const char* tool : {"gh", "glab", "tea", "az"}) {
      write_file(bin_ / tool, script);
      fs::permissions(bin_ / tool, fs::perms::owner_all);
    }
    setenv("PATH", (bin_.string() + ":" + sb.env()["PATH"]).c_str(), 1);
  }

  // The reply to the exact command line "tool arg1 arg2 …".
  void reply(const std::string& command_line, const std::string& out, const std::string& err = "", int code = 0,
             const std::string& delay_seconds = "") {
    std::string name = std::to_string(++replies_);
    fs::path d = dir_ / "replies" / name;
    write_file(d / "out", out);
    write_file(d / "err", err);
    write_file(d / "code", std::to_string(code));
    if (!delay_seconds.empty()) write_file(d / "delay", delay_seconds);
    std::string keys = read_file(dir_ / "keys").value_or("");
    write_file(dir_ / "keys", keys + command_line + "\t" + name + "\n");
  }
  // The reply to the command line is the bash script's behaviour: `yes '{"number":1},'` writes
  // without end, `exec sleep 600` never answers.
  void reply_running(const std::string& command_line, const std::string& script) {
    reply(command_line, "");
    write_file(dir_ / "replies" / std::to_string(replies_) / "run", script + "\n");
  }
  // Forgets every reply.
  void clear_replies() {
    fs::remove(dir_ / "keys");
    fs::remove_all(dir_ / "replies");
    fs::create_directories(dir_ / "replies");
  }
  // Removes a tool, so that it is not installed.
  void remove(const std::string& tool) { fs::remove(bin_ / tool); }
  // Leaves the tool on PATH but not startable.
  void make_unstartable(const std::string& tool) { fs::permissions(bin_ / tool, fs::perms::owner_read); }
  const fs::path& bin() const { return bin_; }

  // The command lines run since the last call, in order.
  std::vector<std::string> take() { return take_lines(dir_ / "calls.log"); }
  // "tool cwd <prompt variables>" per run since the last call.
  std::vector<std::string> take_env() { return take_lines(dir_ / "env.log"); }
  // "tool [arg1] [arg2] …" per run since the last call: one bracket per argument.
  std::vector<std::string> take_argv() { return take_lines(dir_ / "argv.log"); }
  // "tool PWD=… NO_COLOR=… CLICOLOR=… GH_PROMPT_DISABLED=… CLICOLOR_FORCE=… GH_FORCE_TTY=…
  // PAGER=…" per run since the last call ("unset" for a variable the tool did not get).
  std::vector<std::string> take_forge_env() { return take_lines(dir_ / "forge-env.log"); }
  // Forgets every log.
  void clear_logs() {
    take();
    take_env();
    take_argv();
    take_forge_env();
  }

 private:
  static std::vector<std::string> take_lines(const fs::path& file) {
    std::vector<std::string> out;
    std::istringstream in(read_file(file).value_or(""));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    fs::remove(file);
    return out;
  }

  fs::path dir_;
  fs::path bin_;
  int replies_ = 0;
};

}  // namespace qvtest
