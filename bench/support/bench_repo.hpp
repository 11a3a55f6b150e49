#pragma once
// A temporary repository for a benchmark, built by a setup script, with every git child
// counted through a wrapper program (support/git_counter.cpp) placed first on PATH (for both sides of a comparison alike, or
// only while counting when `counting(false)` leaves the timed rounds without it).

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/alternate.hpp"

namespace qvbench {

struct BenchRepo {
  std::filesystem::path root, repo, log, bin;
  std::string plain_path;  // PATH without the wrapper

  // Runs `script` (bash, in the new repository's parent, HOME set to the root) and installs
  // the counting wrapper. `name` labels a failure. The root is made under $TMPDIR (/tmp
  // when unset): point it at a build directory for large fixtures. A relative $TMPDIR is
  // taken from the directory the benchmark starts in (its commands run elsewhere).
  BenchRepo(const char* name, const std::string& script) {
    namespace fs = std::filesystem;
    std::string tmpl =
        (fs::absolute(fs::temp_directory_path()) / (std::string("qv-") + name + "-XXXXXX")).string();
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
    // A program, as the real git is: qv trusts the version it recorded for it.
    fs::copy_file(QV_BENCH_GIT_COUNTER, bin / "git", fs::copy_options::overwrite_existing);
    std::ofstream(bin / "git.conf") << log.string() << "\n" << real << "\n";
    setenv("HOME", root.c_str(), 1);
    setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    plain_path = std::getenv("PATH");
    counting(true);
  }
  ~BenchRepo() { std::filesystem::remove_all(root); }

  // Puts the wrapper first on PATH, or takes it away.
  void counting(bool on) { setenv("PATH", (on ? bin.string() + ":" + plain_path : plain_path).c_str(), 1); }

  // The git processes started since the last take_count, the count left running.
  size_t peek_count() const {
    std::ifstream in(log);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  // The git processes started since the last call.
  size_t take_count() {
    size_t n = peek_count();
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

// A `gh` first on PATH that answers at once: its version, one passing pull request for
// every lookup, an empty list for anything else; each run appends a line to `call_log`.
inline void install_fake_gh(BenchRepo& repo, const std::filesystem::path& call_log) {
  namespace fs = std::filesystem;
  fs::path bin = repo.root / "forge-bin";
  if (fs::exists(bin / "gh")) return;
  fs::create_directories(bin);
  std::ofstream(bin / "gh") << "#!/bin/sh\necho x >> '" << call_log.string() << "'\n"
                            << "case \"$1\" in\n"
                            << "  --version) echo 'gh version 2.0.0';;\n"
                            << "  pr) echo '[{\"number\":7,\"url\":\"https://github.com/team/app/pull/7\","
                               "\"statusCheckRollup\":[{\"conclusion\":\"SUCCESS\"}]}]';;\n"
                            << "  *) echo '[]';;\n"
                            << "esac\n";
  fs::permissions(bin / "gh", fs::perms::owner_all);
  repo.plain_path = bin.string() + ":" + repo.plain_path;
  repo.counting(true);
}

// One repository per size of a benchmark, each built on first use. Only the one handed out
// has its counting wrapper on PATH, and HOME is its root.
class BenchRepos {
 public:
  // `name` must be usable in a file name.
  BenchRepo& get(const std::string& name, const std::string& script) {
    for (auto& entry : repos_) entry.second->counting(false);
    auto& slot = repos_[name];
    if (!slot) slot = std::make_unique<BenchRepo>(name.c_str(), script);
    slot->counting(true);
    setenv("HOME", slot->root.c_str(), 1);
    return *slot;
  }

 private:
  std::map<std::string, std::unique_ptr<BenchRepo>> repos_;
};

}  // namespace qvbench
