// The test and measurement variables: read once, again only when asked, each by its kind.

#include "utils/test_variables.hpp"

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using qv::utils::reread_test_variables;
using qv::utils::test_variables;
using qv::utils::TestVariables;

TEST(TestVariables, ReadOnceUntilAskedAgain) {
  setenv("QUORVEL_TEST_EPOCH", "5", 1);
  reread_test_variables();
  const TestVariables& first = test_variables();
  EXPECT_EQ(first.epoch, "5");
  setenv("QUORVEL_TEST_EPOCH", "6", 1);
  EXPECT_EQ(test_variables().epoch, "5");
  reread_test_variables();
  EXPECT_EQ(test_variables().epoch, "6");
  // A record handed out before stays as it was.
  EXPECT_EQ(first.epoch, "5");
}

// A flag is whether the variable is set, whatever its value; a text keeps the bytes, or
// (where the reader wants UTF-8) reads other bytes as unset.
TEST(TestVariables, EachKindReadsItsOwnWay) {
  struct Case {
    const char* variable;
    const char* value;  // nullptr: unset
    std::function<bool(const TestVariables&)> holds;
  } cases[] = {
      {"QUORVEL_FIRST_OUTPUT", "", [](const TestVariables& v) { return v.first_output; }},
      {"QUORVEL_FIRST_OUTPUT", nullptr, [](const TestVariables& v) { return !v.first_output; }},
      {"QUORVEL_TEST_SERIAL_CONCURRENT", "0", [](const TestVariables& v) { return v.serial_concurrent; }},
      {"QUORVEL_TEST_NU_VENDOR_AUTOLOAD_DIR", "/a\xff",
       [](const TestVariables& v) { return v.nu_vendor_autoload_dir == "/a\xff"; }},
      {"QUORVEL_TEST_MOCK_CONFIG_DIR", "", [](const TestVariables& v) { return v.mock_config_dir == ""; }},
      {"QUORVEL_TEST_LATEST_VERSION", "1.2.3", [](const TestVariables& v) { return v.latest_version == "1.2.3"; }},
      {"QUORVEL_TEST_LATEST_VERSION", "1.\xff", [](const TestVariables& v) { return !v.latest_version; }},
      {"QUORVEL_TEST_COMPINIT_MISSING", "", [](const TestVariables& v) { return v.compinit_missing; }},
      {"QUORVEL_TEST_COMPINIT_MISSING", "\xff", [](const TestVariables& v) { return !v.compinit_missing; }},
      {"QUORVEL_TEST_PARENT_SHELL", "\xff",
       [](const TestVariables& v) { return v.parent_shell_set && !v.parent_shell; }},
      {"QUORVEL_TEST_CLAUDE_INSTALLED", "0", [](const TestVariables& v) { return v.claude_installed == "0"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + (c.value ? c.value : "(unset)"));
    if (c.value) setenv(c.variable, c.value, 1);
    else unsetenv(c.variable);
    reread_test_variables();
    EXPECT_TRUE(c.holds(test_variables()));
  }
}

}  // namespace
