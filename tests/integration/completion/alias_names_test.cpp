// The alias names offered for `config alias show` and `dry-run`.
#include <unistd.h>

#include <gtest/gtest.h>

#include "completion/candidates.hpp"
#include "support/sandbox.hpp"

namespace {

using V = std::vector<std::string>;

V alias_names(std::string_view word) {
  V out;
  for (const auto& c : qv::completion::complete_alias_names(word)) out.push_back(c.value);
  return out;
}

TEST(AliasNameCompletion, MergesUserAndProjectAliasesOnceInNameOrder) {
  qvtest::Sandbox sb;
  qvtest::write_file(sb.user_config_path(), "[aliases]\nzeta = \"echo z\"\nshared = \"echo user\"\n");
  sb.enter();
  // Outside a repository the user's global aliases are still offered.
  EXPECT_EQ(alias_names(""), (V{"shared", "zeta"}));

  auto repo = sb.make_repo();
  qvtest::write_file(repo / ".config" / "qv.toml", "[aliases]\nalpha = \"echo a\"\nshared = \"echo project\"\n");
  ASSERT_EQ(::chdir(repo.c_str()), 0);
  EXPECT_EQ(alias_names("z"), (V{"alpha", "shared", "zeta"}));  // not narrowed
  EXPECT_EQ(alias_names("-"), V{});
  EXPECT_EQ(alias_names("--he"), V{});
}

TEST(AliasNameCompletion, AUserConfigurationThatDoesNotLoadOffersNothing) {
  qvtest::Sandbox sb;
  qvtest::write_file(sb.user_config_path(), "[aliases\nbroken");
  sb.enter();
  EXPECT_EQ(alias_names(""), V{});
}

}  // namespace
