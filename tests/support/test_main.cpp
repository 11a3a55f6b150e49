// The main of every test binary: GoogleTest, plus a listener that puts the process back as
// it was at start-up after each case (environment, working directory, and the library's
// process-wide state), so that cases pass alike when each runs in its own process (ctest)
// and when the whole binary runs at once, in any order.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/processes.hpp"
#include "support/build_paths.hpp"
#include "utils/test_reset.hpp"

extern char** environ;

namespace {

class RestoreProcessState : public ::testing::EmptyTestEventListener {
 public:
  RestoreProcessState() : cwd_(std::filesystem::current_path()) {
    for (char** e = environ; *e != nullptr; ++e) env_.emplace_back(*e);
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    restore_environment();
    std::error_code ec;
    std::filesystem::current_path(cwd_, ec);
    qv::utils::reset_for_tests();
  }

 private:
  void restore_environment() const {
    std::vector<std::string> names;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      names.push_back(entry.substr(0, entry.find('=')));
    }
    for (const auto& name : names) unsetenv(name.c_str());
    for (const auto& entry : env_) {
      auto eq = entry.find('=');
      if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
  }

  std::filesystem::path cwd_;
  std::vector<std::string> env_;  // "NAME=value" as found at start-up
};

}  // namespace

int main(int argc, char** argv) {
  // Library code that starts the running program again for background work (the trash sweep
  // runs `<own program> -C <dir> _drain-trash`, a deferred branch deletion
  // `<own program> _delete-branch-if-safe …`) starts the test binary when a test calls it.
  // Such a start is not a test run (it would run every case again, and each would start
  // more): the built qv does the work instead, as it would for the program itself.
  if (argc > 1 && (std::string(argv[1]) == "-C" || argv[1][0] == '_')) {
    argv[0] = const_cast<char*>(QV_BINARY_PATH);
    execv(QV_BINARY_PATH, argv);
    return 127;
  }
  // What the program's start records too: where the system cannot name the running
  // executable, that record is the program to start again.
  qv::platform::remember_invocation(argv[0]);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new RestoreProcessState());
  return RUN_ALL_TESTS();
}
