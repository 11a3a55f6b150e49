#pragma once
// The user's editor for the sandbox's git commits, which the test holds open: it says it is
// open, then waits until the test lets it write the message (a minute at most). So a test
// can do its work while the user's `git commit` waits, holding git's lock of the index.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/background_qv.hpp"
#include "support/sandbox.hpp"
#include "support/shell_quote.hpp"

namespace qvtest {

class WaitingEditor {
 public:
  // The editor and its marks ("editing": it is open; "go": it may write) live in the
  // sandbox's root; it becomes the sandbox's GIT_EDITOR.
  explicit WaitingEditor(Sandbox& sb) : sb_(sb) {
    fs::path editor = sb.root() / "editor";
    write_file(editor, "#!/bin/sh\n: > " + sh_quote(editing().string()) + "\ni=0\nwhile [ ! -e " +
                           sh_quote(go().string()) + " ] && [ $i -lt 3000 ]; do sleep 0.02; i=$((i+1)); done\n" +
                           "echo \"the user's commit\" > \"$1\"\n");
    fs::permissions(editor, fs::perms::owner_all);
    sb.set_env("GIT_EDITOR", sh_quote(editor.string()));
  }
  ~WaitingEditor() { let_go(); }
  WaitingEditor(const WaitingEditor&) = delete;
  WaitingEditor& operator=(const WaitingEditor&) = delete;

  // The user's git (`argv`, its program first) started in `where`, once it waits in the editor.
  std::unique_ptr<BackgroundRun> start(const std::vector<std::string>& argv, const fs::path& where) {
    auto run = std::make_unique<BackgroundRun>(sb_, argv, where, "user-git");
    EXPECT_TRUE(eventually([&] { return fs::exists(editing()); }, std::chrono::seconds(60))) << run->output();
    return run;
  }
  // Lets the editor write the message and end.
  void let_go() { write_file(go(), ""); }
  // Lets it go and waits for `run`, which must succeed.
  void finish(BackgroundRun& run) {
    let_go();
    auto st = run.wait();
    EXPECT_TRUE(exited_with(st, 0)) << describe_status(st) << run.output();
  }

 private:
  fs::path editing() const { return sb_.root() / "editing"; }
  fs::path go() const { return sb_.root() / "go"; }

  Sandbox& sb_;
};

}  // namespace qvtest
