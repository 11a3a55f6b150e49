#pragma once
// A program under tmux for tests of full-screen interaction: a private server (its socket in
// a short directory of its own: a socket's path must fit 108 bytes, the sandbox's may not), a pane of a chosen size running the program in the sandbox's environment,
// keys sent by name, the pane's text captured. Waits are on the pane's content or on files,
// bounded; nothing sleeps for a fixed time.
//
// The pane runs `sh -c '<command>; echo $? > <exit file>; sleep …'`: the shell stays after the
// program ends, so what it printed last can still be read (a dead pane's screen can lose it).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace qvtest {

inline bool tmux_available(Sandbox& sb) { return sb.run({"sh", "-c", "command -v tmux"}, sb.root()).exit_code == 0; }

class TmuxSession {
 public:
  TmuxSession(Sandbox& sb, const std::vector<std::string>& argv, const fs::path& cwd, int width = 100,
              int height = 30)
      : sb_(sb), socket_(sockets_.path() / "tmux.sock"), exit_file_(sb.root() / "tmux-exit") {
    fs::remove(exit_file_);
    std::string command = "cd " + sh_quote(cwd.string()) + " && stty -g > " + sh_quote(stty_before().string()) + " &&";
    for (const auto& a : argv) command += " " + sh_quote(a);
    command += "; status=$?; stty -g > " + sh_quote(stty_after().string()) + "; echo $status > " +
               sh_quote(exit_file_.string()) + "; exec sleep 600";
    auto started = tmux({"-f", "/dev/null", "new-session", "-d", "-s", "qv", "-x", std::to_string(width), "-y",
                         std::to_string(height), "sh", "-c", command});
    EXPECT_EQ(started.exit_code, 0) << started.err;
    tmux({"set-option", "-s", "escape-time", "10"});
  }
  ~TmuxSession() { tmux({"kill-server"}); }

  // Keys as tmux names them ("Enter", "Escape", "M-c", "C-u") or literal text with `literal`.
  void keys(const std::vector<std::string>& names) {
    std::vector<std::string> args{"send-keys", "-t", "qv"};
    args.insert(args.end(), names.begin(), names.end());
    tmux(args);
  }
  void type(const std::string& text) { tmux({"send-keys", "-t", "qv", "-l", text}); }
  // The window's new size; the program gets SIGWINCH.
  void resize(int width, int height) {
    tmux({"resize-window", "-t", "qv", "-x", std::to_string(width), "-y", std::to_string(height)});
  }

  std::string screen() { return tmux({"capture-pane", "-p", "-t", "qv"}).out; }
  // Lines scrolled off the top of the pane into its history.
  int history_size() { return std::stoi(tmux({"display-message", "-p", "-t", "qv", "#{history_size}"}).out); }
  bool shows(const std::string& text) {
    return eventually([&] { return screen().find(text) != std::string::npos; }, std::chrono::seconds(60));
  }
  // The program's exit code once it has ended; -1 when it did not end in time.
  int exit_code() {
    if (!eventually([&] { return read_file(exit_file_).has_value() && !read_file(exit_file_)->empty(); },
                    std::chrono::seconds(60)))
      return -1;
    return std::stoi(*read_file(exit_file_));
  }
  // The terminal's modes before the program and after it ended, as `stty -g` shows them.
  fs::path stty_before() const { return sb_.root() / "stty-before"; }
  fs::path stty_after() const { return sb_.root() / "stty-after"; }

 private:
  RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-S", socket_.string()});
    return sb_.run(args, sb_.root());
  }

  Sandbox& sb_;
  // A server of its own for each session: one that was just told to end may still hold its socket.
  TempDir sockets_{"qv-tmux-", socket_parent()};
  fs::path socket_, exit_file_;
};

}  // namespace qvtest
