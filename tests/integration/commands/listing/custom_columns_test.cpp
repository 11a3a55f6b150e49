// Custom list columns against a real repository: loading and its errors, ordering, cell
// rendering from the per-branch git config, cleaning of what templates print.

#include "commands/listing/custom_columns.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/state_keys.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/tool_state.hpp"
#include "styling/ansi.hpp"
#include "support/sandbox.hpp"

namespace {

using namespace qv::commands::listing::custom_columns;
using qv::config::ListColumnConfig;
using qv::git::Repository;

class CustomColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    sb.enter();
    root = sb.make_repo();
    repo = *Repository::at(root);
  }
  // Width and priority left out stay unset, so load_columns applies its own defaults.
  static ListColumnConfig column(std::string tmpl, std::optional<uint64_t> width = std::nullopt,
                                 std::optional<uint8_t> priority = std::nullopt) {
    ListColumnConfig c;
    c.template_ = std::move(tmpl);
    c.width = width;
    c.priority = priority;
    return c;
  }
  // If loading succeeds against expectation, the empty string makes the caller's comparison fail
  // too, instead of reading an error that is not there.
  std::string load_error(const std::map<std::string, ListColumnConfig>& configured) {
    auto r = load_columns(configured, *repo);
    EXPECT_FALSE(r);
    return r ? std::string() : r.error().message();
  }
  qvtest::Sandbox sb;
  std::filesystem::path root;
  std::optional<Repository> repo;
};

// The lowest priority number comes first, so z with 3 leads. The other three share the default 9
// and follow by name, where the leading space sorts before letters and is kept.
TEST_F(CustomColumns, LoadOrdersByPriorityThenNameWithDefaults) {
  auto r = load_columns({{"b", column("{{ branch }}")},
                         {"z", column("{{ branch }}", 12, 3)},
                         {"a", column("{{ worktree_name }}")},
                         {" lead", column("{{ vars.ticket }}")}},
                        *repo);
  ASSERT_TRUE(r) << r.error().full_message();
  std::vector<std::string> names;
  for (const auto& c : *r) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", " lead", "a", "b"}));
  EXPECT_EQ((*r)[0].width, 12u);
  EXPECT_EQ((*r)[0].priority, 3u);
  EXPECT_EQ((*r)[1].width, 40u);
  EXPECT_EQ((*r)[1].priority, 9u);
}

TEST_F(CustomColumns, LoadErrors) {
  EXPECT_EQ(load_error({{"   ", column("x")}}),
            "Invalid [list.custom-columns] name \"   \": must be non-empty without control characters");
  EXPECT_EQ(load_error({{"a\tb", column("x")}}),
            "Invalid [list.custom-columns] name \"a\\tb\": must be non-empty without control characters");
  // Zero is an error, not a way to ask for the default width.
  EXPECT_EQ(load_error({{"W", column("x", 0)}}), "Invalid [list.custom-columns.W] width: must be at least 1");
  // A misspelled variable is refused while loading, before any row is rendered. Only the name is
  // looked for, not the rest of the wording.
  const std::string unknown = load_error({{"T", column("{{ brnch }}")}});
  EXPECT_NE(unknown.find("brnch"), std::string::npos) << unknown;

  std::map<std::string, ListColumnConfig> many;
  // Starting at 1000 gives 256 distinct names, exactly the limit, which must still load; the next
  // entry is the first one too many.
  for (int i = 0; i < 256; ++i) many[std::to_string(1000 + i)] = column("x");
  EXPECT_TRUE(load_columns(many, *repo));
  many["overflow"] = column("x");
  EXPECT_EQ(load_error(many), "[list.custom-columns] supports at most 256 columns (257 configured)");
}

TEST_F(CustomColumns, CellsFromRowVariablesAndBranchConfig) {
  // The branch name has a dot itself, so the variable starts after the last dot of the key. Git
  // lowercases the variable's name, which is why the template below says nvcishelf.
  sb.git({"config", "branch.release.v1.nvciShelf", "top"}, root);
  sb.git({"config", "quorvel.state.feature.vars.ticket", "QV-7"}, root);
  repo = *Repository::at(root);  // a fresh config snapshot
  // The priorities fix the order of the cells compared below: Ticket, Shelf, Where, Odd.
  auto columns = load_columns({{"Ticket", column("{{ vars.ticket }}", std::nullopt, 1)},
                               {"Shelf", column("{{ git.branch.nvcishelf }}", std::nullopt, 2)},
                               {"Where", column("{{ worktree_name }}@{{ branch }}", std::nullopt, 3)},
                               {"Odd", column("a\t{{ branch }}\nc  \x1b[31mred\x1b[0m \x07", std::nullopt, 4)}},
                              *repo);
  ASSERT_TRUE(columns) << columns.error().full_message();
  // One collector serves both kinds of per-branch values; the parser passed in decides which
  // configuration keys count.
  auto vars = qv::git::collect_branch_state(*repo, qv::config::parse_vars_key);
  auto git_branch = qv::git::collect_branch_state(*repo, qv::config::parse_branch_key);
  ASSERT_TRUE(vars);
  ASSERT_TRUE(git_branch);

  // A branch with a worktree, a branch without one and a worktree without a branch. The missing
  // part renders as empty text.
  const std::vector<RowIdentity> rows = {
      {"feature", std::filesystem::path("/w/repo.feature")},
      {"release.v1", std::nullopt},
      {"", std::filesystem::path("/w/detached")},
  };
  // In Odd the tab and the line feed each become a space and runs are not merged: without a
  // branch, "a", tab, nothing, line feed, "c" gives "a  c". The colour codes and the bell vanish,
  // and the space then left at the end is trimmed.
  const auto cells = render_rows(*columns, rows, *vars, *git_branch, *repo);
  EXPECT_EQ(cells, (std::vector<std::vector<std::string>>{
                       {"QV-7", "", "repo.feature@feature", "a feature c  red"},
                       {"", "top", "@release.v1", "a release.v1 c  red"},
                       {"", "", "detached@", "a  c  red"},
                   }));
}

TEST_F(CustomColumns, FailingTemplateLeavesOnlyItsCellEmpty) {
  // `vars.n` is text on one branch and missing on the other: the arithmetic fails for one
  // row only.
  sb.git({"config", "quorvel.state.a.vars.n", "[1]"}, root);
  repo = *Repository::at(root);
  // With equal priorities the names decide, so First is cell 0 and Name is cell 1.
  auto columns = load_columns({{"First", column("{{ vars.n | first }}")}, {"Name", column("{{ branch }}")}}, *repo);
  ASSERT_TRUE(columns) << columns.error().full_message();
  auto vars = qv::git::collect_branch_state(*repo, qv::config::parse_vars_key);
  ASSERT_TRUE(vars);
  // No per-branch git values are passed, as neither template reads any.
  const auto cells = render_rows(*columns, {{"a", std::nullopt}, {"b", std::nullopt}}, *vars, {}, *repo);
  ASSERT_EQ(cells.size(), 2u);
  // Branch b has no vars.n, so its first cell stays empty while the second is still rendered and
  // the call goes on.
  EXPECT_EQ(cells[1], (std::vector<std::string>{"", "b"}));
  EXPECT_EQ(cells[0][1], "a");
}

TEST(CustomColumnCells, Cleaning) {
  struct Case {
    const char* rendered;
    const char* cell;
  };
  // Tabs and line feeds separate words and become spaces; other control characters are dropped. In
  // the bell case the delete character stood between two spaces, and both remain. A terminal
  // hyperlink keeps its text and loses its target.
  const std::vector<Case> cases = {
      {"one\ttwo\nthree", "one two three"},
      {"\x1b[1;32mgreen\x1b[0m", "green"},
      {"  padded \r\n", "padded"},
      {"bell\x07 and \x7f del \xc2\x85", "bell and  del"},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"},
      // A styled word, a tab, a second word and a final line feed: one space, no trailing one.
      {"\x1b[31mred\x1b[39m\tword\n", "red word"},
  };
  for (const auto& c : cases) {
    // Names the failing case by its raw input, since several cleaned results look alike.
    SCOPED_TRACE(c.rendered);
    EXPECT_EQ(qv::styling::ansi::sanitize_single_line(c.rendered), c.cell);
  }
}

}  // namespace
