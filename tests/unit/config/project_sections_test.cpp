// The project file's own sections: list, ci, commit (with commit.generation) and forge.

#include <gtest/gtest.h>

#include "config/records/sections.hpp"
#include "sections_support.hpp"

namespace {

using namespace qv::config;
using namespace qv::config::testing;

TEST(ProjectSections, RecordsOnBothPaths) {
  // A row is a text and the record it must give; a third string is the error the tree path reports
  // while the text path still gives the record. An array fills the fields by position, so
  // `["gitlab"]` sets platform and leaves hostname unset. An empty string counts as set: `hostname
  // = ""` gives "", not nullopt.
  const RecordRow<ProjectForgeConfig> forge[] = {
      {"[forge]\nplatform = \"gitlab\"\n", {"gitlab", std::nullopt}},
      {"[forge]\n", {}},
      {"forge = [\"gitlab\", \"gitlab.example.com\"]\n", {"gitlab", "gitlab.example.com"}},
      {"forge = [\"gitlab\"]\n", {"gitlab", std::nullopt}},
      {"forge = []\n", {}},
      {"[forge]\nplatform = \"GitHub\"\nhostname = \"\"\n", {"GitHub", ""}},
      {"forge.hostname = \"ghe.example.com\"\n", {std::nullopt, "ghe.example.com"}},
      // What the text reads and the tree refuses: surplus elements, a date-time for a record.
      {"forge = [\"gitlab\", \"gl.example.com\", \"x\"]\n", {"gitlab", "gl.example.com"}, "invalid length 3, expected fewer elements in array\nin `forge`\n"},
      {"forge = [\"a\", \"b\", 1234567890123456789012345678901234567890]\n", {"a", "b"}, "invalid length 3, expected fewer elements in array\nin `forge`\n"},
      {"forge = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct ProjectForgeConfig\nin `forge`\n"},
  };
  expect_records<ProjectForgeConfig>("forge", forge);

  // A generation that is present but empty differs from one that is absent: `[commit]` alone
  // leaves it unset, while `[commit.generation]` creates it even when it holds no known key.
  ProjectCommitConfig empty_generation;
  empty_generation.generation.emplace();
  ProjectCommitConfig multiline;
  // TOML drops a newline directly after the opening quotes, so the value starts at "Use" but keeps
  // its last newline.
  multiline.generation.emplace().template_append = "Use the ticket id.\n\nKeep it short.\n";
  // Keys the record lacks, such as `stage` or `command`, are skipped without an error. In `[[]]`
  // the outer array stands for the commit record and the inner one for its first field, which
  // gives an empty generation.
  const RecordRow<ProjectCommitConfig> commit[] = {
      {"[commit]\nstage = \"none\"\n", {}},
      {"[commit]\n", {}},
      {"[commit.generation]\n", empty_generation},
      {"[commit.generation]\ncommand = \"llm\"\ntemplate = \"t\"\n", empty_generation},
      {"[commit.generation]\ntemplate-append = \"\"\"\nUse the ticket id.\n\nKeep it short.\n\"\"\"\n", multiline},
      {"commit = [[]]\n", empty_generation},
      {"commit = [{}, {}]\n", empty_generation, "invalid length 2, expected fewer elements in array\nin `commit`\n"},
      {"[commit]\ngeneration = 1979-05-27\n", empty_generation, "invalid type: string \"1979-05-27\", expected struct ProjectCommitGenerationConfig\nin `commit.generation`\n"},
  };
  expect_records<ProjectCommitConfig>("commit", commit);

  // The `{{ ... }}` placeholder has to come through as plain text, since reading the configuration
  // does not expand it.
  const RecordRow<ProjectListConfig> list[] = {
      {"[list]\nurl = \"\"\n", {""}},
      {"[list]\nurl = \"http://localhost:{{ branch | hash_port }}\"\nfull = true\n",
       {"http://localhost:{{ branch | hash_port }}"}},
      {"list = [\"u\"]\n", {"u"}},
      {"list = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct ProjectListConfig\nin `list`\n"},
      {"list = [\"a\", \"b\"]\n", {"a"}, "invalid length 2, expected fewer elements in array\nin `list`\n"},
  };
  expect_records<ProjectListConfig>("list", list);

  const RecordRow<ProjectCiConfig> ci[] = {
      {"[ci]\nplatform = \"gitlab\"\n", {"gitlab"}},
      {"ci = []\n", {}},
      {"ci = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct ProjectCiConfig\nin `ci`\n"},
  };
  expect_records<ProjectCiConfig>("ci", ci);
}

TEST(ProjectSections, Errors) {
  // An error row holds the text, the message, the key path and the piece of source the error
  // points at. A date-time is where the two paths differ: the rows of RecordsOnBothPaths show the
  // tree describing it as a string, while the message here calls it a map.
  const ErrorRow forge[] = {
      {"[forge]\nplatform = 1\n", "invalid type: integer `1`, expected a string", "forge.platform", "1"},
      {"forge = \"gitlab\"\n", "invalid type: string \"gitlab\", expected struct ProjectForgeConfig", "forge",
       "\"gitlab\""},
      {"[forge]\nhostname = 1979-05-27\n", "invalid type: map, expected a string", "forge.hostname", "1979-05-27",
       kReads},
  };
  expect_errors<ProjectForgeConfig>("forge", forge);

  // A table header and an inline table must give the same path and the same marked source, so the
  // first two rows differ only in how they spell `generation`.
  const ErrorRow commit[] = {
      {"[commit]\ngeneration = \"x\"\n", "invalid type: string \"x\", expected struct ProjectCommitGenerationConfig",
       "commit.generation", "\"x\""},
      {"commit = { generation = \"x\" }\n",
       "invalid type: string \"x\", expected struct ProjectCommitGenerationConfig", "commit.generation", "\"x\""},
      {"[commit.generation]\ntemplate-append = 1\n", "invalid type: integer `1`, expected a string",
       "commit.generation.template-append", "1"},
      {"commit = true\n", "invalid type: boolean `true`, expected struct ProjectCommitConfig", "commit", "true"},
  };
  expect_errors<ProjectCommitConfig>("commit", commit);

  // For a sequence the marked source is the whole array with its brackets, not its first element.
  const ErrorRow list[] = {
      {"[list]\nurl = [\"a\"]\n", "invalid type: sequence, expected a string", "list.url", "[\"a\"]"},
  };
  expect_errors<ProjectListConfig>("list", list);

  // A record accepts a table or an array; a bare number is refused at the section key itself, so
  // the path is just `ci`.
  const ErrorRow ci[] = {
      {"ci = 1\n", "invalid type: integer `1`, expected struct ProjectCiConfig", "ci", "1"},
      {"ci = 1.5\n", "invalid type: floating point `1.5`, expected struct ProjectCiConfig", "ci", "1.5"},
  };
  expect_errors<ProjectCiConfig>("ci", ci);
}

TEST(ProjectSections, OneDocumentReadsTheSameOnBothPaths) {
  // `pre-start` has to come first, because a key after a table header would belong to that table.
  // It and the integer `token` are unknown to the records read here and must not disturb them.
  const char* doc =
      "pre-start = \"make\"\n"
      "[list]\nurl = \"http://localhost:{{ branch | hash_port }}\"\n"
      "[ci]\nplatform = \"github\"\n"
      "[forge]\nplatform = \"gitea\"\nhostname = \"git.example.com\"\ntoken = 1\n"
      "[commit.generation]\ntemplate-append = \"Mention the ticket.\"\n";
  expect_same_on_both_paths<ProjectListConfig>(doc, "list", {"http://localhost:{{ branch | hash_port }}"});
  expect_same_on_both_paths<ProjectCiConfig>(doc, "ci", {"github"});
  expect_same_on_both_paths<ProjectForgeConfig>(doc, "forge", {"gitea", "git.example.com"});
  // The generation has to be created before its field is set, because a default commit record has
  // none.
  ProjectCommitConfig commit;
  commit.generation.emplace().template_append = "Mention the ticket.";
  expect_same_on_both_paths<ProjectCommitConfig>(doc, "commit", commit);
}

}  // namespace
