// Which pager git's answer gives, in a real repository: GIT_PAGER, core.pager and PAGER in
// git's order, "cat" and empty answers meaning no pager, and the LESS value the pager sees.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "help/pager.hpp"
#include "path/base_directory.hpp"
#include "support/sandbox.hpp"

namespace {

struct PagerCase {
  const char* name;
  std::optional<std::string> git_pager;   // GIT_PAGER
  std::optional<std::string> core_pager;  // core.pager of the repository
  std::optional<std::string> pager;       // PAGER
  bool allow_default;
  std::optional<std::string> expected;
};

TEST(HelpPager, FindPagerFollowsGitsOrder) {
  const PagerCase cases[] = {
      {"git_pager", "less -R", std::nullopt, std::nullopt, true, "less -R"},
      {"git_pager_over_core", "first", "second", std::nullopt, true, "first"},
      {"core_pager_trimmed", std::nullopt, "  my-pager --x  ", std::nullopt, true, "my-pager --x"},
      {"cat_is_off", "cat", std::nullopt, std::nullopt, true, std::nullopt},
      {"empty_core_pager_is_off", std::nullopt, "", "more", true, std::nullopt},
      {"pager_variable", std::nullopt, std::nullopt, "more", true, "more"},
      {"pager_variable_not_without_default", std::nullopt, std::nullopt, "more", false, std::nullopt},
      {"core_pager_without_default", std::nullopt, "mine", "more", false, "mine"},
  };
  // One repository for every case: the base directory is set once per process.
  qvtest::Sandbox sb;
  const auto repo = sb.make_repo();
  qv::path::set_base_directory(repo);
  for (const PagerCase& c : cases) {
    SCOPED_TRACE(c.name);
    sb.run({"git", "config", "--unset", "core.pager"}, repo);
    if (c.core_pager) sb.git({"config", "core.pager", *c.core_pager}, repo);
    sb.unset_env("GIT_PAGER");
    sb.unset_env("PAGER");
    if (c.git_pager) sb.set_env("GIT_PAGER", *c.git_pager);
    if (c.pager) sb.set_env("PAGER", *c.pager);
    sb.enter();
    EXPECT_EQ(qv::help::pager::find_pager(c.allow_default), c.expected);
  }
}

TEST(HelpPager, LessValueKeepsTheUsersFlags) {
  EXPECT_EQ(qv::help::pager::less_value(nullptr), " -FRX -K");
  EXPECT_EQ(qv::help::pager::less_value(""), " -FRX -K");
  EXPECT_EQ(qv::help::pager::less_value("-R --mouse"), "-R --mouse -FRX -K");
  EXPECT_EQ(qv::help::pager::less_value("\xff"), " -FRX -K");
}

}  // namespace
