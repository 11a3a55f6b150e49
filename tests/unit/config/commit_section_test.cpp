/*
 * Checks how the commit table of a config file becomes a CommitConfig, and which message each
 * malformed form gives. The tests build the expected records by hand, set them beside short TOML
 * texts and pass the rows to shared helpers along with the key commit. Those helpers cover two
 * ways of reading, straight from the text and through a parsed tree, which mostly agree. Where
 * they differ, a row carries one more value for the tree path.
 */
#include <gtest/gtest.h>

#include "config/records/sections.hpp"
#include "sections_support.hpp"

namespace {

using namespace qv::config;
using namespace qv::config::testing;

// Fields other than the mode keep their defaults, so a row that compares equal also shows that
// reading the mode set nothing else.
CommitConfig staged(StageMode mode) {
  CommitConfig c;
  c.stage = mode;
  return c;
}

// A mode is written as a string or as a table with exactly one key, the mode's name, whose value
// must be an empty table or an empty array.
TEST(CommitSection, StageModeForms) {
  const RecordRow<CommitConfig> rows[] = {
      {"[commit]\nstage = \"all\"\n", staged(StageMode::All)},
      {"[commit]\nstage = \"tracked\"\n", staged(StageMode::Tracked)},
      {"[commit]\nstage = \"none\"\n", staged(StageMode::None)},
      {"[commit]\nstage = { tracked = {} }\n", staged(StageMode::Tracked)},
      {"[commit]\nstage = { tracked = [] }\n", staged(StageMode::Tracked)},
      {"[commit.stage]\nnone = {}\n", staged(StageMode::None)},
      {"commit.stage.all = []\n", staged(StageMode::All)},
  };
  expect_records<CommitConfig>("commit", rows);

  // The pattern is an ordinary variable, not a compile-time constant, so the lambda below has to
  // wrap it in fmt::runtime for fmt to accept it.
  const std::string_view unknown = "unknown variant `{}`, expected one of `all`, `tracked`, `none`";
  auto variant = [&](std::string_view w) { return fmt::format(fmt::runtime(unknown), w); };
  // Names match by case, so All and TRACKED are refused. The last word holds a tab and a quote,
  // which the message shows as the escapes \t and \".
  const std::string all_caps = variant("All"), upper = variant("TRACKED"), bogus = variant("bogus"),
                    every = variant("every"), escaped = variant("a\\tb\\\"");
  const ErrorRow errors[] = {
      {"[commit]\nstage = \"All\"\n", all_caps, "commit.stage", "\"All\""},
      {"[commit]\nstage = \"TRACKED\"\n", upper, "commit.stage", "\"TRACKED\""},
      {"[commit]\nstage = \"a\\tb\\\"\"\n", escaped, "commit.stage", "\"a\\tb\\\"\""},
      // The key names the mode before its value is looked at.
      {"[commit]\nstage = { bogus = 1 }\n", bogus, "commit.stage", "bogus"},
      {"[commit]\nstage = { every = {} }\n", every, "commit.stage", "every"},
      {"[commit]\nstage = { tracked = 1 }\n", "expected table, found integer", "commit.stage", "1"},
      {"[commit]\nstage = { tracked = \"x\" }\n", "expected table, found string", "commit.stage", "\"x\""},
      {"[commit]\nstage = { tracked = 1.5 }\n", "expected table, found float", "commit.stage", "1.5"},
      {"[commit]\nstage = { tracked = false }\n", "expected table, found boolean", "commit.stage", "false"},
      {"[commit]\nstage = { none = 1979-05-27 }\n", "expected table, found datetime", "commit.stage", "1979-05-27"},
      {"[commit]\nstage = { none = { a = 1 } }\n", "expected empty table", "commit.stage", "{ a = 1 }"},
      {"[commit]\nstage = { none = [1] }\n", "expected empty array", "commit.stage", "[1]"},
      {"[commit]\nstage = {}\n", "wanted exactly 1 element, found 0 elements", "commit.stage", "{}"},
      {"[commit]\nstage = { all = {}, none = {} }\n", "wanted exactly 1 element, more than 1 element",
       "commit.stage", "{ all = {}, none = {} }"},
      // Neither a string nor a table: the one message that differs between the paths.
      {"[commit]\nstage = 1\n", "wanted string or table", "commit.stage", "1",
       "invalid type: unit variant, expected string only"},
      {"[commit]\nstage = true\n", "wanted string or table", "commit.stage", "true",
       "invalid type: unit variant, expected string only"},
      {"[commit]\nstage = [\"all\"]\n", "wanted string or table", "commit.stage", "[\"all\"]",
       "invalid type: unit variant, expected string only"},
      {"[commit]\nstage = 1979-05-27\n", "wanted string or table", "commit.stage", "1979-05-27",
       "invalid type: unit variant, expected string only"},
  };
  expect_errors<CommitConfig>("commit", errors);
}

TEST(CommitSection, RecordsOnBothPaths) {
  // An empty generation record differs from none at all: the header [commit.generation] alone
  // creates the record with its fields unset, while [commit] alone leaves it absent.
  CommitConfig empty_generation;
  empty_generation.generation.emplace();
  CommitConfig command_only;
  command_only.generation.emplace().command = "cmd";
  CommitConfig empty_command;
  // An empty command counts as set and must not be read as a missing one.
  empty_command.generation.emplace().command = "";
  CommitConfig append_only;
  append_only.generation.emplace().template_append = "be brief";
  // In a list the mode comes first and the generation record second, so ["tracked"] gives a mode
  // without a generation.
  CommitConfig positional = staged(StageMode::Tracked);
  CommitConfig positional_generation = staged(StageMode::All);
  positional_generation.generation.emplace();
  CommitConfig four;
  // The four values follow the record's field order, which is also the order a list fills them in.
  // The text path leaves the fifth element of the matching row unread, and the tree path refuses
  // the list for its length.
  four.generation.emplace() = CommitGenerationConfig{"a", "b", "c", "d"};
  // Keys the record does not know, such as args, prompt-file and stages, cause no error here.
  const RecordRow<CommitConfig> rows[] = {
      {"[commit]\n", {}},
      {"[commit.generation]\n", empty_generation},
      {"[commit]\ngeneration = []\n", empty_generation},
      {"[commit]\ngeneration = [\"cmd\"]\n", command_only},
      {"[commit.generation]\ncommand = \"\"\n", empty_command},
      {"[commit.generation]\ntemplate-append = \"be brief\"\nargs = [\"-m\"]\nprompt-file = 1\n", append_only},
      {"commit = [\"tracked\"]\n", positional},
      {"commit = [\"all\", {}]\n", positional_generation},
      {"[commit]\nstages = \"all\"\n", {}},
      // What the text reads and the tree refuses: a date-time for a record, surplus elements.
      {"commit = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct CommitConfig\nin `commit`\n"},
      {"[commit]\ngeneration = 1979-05-27\n", empty_generation,
       "invalid type: string \"1979-05-27\", expected struct CommitGenerationConfig\nin `commit.generation`\n"},
      {"commit = [\"all\", {}, 3]\n", positional_generation,
       "invalid length 3, expected fewer elements in array\nin `commit`\n"},
      {"[commit]\ngeneration = [\"a\", \"b\", \"c\", \"d\", \"e\"]\n", four,
       "invalid length 5, expected fewer elements in array\nin `commit.generation`\n"},
  };
  expect_records<CommitConfig>("commit", rows);
}

TEST(CommitSection, KindErrors) {
  // An empty commit list is refused although ["tracked"] reads, so only the first position is
  // required. The date given for squash-template is an error of the text path alone, because the
  // tree hands a date over as its string.
  const ErrorRow rows[] = {
      {"commit = 5\n", "invalid type: integer `5`, expected struct CommitConfig", "commit", "5"},
      {"commit = []\n", "invalid length 0, expected struct CommitConfig with 2 elements", "commit", "[]"},
      {"[commit]\ngeneration = \"llm\"\n", "invalid type: string \"llm\", expected struct CommitGenerationConfig",
       "commit.generation", "\"llm\""},
      {"[commit]\ngeneration = [\"a\", 1]\n", "invalid type: integer `1`, expected a string", "commit.generation",
       "1"},
      {"[commit.generation]\ncommand = [\"llm\"]\n", "invalid type: sequence, expected a string",
       "commit.generation.command", "[\"llm\"]"},
      {"[commit.generation]\nsquash-template = 1979-05-27\n", "invalid type: map, expected a string",
       "commit.generation.squash-template", "1979-05-27", kReads},
      {"[commit.generation]\ntemplate = false\n", "invalid type: boolean `false`, expected a string",
       "commit.generation.template", "false"},
  };
  expect_errors<CommitConfig>("commit", rows);
}

// Sets the mode and the four generation fields in one document, with the unknown keys stages and
// args between them.
TEST(CommitSection, OneDocumentReadsTheSameOnBothPaths) {
  CommitConfig want = staged(StageMode::None);
  CommitGenerationConfig& g = want.generation.emplace();
  g.command = "MAX_THINKING_TOKENS=0 claude -p --model=haiku";
  g.template_ = "Write a message for {{ git_diff }}";
  g.squash_template = "Squash {{ commit_details }}";
  // TOML drops the newline right after the opening triple quotes and keeps the one before the
  // closing quotes, so the value ends in a newline.
  g.template_append = "Line one\nLine two\n";
  expect_same_on_both_paths<CommitConfig>(
      "[commit]\nstage = { none = [] }\nstages = 1\n"
      "[commit.generation]\n"
      "command = \"MAX_THINKING_TOKENS=0 claude -p --model=haiku\"\n"
      "template = 'Write a message for {{ git_diff }}'\n"
      "squash-template = \"Squash {{ commit_details }}\"\n"
      "template-append = \"\"\"\nLine one\nLine two\n\"\"\"\n"
      "args = [\"-m\"]\n",
      "commit", want);
}

}  // namespace
