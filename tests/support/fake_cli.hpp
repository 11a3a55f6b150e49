#pragma once
// Fake agent tools (`claude`, `codex`, `gemini`, …): bash scripts first on the sandbox's PATH
// that append each command line to a log, print the output the test chose for that command
// line, and fail (exit 3, "refused: <line>" on stderr) for the command lines the test names.

#include <string>
#include <vector>

#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace qvtest {

class FakeCli {
 public:
  FakeCli(Sandbox& sb, const std::string& name) : name_(name), dir_(sb.root() / "fake-cli") {
    fs::path bin = dir_ / "bin";
    fs::create_directories(bin);
    std::string d = dir_.string();
    write_file(bin / name,
               "#!/bin/bash\n"
               "dir=" + sh_quote(d) + "\n"
               "line=\"$*\"\n"
               "printf '%s\\n' \"$line\" >> \"$dir/" + name + ".calls\"\n"
               "key=$(printf '%s' \"$line\" | tr ' /' '__')\n"
               "[ -f \"$dir/" + name + ".out.$key\" ] && cat \"$dir/" + name + ".out.$key\"\n"
               "if [ -f \"$dir/" + name + ".fail\" ] && grep -qxF -- \"$line\" \"$dir/" + name + ".fail\"; then\n"
               "  echo \"refused: $line\" >&2; exit 3\n"
               "fi\n"
               "exit 0\n");
    fs::permissions(bin / name, fs::perms::owner_all);
    const std::string path = sb.env()["PATH"];
    if (path.rfind(bin.string() + ":", 0) != 0) sb.set_env("PATH", bin.string() + ":" + path);
  }

  // What the tool prints for this command line (its words after the program name).
  void prints(const std::string& line, const std::string& output) {
    std::string key = line;
    for (char& c : key)
      if (c == ' ' || c == '/') c = '_';
    write_file(dir_ / (name_ + ".out." + key), output);
  }
  // The command line fails.
  void fails(const std::string& line) {
    auto old = read_file(dir_ / (name_ + ".fail")).value_or("");
    write_file(dir_ / (name_ + ".fail"), old + line + "\n");
  }
  // Every command line run so far, in order; the log starts empty again.
  std::vector<std::string> take_calls() {
    auto text = read_file(dir_ / (name_ + ".calls")).value_or("");
    fs::remove(dir_ / (name_ + ".calls"));
    return split_lines(text);
  }
  void reset() {
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().filename().string().rfind(name_ + ".", 0) == 0) fs::remove(entry.path());
  }

 private:
  std::string name_;
  fs::path dir_;
};

}  // namespace qvtest
