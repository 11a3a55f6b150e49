// The project heading of `config show` on a real repository.
#include <gtest/gtest.h>

#include "commands/config/show/heading.hpp"
#include "git/repository/repository.hpp"
#include "styling/message.hpp"
#include "support/sandbox.hpp"

namespace {

namespace fs = std::filesystem;

TEST(ProjectConfigHeading, HeadingThenIdentifierLine) {
  qvtest::Sandbox sb;
  sb.enter();
  fs::path repo = sb.make_repo();
  sb.git({"remote", "add", "origin", "https://user:secret@example.com/team/app.git"}, repo);
  auto r = qv::git::Repository::at(repo);
  ASSERT_TRUE(r) << r.error().full_message();
  auto id = r->project_identifier();
  ASSERT_TRUE(id) << id.error().full_message();

  std::string out = "before\n";
  qv::commands::config::show::render_project_config_heading(out, *r, "@ .config/qv.toml");
  EXPECT_EQ(out, "before\n\x1b[36mPROJECT CONFIG\x1b[39m @ .config/qv.toml\n" +
                     qv::styling::info_message("Identifier: \x1b[1m" + id->identifier + "\x1b[22m") + "\n");
  EXPECT_NE(out.find("○"), std::string::npos);
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
}

}  // namespace
