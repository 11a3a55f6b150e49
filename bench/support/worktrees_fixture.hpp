#pragma once
// A repository with 50 worktrees (`../wt1` … `../wt50`) over 1,000 branches (`b1` … `b1000`,
// all at the one commit), for the benchmarks of commands that add or remove a worktree.

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "support/bench_repo.hpp"

namespace qvbench {

inline constexpr const char* kFiftyWorktreesSetup =
    "git init -q -b main repo && cd repo && git -c user.name=b -c user.email=b@b commit -q --allow-empty -m i && "
    "for i in $(seq 1 1000); do echo \"create refs/heads/b$i HEAD\"; done | git update-ref --stdin && "
    "for i in $(seq 1 50); do git worktree add -q ../wt$i b$i; done";

// The fixture made under `name` (usable in a file name), built on first use; its empty
// configuration directory is XDG_CONFIG_HOME on return.
inline BenchRepo& fifty_worktrees(const std::string& name) {
  static std::map<std::string, std::unique_ptr<BenchRepo>> made;
  auto& slot = made[name];
  if (!slot) slot = std::make_unique<BenchRepo>(name.c_str(), kFiftyWorktreesSetup);
  setenv("XDG_CONFIG_HOME", (slot->root / "config").c_str(), 1);
  return *slot;
}

}  // namespace qvbench
