/*
 * Checks how the `list` section of a configuration becomes a ListConfig along two paths: reading
 * the TOML text directly, and reading a tree built from it. Tables of rows pair a snippet with the
 * record or error it must give, and the shared helpers run them through both paths. Where the
 * paths differ, a row carries one more string for the tree's outcome. Expected records start from
 * a default ListConfig with just the fields the snippet gives, so a field left alone also checks
 * that the reader filled in nothing.
 */
#include <gtest/gtest.h>

#include "config/records/sections.hpp"
#include "sections_support.hpp"

namespace {

using namespace qv::config;
using namespace qv::config::testing;

// Takes its arguments in the order a column has in its array form: template, width, priority. A
// number left out stays an empty optional, which differs from a given 0; the row for column Z
// depends on that difference.
ListColumnConfig column(std::string t, std::optional<uint64_t> width = {}, std::optional<uint8_t> priority = {}) {
  return ListColumnConfig{std::move(t), width, priority};
}

// A row of two members expects the same record on both paths. A third member is the error the tree
// path gives for a snippet that the text path still reads into the record.
TEST(ListSection, RecordsOnBothPaths) {
  ListConfig full_zero;
  full_zero.full = true;
  full_zero.timeout_ms = 0;
  ListConfig bounds;
  bounds.json_schema = 255;
  // The largest u64, beside the largest u8 above. One more in either field, 18446744073709551616
  // or 256, is an error row in KindAndRangeErrors, so the two tests together pin both edges.
  bounds.timeout_ms = 18446744073709551615ULL;
  ListConfig past_i64;
  // This is 2^63, one past the largest signed 64-bit integer. A reader that carried numbers as
  // int64_t would refuse it or turn it negative.
  past_i64.timeout_ms = 9223372036854775808ULL;
  ListConfig three;
  three.json_schema = 3;
  ListConfig cols;
  // Order, letter case and the repeated name must all survive: the list is neither sorted nor
  // reduced to distinct names.
  cols.columns = {"branch", "Ticket", "branch"};
  ListConfig ticket;
  ticket.custom_columns["Ticket"] = column("{{ branch }}");
  ListConfig positional;
  // The array form fills fields by position: full, branches, remotes, summary, json-schema,
  // timeout-ms, then columns, custom columns and record-repositories. The first six are required
  // and the last three may be left out, which is why six elements read here while five are an
  // error in KindAndRangeErrors.
  positional.full = true;
  positional.branches = false;
  positional.remotes = true;
  positional.summary = false;
  positional.json_schema = 2;
  positional.timeout_ms = 500;
  ListConfig array_column;
  // The array `["t", 12]` stops after the width, so the priority must stay unset.
  array_column.custom_columns["T"] = column("t", 12);
  ListConfig zeros;
  zeros.custom_columns["Z"] = column("z", 0, 0);
  ListConfig widest;
  widest.custom_columns["W"] = column("w", 18446744073709551615ULL, 255);
  // Expected from the array of eleven elements. It differs from the six-element record in a
  // timeout of 3 and in its ninth element, true, which is record-repositories; the `[]` and `{}`
  // between them leave columns and custom columns empty. The text path ignores elements ten and
  // eleven, while the tree path counts all eleven and refuses.
  ListConfig nine = positional;
  nine.timeout_ms = 3;
  nine.record_repositories = true;
  ListConfig four_elements;
  // A column has three positions, so the date in fourth place is dropped by the text path and
  // makes the tree path fail with length 4.
  four_elements.custom_columns["T"] = column("t", 1, 2);
  ListConfig dotted;
  dotted.columns = {"branch"};
  const RecordRow<ListConfig> rows[] = {
      {"[list]\n", {}},
      {"", {}},
      {"[list]\nfull = true\ntimeout-ms = 0\n", full_zero},
      {"[list]\njson-schema = 255\ntimeout-ms = 18446744073709551615\n", bounds},
      {"[list]\ntimeout-ms = 9223372036854775808\n", past_i64},
      {"list = { json-schema = 3 }\n", three},
      {"[list]\ncolumns = [\"branch\", \"Ticket\", \"branch\"]\n", cols},
      {"[list]\ncolumns = []\n", {}},
      {"[list.custom-columns.Ticket]\ntemplate = \"{{ branch }}\"\n", ticket},
      {"list = [true, false, true, false, 2, 500]\n", positional},
      {"list.custom-columns.T = [\"t\", 12]\n", array_column},
      {"list.custom-columns.Z = { template = \"z\", width = 0, priority = 0 }\n", zeros},
      {"list.custom-columns.W = { template = \"w\", width = 18446744073709551615, priority = 255 }\n", widest},
      {"list.columns = [\"branch\"]\n", dotted},
      // Keys are exact; unknown keys are passed over whatever they hold.
      {"[list]\nFull = true\nsort = 1\n", {}},
      {"[list]\nsort = 18446744073709551616\n[list.extra]\ndeep = [{ a = 1979-05-27 }]\n", {}},
      // A date-time stands for a record of no key in the text; the tree has only its text.
      {"list = 1979-05-27\n", {}, "invalid type: string \"1979-05-27\", expected struct ListConfig\nin `list`\n"},
      // The text drops what follows the last field unread, even what would not read.
      {"list = [true, false, true, false, 2, 3, [], {}, true, 1234567890123456789012345678901234567890, \"x\"]\n",
       nine, "invalid length 11, expected fewer elements in array\nin `list`\n"},
      {"list.custom-columns.T = [\"t\", 1, 2, 1979-05-27]\n", four_elements,
       "invalid length 4, expected fewer elements in array\nin `list.custom-columns.T`\n"},
  };
  // The name given here is the key under which the section is looked up, so the row with empty
  // text also covers a document with no `list` at all.
  expect_records<ListConfig>("list", rows);
}

// Headers compare by byte value, not by alphabet or by order in the file. Capitals come before
// small letters, so `description` (d is 0x64) lands after `Ticket` (T is 0x54) although it was
// written before `B`.
TEST(ListSection, CustomColumnsAreOrderedByHeaderBytes) {
  auto r = text_read<ListConfig>(
      "[list.custom-columns.Ticket]\ntemplate = \"t\"\n[list.custom-columns.Jira]\ntemplate = \"j\"\n"
      "[list.custom-columns.description]\ntemplate = \"d\"\n[list.custom-columns.B]\ntemplate = \"b\"\n",
      "list");
  // Has to stop the test on failure, because the loop below takes the value of the result.
  ASSERT_TRUE(r.ok()) << r.error().display();
  std::vector<std::string> headers;
  for (const auto& [h, c] : r.value().custom_columns) headers.push_back(h);
  EXPECT_EQ(headers, (std::vector<std::string>{"B", "Jira", "Ticket", "description"}));
}

// A row holds the snippet, the message, the key path and the piece of source the error points at.
// A fifth member replaces the message for the tree path, and kReads there marks a snippet that the
// tree path accepts.
TEST(ListSection, KindAndRangeErrors) {
  // The key path stops at the nearest key and gives no array index: for `columns = ["branch", 3]`
  // it is `list.columns`, and only the source piece `3` tells which element failed. A missing
  // `template` has no value to point at, so the piece is the table's header, or the whole value
  // where the column is written inline.
  const ErrorRow rows[] = {
      {"[list]\nfull = \"yes\"\n", "invalid type: string \"yes\", expected a boolean", "list.full", "\"yes\""},
      {"[list]\nfull = 1\n", "invalid type: integer `1`, expected a boolean", "list.full", "1"},
      {"[list]\nfull = 1e3\n", "invalid type: floating point `1000.0`, expected a boolean", "list.full", "1e3"},
      {"[list]\nfull = [true]\n", "invalid type: sequence, expected a boolean", "list.full", "[true]"},
      {"[list]\nfull = { a = 1 }\n", "invalid type: map, expected a boolean", "list.full", "{ a = 1 }"},
      {"[list]\nfull = 1979-05-27\n", "invalid type: map, expected a boolean", "list.full", "1979-05-27",
       "invalid type: string \"1979-05-27\", expected a boolean"},
      {"[list]\nfull = \"a\\tb\\\"\"\n", "invalid type: string \"a\\tb\\\"\", expected a boolean", "list.full",
       "\"a\\tb\\\"\""},
      // u8
      {"[list]\njson-schema = 256\n", "invalid value: integer `256`, expected u8", "list.json-schema", "256"},
      {"[list]\njson-schema = -1\n", "invalid value: integer `-1`, expected u8", "list.json-schema", "-1"},
      {"[list]\njson-schema = 2.5\n", "invalid type: floating point `2.5`, expected u8", "list.json-schema", "2.5"},
      {"[list]\njson-schema = 2.0\n", "invalid type: floating point `2.0`, expected u8", "list.json-schema", "2.0"},
      {"[list]\njson-schema = 18446744073709551615\n", "invalid value: integer `18446744073709551615`, expected u8",
       "list.json-schema", "18446744073709551615"},
      // u64: 0 to 18446744073709551615 on both paths.
      {"[list]\ntimeout-ms = -5\n", "invalid value: integer `-5`, expected u64", "list.timeout-ms", "-5"},
      {"[list]\ntimeout-ms = -1\n", "invalid value: integer `-1`, expected u64", "list.timeout-ms", "-1"},
      {"[list]\ntimeout-ms = 1.5\n", "invalid type: floating point `1.5`, expected u64", "list.timeout-ms", "1.5"},
      {"[list]\ntimeout-ms = \"500\"\n", "invalid type: string \"500\", expected u64", "list.timeout-ms", "\"500\""},
      {"[list]\ntimeout-ms = 18446744073709551616\n",
       "invalid type: integer `18446744073709551616` as i128, expected u64", "list.timeout-ms",
       "18446744073709551616"},
      {"[list]\ntimeout-ms = -18446744073709551616\n",
       "invalid type: integer `-18446744073709551616` as i128, expected u64", "list.timeout-ms",
       "-18446744073709551616"},
      {"[list]\ntimeout-ms = 200000000000000000000000000000000000000\n",
       "invalid type: integer `200000000000000000000000000000000000000` as u128, expected u64", "list.timeout-ms",
       "200000000000000000000000000000000000000"},
      {"[list]\ntimeout-ms = 1234567890123456789012345678901234567890\n", "integer number overflowed",
       "list.timeout-ms", "1234567890123456789012345678901234567890"},
      {"[list]\ntimeout-ms = true\n", "invalid type: boolean `true`, expected u64", "list.timeout-ms", "true"},
      {"[list]\ntimeout-ms = 1979-05-27\n", "invalid type: map, expected u64", "list.timeout-ms", "1979-05-27",
       "invalid type: string \"1979-05-27\", expected u64"},
      // lists of strings
      {"[list]\ncolumns = \"branch\"\n", "invalid type: string \"branch\", expected a sequence", "list.columns",
       "\"branch\""},
      {"[list]\ncolumns = [\"branch\", 3]\n", "invalid type: integer `3`, expected a string", "list.columns", "3"},
      {"[list]\ncolumns = [1979-05-27]\n", "invalid type: map, expected a string", "list.columns", "1979-05-27",
       kReads},
      // custom columns
      {"[list]\ncustom-columns = \"x\"\n", "invalid type: string \"x\", expected a map", "list.custom-columns",
       "\"x\""},
      {"[list]\ncustom-columns = [1]\n", "invalid type: sequence, expected a map", "list.custom-columns", "[1]"},
      {"[list]\ncustom-columns = 1979-05-27\n", "invalid type: string \"1979-05-27\", expected a map",
       "list.custom-columns", "1979-05-27"},
      {"[list.custom-columns.Ticket]\nwidth = 20\n", "missing field `template`", "list.custom-columns.Ticket",
       "[list.custom-columns.Ticket]"},
      {"[list.custom-columns]\nTicket = 1979-05-27\n", "missing field `template`", "list.custom-columns.Ticket",
       "1979-05-27", "invalid type: string \"1979-05-27\", expected struct ListColumnConfig"},
      {"[list.custom-columns.Ticket]\ntemplate = \"t\"\npriority = 300\n", "invalid value: integer `300`, expected u8",
       "list.custom-columns.Ticket.priority", "300"},
      {"[list.custom-columns.Ticket]\ntemplate = \"t\"\nwidth = -1\n", "invalid value: integer `-1`, expected usize",
       "list.custom-columns.Ticket.width", "-1"},
      {"[list.custom-columns.Ticket]\ntemplate = \"t\"\nwidth = 18446744073709551616\n",
       "invalid type: integer `18446744073709551616` as i128, expected usize", "list.custom-columns.Ticket.width",
       "18446744073709551616"},
      {"[list.custom-columns.Ticket]\ntemplate = \"t\"\nwidth = \"40\"\n", "invalid type: string \"40\", expected usize",
       "list.custom-columns.Ticket.width", "\"40\""},
      {"[list.custom-columns.Ticket]\ntemplate = 5\n", "invalid type: integer `5`, expected a string",
       "list.custom-columns.Ticket.template", "5"},
      {"[list.custom-columns]\nT = []\n", "invalid length 0, expected struct ListColumnConfig with 3 elements",
       "list.custom-columns.T", "[]"},
      {"[list.custom-columns]\nT = [\"t\", -1]\n", "invalid value: integer `-1`, expected usize",
       "list.custom-columns.T", "-1"},
      // the section itself
      {"list = true\n", "invalid type: boolean `true`, expected struct ListConfig", "list", "true"},
      {"list = 3\n", "invalid type: integer `3`, expected struct ListConfig", "list", "3"},
      {"list = []\n", "invalid length 0, expected struct ListConfig with 9 elements", "list", "[]"},
      {"list = [true, false, true, false, 2]\n", "invalid length 5, expected struct ListConfig with 9 elements",
       "list", "[true, false, true, false, 2]"},
      {"list = [true, false, true, false, 2, 3, [], {}, 0]\n", "invalid type: integer `0`, expected a boolean", "list",
       "0"},
      {"list = [true, false, true, \"no\", 2, 3]\n", "invalid type: string \"no\", expected a boolean", "list",
       "\"no\""},
      // unknown keys: the text still converts their numbers
      {"[list]\nsort = 1234567890123456789012345678901234567890\n", "integer number overflowed", "list.sort",
       "1234567890123456789012345678901234567890", kReads},
      {"[list]\nsort = 1e999\n", "floating-point number overflowed", "list.sort", "1e999", kReads},
      {"[list]\nsort = { deep = [1, 1234567890123456789012345678901234567890] }\n", "integer number overflowed",
       "list.sort.deep", "1234567890123456789012345678901234567890", kReads},
  };
  expect_errors<ListConfig>("list", rows);
}

// Reads one document that sets most fields at once, so that a field stored in its neighbour's
// place would be noticed.
TEST(ListSection, OneDocumentReadsTheSameOnBothPaths) {
  ListConfig want;
  want.full = true;
  want.branches = false;
  want.remotes = true;
  want.summary = true;
  want.json_schema = 2;
  // Written as `1_500` in the document; TOML allows underscores between digits.
  want.timeout_ms = 1500;
  want.columns = {"branch", "status", "Ticket"};
  // The document writes this priority as `0x3`, so hexadecimal integers have to arrive as plain
  // numbers too.
  want.custom_columns["Ticket"] = column("{{ branch | sanitize }}", 20, 3);
  want.custom_columns["Age"] = column("{{ age }}");
  // Comes from the array `["o", 8]`, in the same map as two columns written as tables. Both
  // spellings must end in the same kind of entry.
  want.custom_columns["Owner"] = column("o", 8);
  // `task-timeout-ms` has no counterpart in the expected record: it must be passed over and must
  // not disturb `timeout-ms`.
  expect_same_on_both_paths<ListConfig>(
      "[list]\n"
      "full = true\nbranches = false\nremotes = true\nsummary = true\n"
      "json-schema = 2\ntimeout-ms = 1_500\ncolumns = [\"branch\", \"status\", \"Ticket\"]\n"
      "task-timeout-ms = 9\n"
      "[list.custom-columns.Ticket]\ntemplate = \"{{ branch | sanitize }}\"\nwidth = 20\npriority = 0x3\n"
      "[list.custom-columns.Age]\ntemplate = '{{ age }}'\n"
      "[list.custom-columns]\nOwner = [\"o\", 8]\n",
      "list", want);
}

}  // namespace
