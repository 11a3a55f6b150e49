#pragma once
// A fake agent command for commit-message generation: a bash script of the test's own,
// first on the sandbox's PATH, with a directory (`$AGENT_LOG`) it records into. A script
// counts as run once for each line it appends to `$AGENT_LOG/runs`.

#include <algorithm>
#include <string>

#include "support/sandbox.hpp"

namespace qvtest {

class FakeAgent {
 public:
  FakeAgent(Sandbox& sb, const std::string& name, const std::string& script_body) : log_(sb.root() / "agent-log") {
    fs::path bin = sb.root() / "agent-bin";
    fs::create_directories(log_);
    write_file(bin / name, "#!/bin/bash\n" + script_body);
    fs::permissions(bin / name, fs::perms::owner_all);
    sb.set_env("PATH", bin.string() + ":" + sb.env()["PATH"]);
    sb.set_env("AGENT_LOG", log_.string());
  }
  const fs::path& log() const { return log_; }
  size_t runs() const {
    auto text = read_file(log_ / "runs").value_or("");
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }

 private:
  fs::path log_;
};

}  // namespace qvtest
