#pragma once
// The built qv under a time limit: a run that would block (a FIFO, an endless device) fails
// the test instead of hanging it.

#include "support/sandbox.hpp"

namespace qvtest {

inline RunResult qv_bounded(Sandbox& sb, const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> argv{"timeout", "-s", "KILL", "60", QV_BINARY_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return sb.run(argv, cwd);
}

}  // namespace qvtest
