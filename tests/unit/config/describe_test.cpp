// The record descriptions, the message texts and the two displays of a reading error.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "config/describe/messages.hpp"
#include "config/records/sections.hpp"
#include "sections_support.hpp"

namespace {

using namespace qv;
using namespace qv::config;
using namespace qv::config::testing;
using namespace std::string_view_literals;

// Collects the keys in field order. The views point at the descriptions' own key text, so nothing
// is copied.
std::vector<std::string_view> keys_of(const describe::RecordDesc& r) {
  std::vector<std::string_view> out;
  for (const auto& f : r.fields) out.push_back(f.key);
  return out;
}

// The order of the keys is part of the behaviour, because an array given for a record fills its
// fields by position.
TEST(RecordDescription, KeysInFieldOrderAndPositionalExpectations) {
  const auto& list = describe::record_of<ListConfig>();
  EXPECT_EQ(keys_of(list), (std::vector<std::string_view>{"full", "branches", "remotes", "summary", "json-schema",
                                                          "timeout-ms", "columns", "custom-columns",
                                                          "record-repositories"}));
  EXPECT_EQ(keys_of(describe::record_of<SwitchPickerConfig>()), (std::vector<std::string_view>{"pager", "preview"}));
  EXPECT_EQ(keys_of(describe::record_of<CommitGenerationConfig>()),
            (std::vector<std::string_view>{"command", "template", "squash-template", "template-append"}));
  // The count is the number of described fields, nine keys for the list, and the noun turns
  // singular for one.
  EXPECT_EQ(list.positional_expectation(), "struct ListConfig with 9 elements");
  EXPECT_EQ(describe::record_of<RemoveConfig>().positional_expectation(), "struct RemoveConfig with 1 element");
  EXPECT_EQ(describe::record_of<CommitConfig>().positional_expectation(), "struct CommitConfig with 2 elements");
  // Records without an expected count give nullopt. For StepConfig that fits the reading of `step
  // = []`, which is accepted as an empty record.
  EXPECT_EQ(describe::record_of<StepConfig>().positional_expectation(), std::nullopt);
  EXPECT_EQ(describe::record_of<ProjectForgeConfig>().positional_expectation(), std::nullopt);

  // Keys match byte for byte: no case folding, no `_` for `-`, no trimming.
  EXPECT_EQ(list.match_field("timeout-ms"), 5u);
  for (std::string_view other : {"Full", "timeout_ms", " full", "full ", "", "custom-column"})
    EXPECT_EQ(list.match_field(other), std::nullopt) << other;

  const auto& column = describe::record_of<ListColumnConfig>();
  EXPECT_EQ(column.fields[0].absent, describe::Absent::Required);
  EXPECT_EQ(column.fields[1].rule, describe::Rule::Usize);
  EXPECT_EQ(column.fields[2].rule, describe::Rule::U8);
  // Compares addresses, not contents: field 7, `custom-columns`, must point at the same
  // description object that `record_of` returns for the column type.
  EXPECT_EQ(list.fields[7].record, &column);
  EXPECT_EQ(describe::enum_of<StageMode>().words.size(), 3u);
}

// A record whose keys share lengths, with an older name, a key too long for the length
// index and two required fields: matching takes the first field in order whose key or
// older name is the key, and a table lacking required fields names the first of them.
struct Probe {
  // Three keys of two bytes each, so the length alone cannot decide between them and the bytes
  // have to be compared.
  std::optional<bool> ab, cd, ef;
  std::string first;
  std::optional<bool> very_long;
  std::string second;
};
// Forty bytes long; the static_assert in the test below keeps it at or beyond the length that the
// index covers.
constexpr std::string_view kLongKey = "a-key-of-forty-bytes-0123456789012345678";
// The string `cd` occurs twice, as the key of field 1 and as the older name of field 2. Field 1
// comes first and wins, so `cd` gives 1, and `ab-old` gives 1 through the older name. Moving a row
// changes the indexes expected below.
constexpr describe::FieldDesc kProbeFields[] = {
    describe::field<&Probe::ab>("ab"),
    describe::field<&Probe::cd>("cd").also_read_as("ab-old"),
    describe::field<&Probe::ef>("ef").also_read_as("cd"),
    describe::field<&Probe::first>("first"),
    describe::field<&Probe::very_long>(kLongKey),
    describe::field<&Probe::second>("second"),
};
constexpr describe::RecordDesc kProbe{"Probe", kProbeFields};

TEST(RecordDescription, FieldMatchingAndRequiredFields) {
  // Stops the build if the indexed length ever grows past this key, since the rows would then no
  // longer reach the path for long keys.
  static_assert(kLongKey.size() >= describe::RecordDesc::kIndexedLength);
  struct Case {
    std::string_view key;
    std::optional<size_t> field;
  } cases[] = {
      {"ab", 0}, {"cd", 1}, {"ef", 2}, {"ab-old", 1}, {"first", 3}, {kLongKey, 4}, {"second", 5},
      {"", std::nullopt}, {"ba", std::nullopt}, {"firsT", std::nullopt}, {"ab-ol", std::nullopt},
      {kLongKey.substr(1), std::nullopt}, {std::string_view("a-key-of-forty-bytes-012345678901234567X"), std::nullopt},
  };
  // The near misses each differ in one respect: swapped bytes, the case of the last letter, a
  // missing last or first byte. The final row has the same 40 bytes but for the last one, so a
  // long key must be compared to its end.
  for (const auto& c : cases) EXPECT_EQ(kProbe.match_field(c.key), c.field) << c.key;

  struct Missing {
    const char* text;
    // Without a value the table must read. With both required fields missing, as in `ab = true`,
    // the error names `first`, the earlier of the two.
    std::optional<std::string> error;
  } rows[] = {
      {"first = 'x'\nsecond = 'y'\n", std::nullopt},
      {"second = 'y'\n", "missing field `first`"},
      {"first = 'x'\n", "missing field `second`"},
      {"ab = true\n", "missing field `first`"},
  };
  for (const auto& row : rows) {
    auto doc = toml::parse(row.text);
    ASSERT_TRUE(doc) << row.text;
    // No Probe is passed to be filled, so the rows test the returned error alone.
    auto err = describe::read_table_into(kProbe, nullptr, doc->root(), describe::kTreePath);
    // Must stop the test on a mismatch, because the next block dereferences `row.error` whenever
    // `err` is set.
    ASSERT_EQ(err.has_value(), row.error.has_value()) << row.text;
    if (err) {
      EXPECT_EQ(err->text_message, *row.error) << row.text;
    }
  }
}

TEST(ReadMessages, FoundPartsAndLists) {
  // A whole number keeps `.0`, so a message still shows that a float was found. Small and large
  // values are written out: 1e-7 has its 1 in the seventh decimal place, and 1.5e20 has 21 digits
  // before the point.
  EXPECT_EQ(describe::plain_decimal(1000.0), "1000.0");
  EXPECT_EQ(describe::plain_decimal(2.5), "2.5");
  EXPECT_EQ(describe::plain_decimal(0.1), "0.1");
  // Negative zero keeps its sign, which a comparison with zero would not notice.
  EXPECT_EQ(describe::plain_decimal(-0.0), "-0.0");
  EXPECT_EQ(describe::plain_decimal(1e-7), "0.0000001");
  EXPECT_EQ(describe::plain_decimal(1.5e20), "150000000000000000000.0");
  EXPECT_EQ(describe::plain_decimal(std::numeric_limits<double>::infinity()), "inf");
  EXPECT_EQ(describe::plain_decimal(-std::numeric_limits<double>::infinity()), "-inf");
  EXPECT_EQ(describe::plain_decimal(std::nan("")), "NaN");

  EXPECT_EQ(describe::found_string("a\"b\\c\t\n\r\0d\x1b\xC2\x9B"sv), "string \"a\\\"b\\\\c\\t\\n\\r\\0d\\u{1b}\\u{9b}\"");
  const std::string_view one[] = {"a"};
  const std::string_view two[] = {"a", "b"};
  const std::string_view three[] = {"all", "tracked", "none"};
  // The wording changes with the count: one word stands alone, two are joined by `or`, and three
  // get `one of` with commas.
  EXPECT_EQ(describe::one_of(one), "`a`");
  EXPECT_EQ(describe::one_of(two), "`a` or `b`");
  EXPECT_EQ(describe::one_of(three), "one of `all`, `tracked`, `none`");
}

TEST(ReadMessages, FloatsReachTheMessageInPlainDecimal) {
  // Shortest digits that read back, written out without an exponent.
  const std::string kHuge = "invalid type: floating point `1" + std::string(300, '0') + ".0`, expected a boolean";
  // The last two columns are the key path and the value's source text. The message may show a
  // value in another form than the source: `0xff` is reported as integer `255`, and `nan` as
  // `NaN`.
  const ErrorRow rows[] = {
      {"[remove]\ndelete-branch = 1e300\n", kHuge, "remove.delete-branch", "1e300"},
      {"[remove]\ndelete-branch = inf\n", "invalid type: floating point `inf`, expected a boolean",
       "remove.delete-branch", "inf"},
      {"[remove]\ndelete-branch = -inf\n", "invalid type: floating point `-inf`, expected a boolean",
       "remove.delete-branch", "-inf"},
      {"[remove]\ndelete-branch = nan\n", "invalid type: floating point `NaN`, expected a boolean",
       "remove.delete-branch", "nan"},
      {"[remove]\ndelete-branch = 0xff\n", "invalid type: integer `255`, expected a boolean", "remove.delete-branch",
       "0xff"},
  };
  expect_errors<RemoveConfig>("remove", rows);
}

TEST(ReadErrorDisplay, CaretsOnTheTextPathAndTheKeyPathOnTheTree) {
  const char* doc =
      "[switch]\ncd = true\n\n[switch.picker]\npager = \"less\"\npreview = \"yes\"\n";
  // The text path knows positions. `preview = ` takes ten bytes, so the value starts at column 11,
  // and the five carets cover `"yes"` with its quotes.
  auto text = text_read<SwitchConfig>(doc, "switch");
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().display(),
            "TOML parse error at line 6, column 11\n"
            "  |\n"
            "6 | preview = \"yes\"\n"
            "  |           ^^^^^\n"
            "invalid type: string \"yes\", expected a boolean\n");
  // The same document read from the tree has no position to show, so the message is followed by
  // the key path instead.
  auto tree = tree_read<SwitchConfig>(doc, "switch");
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error().display(), "invalid type: string \"yes\", expected a boolean\nin `switch.picker.preview`\n");

  // An error raised after the walk points at the record's table: the header of a section.
  auto missing = text_read<ListConfig>("[list]\nfull = true\n\n[list.custom-columns.Ticket]\nwidth = 20\n", "list");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(),
            "TOML parse error at line 4, column 1\n"
            "  |\n"
            "4 | [list.custom-columns.Ticket]\n"
            "  | ^^^^^^^^^^^^^^^^^^^^^^^^^^^^\n"
            "missing field `template`\n");

  // Here the value itself is marked, the two bytes of `{}` at column 9. A table given for an enum
  // has to hold exactly one element.
  auto braces = text_read<CommitConfig>("[commit]\nstage = {}\n", "commit");
  ASSERT_FALSE(braces.ok());
  EXPECT_EQ(braces.error().display(),
            "TOML parse error at line 2, column 9\n"
            "  |\n"
            "2 | stage = {}\n"
            "  |         ^^\n"
            "wanted exactly 1 element, found 0 elements\n");
}

TEST(ReadErrorDisplay, OutsideTextIsEscapedInKeyPathsAndWords) {
  // A header with a line feed and a tab, from a cloned repository's file.
  const char* doc = "[list.custom-columns.\"a\\nb\\tc\\u001b[2J\"]\ntemplate = \"t\"\nwidth = -1\n";
  // The parser has already turned the escapes in the header into a real line feed, tab and escape
  // byte. The display must escape them again, or the key would break the line and send control
  // bytes to the terminal.
  auto tree = tree_read<ListConfig>(doc, "list");
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error().display(),
            "invalid value: integer `-1`, expected usize\nin `list.custom-columns.a\\nb\\tc\\u{1b}[2J.width`\n");
  auto text = text_read<ListConfig>(doc, "list");
  ASSERT_FALSE(text.ok());
  // Index 2 is the column name, after `list` and `custom-columns`. Escaping belongs to the display
  // alone.
  EXPECT_EQ(text.error().key_path[2], "a\nb\tc\x1b[2J");  // the record keeps the key as written

  auto word = tree_read<CommitConfig>("[commit]\nstage = \"\\u001b]0;x\\u0007\"\n", "commit");
  ASSERT_FALSE(word.ok());
  EXPECT_EQ(word.error().display(),
            "unknown variant `\\u{1b}]0;x\\u{7}`, expected one of `all`, `tracked`, `none`\nin `commit.stage`\n");
  // States the rule directly: no raw escape byte reaches the output, wherever in the message it
  // might stand.
  EXPECT_EQ(word.error().display().find('\x1b'), std::string::npos);
}

TEST(ReadErrorDisplay, AKeyPathBelowAPerProjectEntryIsJoinedAsItIs) {
  auto tree = tree_read<ListConfig>("[list]\ntimeout-ms = -5\n", "list");
  ASSERT_FALSE(tree.ok());
  // A copy, so that `within` extends this error and not the one held by `tree`.
  ConfigReadError e = tree.error();
  // Each call puts its name in front of the path, so the inner name goes first: the entry, then
  // `projects`. The dots inside the entry name are neither quoted nor escaped.
  e.within("github.com/owner/repo").within("projects");
  EXPECT_EQ(e.display(), "invalid value: integer `-5`, expected u64\nin `projects.github.com/owner/repo.list.timeout-ms`\n");
}

}  // namespace
