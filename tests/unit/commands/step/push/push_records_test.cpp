// The push's reading of the target worktree's `git status --porcelain -z -uall` records and
// the conflicting files it finds among the files the push changes.
#include <gtest/gtest.h>

#include "commands/step/push/push.hpp"

namespace {

using namespace std::string_literals;
using qv::commands::step::push::conflicting_files;
using qv::commands::step::push::status_record_paths;
using Paths = std::vector<std::string>;

TEST(StatusRecordPaths, PathsFromTheFourthByteAndFormerPathsOfMoves) {
  struct Case {
    std::string output;
    Paths paths;
  } cases[] = {
      {"", {}},
      {" M a.txt\0"s, {"a.txt"}},
      {"?? new file.txt\0M  staged\0"s, {"new file.txt", "staged"}},
      {"R  new.txt\0old.txt\0 M other\0"s, {"new.txt", "old.txt", "other"}},
      {" R new\0old\0"s, {"new", "old"}},
      {"C  copy\0orig\0"s, {"copy", "orig"}},
      {"RM moved\0was\0"s, {"moved", "was"}},
      {"R  last\0"s, {"last"}},                      // a move at the end without its former path
      {"M\0 M b\0"s, {"b"}},                          // two bytes or fewer: skipped
      {"\0\0 D gone\0"s, {"gone"}},
      {"A  x\0"s " M y"s, {"x", "y"}},                // no final NUL
      {"?? line\nbreak\0"s, {"line\nbreak"}},
      {"AR \0"s, {""}},                               // a record of three bytes has an empty path
  };
  for (const auto& c : cases) EXPECT_EQ(status_record_paths(c.output), c.paths) << c.output;
}

TEST(ConflictingFiles, ChangedFilesInTheirOrderThatAreChangedLocally) {
  struct Case {
    Paths changed, local, conflicts;
  } cases[] = {
      {{"a", "b", "c"}, {"c", "a"}, {"a", "c"}},
      {{"a", "b"}, {}, {}},
      {{}, {"a"}, {}},
      {{"dir/a"}, {"dir"}, {}},  // equal as text only
      {{"a", "a2"}, {"a"}, {"a"}},
  };
  for (const auto& c : cases) EXPECT_EQ(conflicting_files(c.changed, c.local), c.conflicts);
}

}  // namespace
