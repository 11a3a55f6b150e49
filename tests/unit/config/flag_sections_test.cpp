// [merge], [remove], [switch] with [switch.picker], and [step] with [step.copy-ignored].

#include <gtest/gtest.h>

#include "config/records/sections.hpp"
#include "sections_support.hpp"

namespace {

using namespace qv::config;
using namespace qv::config::testing;

// A row holds a text, the record expected from it and, where the two paths part, the error the
// tree gives while the text path still reads the record.
TEST(MergeRemoveSections, RecordsOnBothPaths) {
  // Only the named flag is set, so a reader that filled in the other flags would not match.
  MergeConfig squash_off;
  squash_off.squash = false;
  MergeConfig inline_two;
  inline_two.ff = false;
  inline_two.verify = true;
  // Values in field order, as an array must give them. With a seventh element the text path keeps
  // these six and passes over the rest, while the tree refuses the array for its length.
  MergeConfig positional{false, true, true, true, true, false};
  // Keys match by exact case, so `Squash` and `FF` are unknown keys. Unknown keys are skipped
  // whatever their values are, which is why `FF = 1` is no type error.
  const RecordRow<MergeConfig> merge[] = {
      {"[merge]\n", {}},
      {"[merge]\nsquash = false\n", squash_off},
      {"merge.squash = false\n", squash_off},
      {"merge = { ff = false, verify = true }\n", inline_two},
      {"[merge]\nSquash = true\npush = { a = [1, 2] }\nFF = 1\n", {}},
      {"merge = [false, true, true, true, true, false]\n", positional},
      // What the text reads and the tree refuses: a date-time for a record, surplus elements.
      {"merge = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct MergeConfig\nin `merge`\n"},
      {"merge = [false, true, true, true, true, false, 1]\n", positional, "invalid length 7, expected fewer elements in array\nin `merge`\n"},
  };
  expect_records<MergeConfig>("merge", merge);

  // 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer holds, and still reads
  // under an unknown key. In the last row the text path stops caring after the first element, so
  // even numbers that would overflow do no harm there. The lower-case `z` of a date-time is shown
  // as `Z`.
  const RecordRow<RemoveConfig> remove[] = {
      {"[remove]\n", {}},
      {"[remove]\ndelete_branch = false\nDelete-Branch = 1\n", {}},
      {"[remove]\ndelete-branch = false\n", RemoveConfig{false}},
      {"remove = [false]\n", RemoveConfig{false}},
      {"[remove]\nx = 18446744073709551616\n", {}},
      {"remove = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct RemoveConfig\nin `remove`\n"},
      {"remove = 1979-05-27T07:32:00z\n", {},
       "invalid type: string \"1979-05-27T07:32:00Z\", expected struct RemoveConfig\nin `remove`\n"},
      {"remove = [true, false]\n", RemoveConfig{true}, "invalid length 2, expected fewer elements in array\nin `remove`\n"},
      {"remove = [true, 5, \"x\"]\n", RemoveConfig{true}, "invalid length 3, expected fewer elements in array\nin `remove`\n"},
      {"remove = [false, 1234567890123456789012345678901234567890, 1e999]\n", RemoveConfig{false}, "invalid length 3, expected fewer elements in array\nin `remove`\n"},
  };
  expect_records<RemoveConfig>("remove", remove);
}

TEST(MergeRemoveSections, Errors) {
  // Merge needs its six elements: shorter arrays fail with their length, and the whole array is
  // the marked source. A wrong element within a full array marks just that element, here `0`, but
  // the key path stays `merge`, since a position has no key.
  const ErrorRow merge[] = {
      {"[merge]\nsquash = \"false\"\n", "invalid type: string \"false\", expected a boolean", "merge.squash",
       "\"false\""},
      {"merge = true\n", "invalid type: boolean `true`, expected struct MergeConfig", "merge", "true"},
      {"merge = 5\n", "invalid type: integer `5`, expected struct MergeConfig", "merge", "5"},
      {"merge = [true]\n", "invalid length 1, expected struct MergeConfig with 6 elements", "merge", "[true]"},
      {"merge = []\n", "invalid length 0, expected struct MergeConfig with 6 elements", "merge", "[]"},
      {"merge = [true, false]\n", "invalid length 2, expected struct MergeConfig with 6 elements", "merge",
       "[true, false]"},
      {"merge = [true, true, 0, true, true, true]\n", "invalid type: integer `0`, expected a boolean", "merge", "0"},
  };
  expect_errors<MergeConfig>("merge", merge);

  // An unknown key does not excuse a number that overflows on the text path: the 40-digit integer
  // and `1e999` fail under `x`, though the same numbers pass as surplus elements. `kReads` marks
  // the rows where the tree path reads the document instead of failing.
  const ErrorRow remove[] = {
      {"[remove]\ndelete-branch = 0\n", "invalid type: integer `0`, expected a boolean", "remove.delete-branch",
       "0"},
      {"remove = \"yes\"\n", "invalid type: string \"yes\", expected struct RemoveConfig", "remove", "\"yes\""},
      {"remove = true\n", "invalid type: boolean `true`, expected struct RemoveConfig", "remove", "true"},
      {"remove = []\n", "invalid length 0, expected struct RemoveConfig with 1 element", "remove", "[]"},
      {"[remove]\nx = 1234567890123456789012345678901234567890\n", "integer number overflowed", "remove.x",
       "1234567890123456789012345678901234567890", kReads},
      {"[remove]\nx = 1e999\n", "floating-point number overflowed", "remove.x", "1e999", kReads},
      {"remove = 1e999\n", "floating-point number overflowed", "remove", "1e999"},
  };
  expect_errors<RemoveConfig>("remove", remove);
}

TEST(MergeRemoveSections, OneDocumentReadsTheSameOnBothPaths) {
  // The flags alternate between true and false, so a value that slipped to a neighbouring field
  // would show. `push` is unknown and is ignored on both paths.
  expect_same_on_both_paths<MergeConfig>(
      "[merge]\nsquash = true\ncommit = false\nrebase = true\nremove = false\nverify = true\nff = false\npush = 1\n",
      "merge", MergeConfig{true, false, true, false, true, false});
  // `delete_branch` with an underscore is a different, unknown key, and its `false` must not
  // override the `true`.
  expect_same_on_both_paths<RemoveConfig>("remove = { delete-branch = true, delete_branch = false }\n", "remove",
                                          RemoveConfig{true});
}

TEST(SwitchSection, RecordsOnBothPaths) {
  SwitchConfig picker_only;
  // A picker that is present but empty differs from no picker: the header `[switch.picker]` alone
  // gives this record, while `[switch]` alone gives the default one.
  picker_only.picker.emplace();
  SwitchConfig cd_off;
  cd_off.cd = false;
  SwitchConfig pager_empty;
  // `emplace` returns the new picker, so its pager can be set in the same statement. The empty
  // string is kept as a value and not treated as a missing pager.
  pager_empty.picker.emplace().pager = "";
  SwitchConfig pager_flags;
  // The double space is deliberate input: the pager command must come back without its blanks
  // being collapsed.
  pager_flags.picker.emplace().pager = "delta --paging=never  --side-by-side";
  SwitchConfig positional;
  positional.cd = false;
  // The picker's fields in order, pager then preview, as in the nested array `["less", true]`.
  positional.picker = SwitchPickerConfig{"less", true};
  SwitchConfig positional_empty_picker;
  positional_empty_picker.cd = true;
  positional_empty_picker.picker.emplace();
  SwitchConfig picker_less;
  picker_less.picker = SwitchPickerConfig{"less", true};
  // The array for `switch` may stop early: `[false]` sets `cd` and leaves the picker out. An
  // element of a positional record may itself be an array or a table, as `[false, ["less", true]]`
  // and `[true, {}]` show. `select` inside `[switch]` is an unknown key here and fills no picker.
  const RecordRow<SwitchConfig> rows[] = {
      {"[switch]\n", {}},
      {"[switch.picker]\n", picker_only},
      {"[switch]\ncd = false\n", cd_off},
      {"[switch.picker]\npager = \"\"\n", pager_empty},
      {"[switch.picker]\npager = \"delta --paging=never  --side-by-side\"\n", pager_flags},
      {"[switch]\nCD = true\nPicker = 1\nselect = { pager = \"less\" }\n", {}},
      {"[switch.picker]\nPager = \"less\"\n", picker_only},
      {"switch = [false]\n", cd_off},
      {"switch = [false, [\"less\", true]]\n", positional},
      {"switch = [true, {}]\n", positional_empty_picker},
      // What the text reads and the tree refuses: a date-time for a record, surplus elements.
      {"switch = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct SwitchConfig\nin `switch`\n"},
      {"[switch]\npicker = 1979-05-27\n", picker_only, "invalid type: string \"1979-05-27\", expected struct SwitchPickerConfig\nin `switch.picker`\n"},
      {"[switch]\npicker = [\"less\", true, 1]\n", picker_less, "invalid length 3, expected fewer elements in array\nin `switch.picker`\n"},
      {"switch = [true, {}, 7]\n", positional_empty_picker, "invalid length 3, expected fewer elements in array\nin `switch`\n"},
  };
  expect_records<SwitchConfig>("switch", rows);
}

TEST(SwitchSection, Errors) {
  // Unlike `switch = [false]`, a picker array with one element is refused, and so are empty arrays
  // for both records. The last row fails only on the text path, which sees a date-time as a map;
  // the next test shows the tree reading such a value as a string.
  const ErrorRow rows[] = {
      {"[switch]\ncd = \"yes\"\n", "invalid type: string \"yes\", expected a boolean", "switch.cd", "\"yes\""},
      {"[switch.picker]\npreview = 1\n", "invalid type: integer `1`, expected a boolean", "switch.picker.preview",
       "1"},
      {"[switch.picker]\npager = true\n", "invalid type: boolean `true`, expected a string", "switch.picker.pager",
       "true"},
      {"[switch.picker]\npager = [\"less\"]\n", "invalid type: sequence, expected a string", "switch.picker.pager",
       "[\"less\"]"},
      {"[switch]\npicker = \"less\"\n", "invalid type: string \"less\", expected struct SwitchPickerConfig",
       "switch.picker", "\"less\""},
      {"switch = true\n", "invalid type: boolean `true`, expected struct SwitchConfig", "switch", "true"},
      {"switch = []\n", "invalid length 0, expected struct SwitchConfig with 2 elements", "switch", "[]"},
      {"[switch]\npicker = []\n", "invalid length 0, expected struct SwitchPickerConfig with 2 elements",
       "switch.picker", "[]"},
      {"[switch]\npicker = [\"less\"]\n", "invalid length 1, expected struct SwitchPickerConfig with 2 elements",
       "switch.picker", "[\"less\"]"},
      // A positional element adds no key of its own.
      {"switch = [true, 5]\n", "invalid type: integer `5`, expected struct SwitchPickerConfig", "switch", "5"},
      {"[switch.picker]\npager = 1979-05-27\n", "invalid type: map, expected a string", "switch.picker.pager",
       "1979-05-27", kReads},
  };
  expect_errors<SwitchConfig>("switch", rows);
}

TEST(SwitchSection, TheTreeTakesADateTimeAsItsText) {
  auto r = tree_read<SwitchConfig>("[switch.picker]\npager = 1979-05-27 07:32:00Z\n", "switch");
  ASSERT_TRUE(r.ok()) << r.error().display();
  // The string is the date-time in normal form, not the source text: the space between date and
  // time has become `T`.
  EXPECT_EQ(r.value().picker->pager, "1979-05-27T07:32:00Z");
  auto local = tree_read<SwitchConfig>("[switch.picker]\npager = 07:32:00.5\n", "switch");
  ASSERT_TRUE(local.ok());
  // A local time has no date or offset to add, and its fraction stays `.5` without padding.
  EXPECT_EQ(local.value().picker->pager, "07:32:00.5");
}

TEST(SwitchSection, OneDocumentReadsTheSameOnBothPaths) {
  SwitchConfig want;
  want.cd = false;
  want.picker = SwitchPickerConfig{"delta --paging=never", false};
  // `select = 1` has neither a known key nor a table value, and must not disturb the fields around
  // it on either path.
  expect_same_on_both_paths<SwitchConfig>(
      "[switch]\ncd = false\nselect = 1\n[switch.picker]\npager = \"delta --paging=never\"\npreview = false\n",
      "switch", want);
}

TEST(StepSection, RecordsOnBothPaths) {
  // As with the picker, a present but empty table is kept apart from an absent one.
  // `[step.copy-ignored]`, `exclude = []` and `copy-ignored = []` are three ways to write this
  // same record.
  StepConfig empty_copy;
  empty_copy.copy_ignored.emplace();
  StepConfig two;
  // The repeated `.cache/` is kept, and in its place: the list is neither sorted nor stripped of
  // duplicates.
  two.copy_ignored.emplace().exclude = {".cache/", ".turbo/", ".cache/"};
  StepConfig a;
  a.copy_ignored.emplace().exclude = {"a"};
  StepConfig ab;
  ab.copy_ignored.emplace().exclude = {"a", "b"};
  // Brackets nest by record and then by list. In `copy-ignored = [["a", "b"]]` the outer array is
  // the record and its first element is the whole `exclude` list. `step = []` is valid and leaves
  // the table absent, where `switch = []` is an error.
  const RecordRow<StepConfig> rows[] = {
      {"[step]\n", {}},
      {"[step.copy-ignored]\n", empty_copy},
      {"[step.copy-ignored]\nexclude = []\n", empty_copy},
      {"[step.copy-ignored]\nexclude = [\".cache/\", \".turbo/\", \".cache/\"]\n", two},
      {"step.copy-ignored.exclude = [\"a\"]\n", a},
      {"[step]\nother = { x = 1 }\n[step.copy-ignored]\nexclude = [\"a\"]\n", a},
      {"step = [{ exclude = [\"a\"] }]\n", a},
      {"[step]\ncopy-ignored = [[\"a\", \"b\"]]\n", ab},
      {"[step]\ncopy-ignored = []\n", empty_copy},
      {"step = []\n", {}},
      // What the text reads and the tree refuses: a date-time for a record, surplus elements.
      {"step = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct StepConfig\nin `step`\n"},
      {"[step]\ncopy-ignored = 1979-05-27\n", empty_copy, "invalid type: string \"1979-05-27\", expected struct CopyIgnoredConfig\nin `step.copy-ignored`\n"},
      {"step = [{}, 5]\n", empty_copy, "invalid length 2, expected fewer elements in array\nin `step`\n"},
  };
  expect_records<StepConfig>("step", rows);
}

TEST(StepSection, Errors) {
  // `copy-ignored = ["x"]` shows why the outer brackets matter: `"x"` lands in the place of
  // `exclude`, so the error asks for a sequence. A wrong item in `exclude` is marked by its own
  // source, `1`, but the key path ends at the list and has no index.
  const ErrorRow rows[] = {
      {"[step]\ncopy-ignored = \"x\"\n", "invalid type: string \"x\", expected struct CopyIgnoredConfig",
       "step.copy-ignored", "\"x\""},
      {"step = 5\n", "invalid type: integer `5`, expected struct StepConfig", "step", "5"},
      {"[step.copy-ignored]\nexclude = [\"a\", 1]\n", "invalid type: integer `1`, expected a string",
       "step.copy-ignored.exclude", "1"},
      {"[step.copy-ignored]\nexclude = \"a\"\n", "invalid type: string \"a\", expected a sequence",
       "step.copy-ignored.exclude", "\"a\""},
      {"[step]\ncopy-ignored = [\"x\"]\n", "invalid type: string \"x\", expected a sequence", "step.copy-ignored",
       "\"x\""},
      {"[step.copy-ignored]\nexclude = [1979-05-27]\n", "invalid type: map, expected a string",
       "step.copy-ignored.exclude", "1979-05-27", kReads},
  };
  expect_errors<StepConfig>("step", rows);
}

TEST(StepSection, OneDocumentReadsTheSameOnBothPaths) {
  StepConfig want;
  // The document writes one pattern in single quotes and the other in double quotes; both TOML
  // forms give plain strings here. The unknown keys stand at both levels, one beside
  // `copy-ignored` and one inside it.
  want.copy_ignored.emplace().exclude = {"node_modules/", "*.log"};
  expect_same_on_both_paths<StepConfig>(
      "[step]\nunknown = [1, 2]\n[step.copy-ignored]\nexclude = ['node_modules/', \"*.log\"]\nextra = true\n", "step",
      want);
}

}  // namespace
