#pragma once
// A user configuration of N `[projects]` entries, each with a worktree path and a `[list]`
// section; every third has a hook under its old name, which the load-time migration renames.

#include <string>

namespace qv::bench {

inline std::string project_entries(int n) {
  std::string out = "worktree-path = \"../{{ repo }}.{{ branch | sanitize }}\"\n";
  for (int i = 0; i < n; ++i) {
    std::string key = "github.com/owner" + std::to_string(i % 97) + "/repo" + std::to_string(i);
    out += "\n[projects.\"" + key + "\"]\nworktree-path = \"../w" + std::to_string(i) + "/{{ branch }}\"\n";
    if (i % 3 == 0) out += "post-create = \"echo " + std::to_string(i) + "\"\n";
    out += "[projects.\"" + key + "\".list]\nfull = false\n";
  }
  return out;
}

}  // namespace qv::bench
