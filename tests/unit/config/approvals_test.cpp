// The approvals file: read from its text only, and refusing every key it does not know.

#include <gtest/gtest.h>

#include <string>

#include "config/records/approvals.hpp"
#include "sections_support.hpp"

namespace {

using namespace qv::config;
using namespace qv::config::testing;

// The spelled-out pair type lets a row give its entries as bare nested braces: in {"a", {}} the
// second part becomes an empty ApprovedProject.
Approvals approvals(std::initializer_list<std::pair<const std::string, ApprovedProject>> projects) {
  return Approvals{projects};
}

// An entry can be a table or a list. In the list form the fields go by position, so projects.a =
// [["x", "y"]] puts x and y in the first field, the approved commands, and projects.a = [] leaves
// that field empty.
TEST(ApprovalsFile, Records) {
  struct Row {
    std::string_view toml;
    Approvals want;
  };
  // Commands keep their file order and their duplicates: cmd2, cmd1, cmd2 stays a list of three.
  // Entry order does not count, since the file names b before a and the expected record names a
  // first.
  const Row rows[] = {
      {"", {}},
      {"# nothing approved yet\n", {}},
      {"[projects]\n", {}},
      {"[projects.\"b\"]\napproved-commands = [\"cmd2\", \"cmd1\", \"cmd2\"]\n[projects.\"a\"]\n",
       approvals({{"a", {}}, {"b", {{"cmd2", "cmd1", "cmd2"}}}})},
      {"[projects.\"*/scratch\"]\napproved-commands = [\"npm ci\"]\n", approvals({{"*/scratch", {{"npm ci"}}}})},
      {"projects = { a = { approved-commands = [] } }\n", approvals({{"a", {}}})},
      {"projects.a = [[\"x\", \"y\"]]\n", approvals({{"a", {{"x", "y"}}}})},
      {"projects.a = []\n", approvals({{"a", {}}})},
      // Elements after the list go unread.
      {"projects.a = [[], []]\n", approvals({{"a", {}}})},
      {"projects.a = [[\"x\"], 5, 1234567890123456789012345678901234567890]\n", approvals({{"a", {{"x"}}}})},
      // The form the approvals writer produces.
      {"[projects.\"github.com/o/r\"]\napproved-commands = [\n    \"npm ci\",\n    \"{{ repo }}/setup\",\n]\n",
       approvals({{"github.com/o/r", {{"npm ci", "{{ repo }}/setup"}}}})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.toml));
    auto r = Approvals::from_text(row.toml);
    // The loop stops at the first text that fails to parse, because value() below needs a result
    // that holds a record.
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_TRUE(r.value() == row.want);
  }
}

TEST(ApprovalsFile, Errors) {
  // For an unknown key the path names the table around it, so it is empty at the top level. For a
  // value of the wrong type it runs to the value's own key, and a bad list element is reported at
  // the list: in ["x", 5] the path ends in approved-commands while the carets mark 5.
  const ErrorRow rows[] = {
      {"\napproved-commands = [\"x\"]\n", "unknown field `approved-commands`, expected `projects`", "",
       "approved-commands"},
      {"[projects.a]\napproved-commands = []\ncommands = []\n",
       "unknown field `commands`, expected `approved-commands`", "projects.a", "commands"},
      {"[projects.a]\napproved-command = [\"x\"]\n", "unknown field `approved-command`, expected `approved-commands`",
       "projects.a", "approved-command"},
      {"\"x\\u0001\" = 1\n", "unknown field `x\\u{1}`, expected `projects`", "", "\"x\\u0001\""},
      {"projects = \"x\"\n", "invalid type: string \"x\", expected a map", "projects", "\"x\""},
      {"projects = []\n", "invalid type: sequence, expected a map", "projects", "[]"},
      {"projects = 1979-05-27\n", "invalid type: string \"1979-05-27\", expected a map", "projects", "1979-05-27"},
      {"projects.a = \"x\"\n", "invalid type: string \"x\", expected struct ApprovedProject", "projects.a", "\"x\""},
      // A date-time stands for a table whose one key is no key of an entry.
      {"projects.a = 1979-05-27\n", "unknown field `<date-time>`, expected `approved-commands`", "projects.a",
       "1979-05-27"},
      {"projects.a = [\"x\"]\n", "invalid type: string \"x\", expected a sequence", "projects.a", "\"x\""},
      {"[projects.a]\napproved-commands = 5\n", "invalid type: integer `5`, expected a sequence",
       "projects.a.approved-commands", "5"},
      {"[projects.a]\napproved-commands = [\"x\", 5]\n", "invalid type: integer `5`, expected a string",
       "projects.a.approved-commands", "5"},
      {"[projects.a]\napproved-commands = [1979-05-27]\n", "invalid type: map, expected a string",
       "projects.a.approved-commands", "1979-05-27"},
  };
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(std::string(row.toml));
    auto r = Approvals::from_text(row.toml);
    ASSERT_FALSE(r.ok());
    expect_text_error(row, r.error());
  }
  auto shown = Approvals::from_text("[projects.a]\napproved-commands = []\ncommands = []\n");
  EXPECT_EQ(shown.error().display(),
            "TOML parse error at line 3, column 1\n  |\n3 | commands = []\n  | ^^^^^^^^\n"
            "unknown field `commands`, expected `approved-commands`\n");
}

}  // namespace
