// The table of built-in columns: every name a column goes by is its own, and the JSON item
// has a member for the fact of every column.

#include "commands/listing/columns.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "list_json/records.hpp"

namespace {

using namespace qv::commands::listing;
using qv::list_json::Json;

// The schema of a member path ("worktree.changes.diff") below the item's schema, through
// references and nullable forms; null when some part of the path is not there.
Json member_schema(const Json& defs, Json schema, std::string_view path) {
  auto resolve = [&](Json s) {
    for (int depth = 0; depth < 8; ++depth) {
      if (s.contains("$ref")) {
        const std::string ref = s["$ref"];
        s = defs[ref.substr(ref.rfind('/') + 1)];
      } else if (!s.contains("properties") && (s.contains("oneOf") || s.contains("anyOf"))) {
        const Json& choices = s.contains("oneOf") ? s["oneOf"] : s["anyOf"];
        Json object;
        for (const auto& choice : choices)
          if (choice.contains("$ref") || choice.contains("properties")) object = choice;
        if (object.is_null()) return s;
        s = object;
      } else {
        return s;
      }
    }
    return s;
  };
  while (!path.empty()) {
    const size_t dot = path.find('.');
    const std::string name(path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    schema = resolve(schema);
    if (!schema.contains("properties") || !schema["properties"].contains(name)) return nullptr;
    schema = schema["properties"][name];
  }
  return schema;
}

TEST(ListColumns, EveryColumnHasItsFactInTheJsonItem) {
  const Json defs = qv::list_json::envelope_schema()["$defs"];
  const Json item = defs["JsonItemV2"];
  for (const auto& c : columns::builtin_columns()) {
    SCOPED_TRACE(std::string(c.debug_name));
    ASSERT_FALSE(c.json_member.empty());
    EXPECT_FALSE(member_schema(defs, item, c.json_member).is_null()) << c.json_member;
  }
  // The walk finds what is there and nothing else.
  EXPECT_FALSE(member_schema(defs, item, "worktree.changes.diff.added").is_null());
  EXPECT_TRUE(member_schema(defs, item, "worktree.changes.lines").is_null());
  EXPECT_TRUE(member_schema(defs, item, "head.subject.text").is_null());
}

TEST(ListColumns, NamesAreTheirOwn) {
  std::set<std::string_view> debug_names, headers, selection_names;
  size_t unnamed = 0;
  for (const auto& c : columns::builtin_columns()) {
    SCOPED_TRACE(std::string(c.debug_name));
    EXPECT_TRUE(debug_names.insert(c.debug_name).second);
    EXPECT_EQ(layout::ColumnKind(c.tag).debug_text(), c.debug_name);
    if (c.selection_name.empty()) {
      ++unnamed;
      continue;
    }
    EXPECT_TRUE(headers.insert(c.header).second);
    EXPECT_TRUE(selection_names.insert(c.selection_name).second);
    EXPECT_EQ(columns::find_builtin_column(c.selection_name), &c);
  }
  // Only the gutter is never named, and it has no header.
  EXPECT_EQ(unnamed, 1u);
  EXPECT_TRUE(columns::builtin_column(layout::ColumnKind::Gutter).header.empty());
  EXPECT_EQ(columns::find_builtin_column("gutter"), nullptr);
  EXPECT_EQ(columns::find_builtin_column(""), nullptr);
}

}  // namespace
