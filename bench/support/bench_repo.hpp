#pragma once
// A temporary repository for a benchmark, built by a setup script, with every git child
// counted through a wrapper placed first on PATH (for both sides of a comparison alike, or
// only while counting when `counting(false)` leaves the timed rounds without it).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/alternate.hpp"

namespace qvbench {

struct BenchRepo {
  std::filesystem::path root, repo, log, bin;
  std::string plain_path;  // PATH without the wrapper

  // Runs `script` (bash, in the new repository's parent, HOME set to the root) and installs
  // the counting wrapper. `name` labels a failure.
  BenchRepo(const char* name, const std::string& script) {
    namespace fs = std::filesystem;
    std::string tmpl = std::string("/tmp/qv-") + name + "-XXXXXX";
    root = mkdtemp(tmpl.data());
    repo = root / "repo";
    log = root / "git-calls.log";
    std::ofstream(root / "setup.sh") << "set -e; export HOME='" << root.string() << "' GIT_CONFIG_NOSYSTEM=1; "
                                     << script << "\n";
    if (std::system(("cd '" + root.string() + "' && bash setup.sh >/dev/null 2>&1").c_str()) != 0) {
      std::fprintf(stderr, "%s: setting up %s failed\n", name, root.c_str());
      std::abort();
    }
    bin = root / "bin";
    fs::create_directories(bin);
    std::string real;
    if (FILE* p = popen("command -v git", "r")) {
      char buf[4096] = {0};
      if (fgets(buf, sizeof buf, p)) real = buf;
      pclose(p);
    }
    while (!real.empty() && real.back() == '\n') real.pop_back();
    std::ofstream(bin / "git") << "#!/bin/sh\necho x >> '" << log.string() << "'\nexec '" << real << "' \"$@\"\n";
    fs::permissions(bin / "git", fs::perms::owner_all);
    setenv("HOME", root.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    plain_path = std::getenv("PATH");
    counting(true);
  }
  ~BenchRepo() { std::filesystem::remove_all(root); }

  // Puts the wrapper first on PATH, or takes it away.
  void counting(bool on) { setenv("PATH", (on ? bin.string() + ":" + plain_path : plain_path).c_str(), 1); }

  // The git processes started since the last call.
  size_t take_count() {
    std::ifstream in(log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    std::filesystem::remove(log);
    return n;
  }

  // The git processes one run of `argv` in the repository starts (counted outside the timed
  // rounds: the wrapper is taken away again afterwards).
  size_t git_processes(const std::vector<std::string>& argv) {
    counting(true);
    take_count();
    qv::bench::spawn_and_wait(argv, repo.c_str());
    size_t n = take_count();
    counting(false);
    return n;
  }
};

}  // namespace qvbench
