#pragma once
// The commands qv prints for the user to run, taken from its output and run as printed: with
// sh, from the sandbox's root, the built qv first on PATH.

#include <string>

#include "support/sandbox.hpp"

namespace qvtest {

// The command that `said` prints after `lead`, up to `end`; empty when `lead` is not there.
inline std::string printed_after(const std::string& said, const std::string& lead, const std::string& end = "\n") {
  size_t at = said.find(lead);
  if (at == std::string::npos) return "";
  at += lead.size();
  return said.substr(at, said.find(end, at) - at);
}

inline RunResult run_printed(Sandbox& sb, const std::string& command) {
  std::string path = sb.env()["PATH"];
  sb.set_env("PATH", fs::path(QV_BINARY_PATH).parent_path().string() + ":" + path);
  auto r = sb.run({"sh", "-c", command}, sb.root());
  sb.set_env("PATH", path);
  return r;
}

}  // namespace qvtest
