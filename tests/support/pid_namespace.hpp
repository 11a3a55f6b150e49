#pragma once
// Where qv sees only some of the system's processes (its PID namespace is not the kernel's
// first: a container, a sandbox), a lock that a killed git left can be a git's outside, so
// qv keeps it as a doubt and prints the command that removes it once no git works there.
// Tests that expect a leftover to go expect that doubt instead where they run so.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "path/path.hpp"
#include "support/printed_command.hpp"
#include "support/sandbox.hpp"

namespace qvtest {

// Whether this process runs in the kernel's first PID namespace, which holds every process.
inline bool sees_every_process() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/ns/pid", ec) == "pid:[4026531836]";
}

// The words of a lock that qv keeps for a holder it cannot see.
inline std::string unseen_holder(const fs::path& lock) {
  return qv::path::format_path_for_terminal(lock) + " may be held by a process that qv cannot see";
}

// What the qv run `next` came to, past the doubt of a leftover lock: `next` itself where
// every process is seen (and it had no doubt); else, when it kept a lock as a doubt (the
// lock `leftover`, where the test left one), the outcome of the command it printed to run
// once no git works there.
inline RunResult past_a_doubt(Sandbox& sb, const RunResult& next, const fs::path& leftover = {}) {
  static const std::string kDoubt = " may be held by a process that qv cannot see";
  if (sees_every_process()) {
    EXPECT_FALSE(contains(next.err, kDoubt)) << next.err;
    return next;
  }
  if (!leftover.empty()) EXPECT_TRUE(contains(next.err, unseen_holder(leftover))) << next.err;
  if (!contains(next.err, kDoubt)) return next;
  std::string command = printed_after(next.err, "once no git runs there, run ");
  EXPECT_TRUE(command.starts_with("rm -f ")) << next.err;
  return run_printed(sb, command);
}

}  // namespace qvtest
