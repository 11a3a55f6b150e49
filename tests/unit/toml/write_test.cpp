/*
 * Checks the TOML writer, both whole trees through to_toml and single keys and values through the
 * format functions. Trees are either built by hand or parsed with tree_of, and the output is
 * compared byte for byte or parsed again and compared as a tree.
 */
#include <gtest/gtest.h>

#include "toml/document.hpp"
#include "toml/write.hpp"
#include "support/toml_error.hpp"

namespace {

using namespace qv::toml;
// The TOML layer's, not the template engine's of the same names.
using Span = qv::toml::Span;
using Value = qv::toml::Value;

// On a parse error the failure is recorded and an empty table returned.
Table tree_of(const std::string& text) {
  auto doc = parse(text);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : qvtest::render(*doc.error().find<ParseError>()));
  return doc.ok() ? plain(doc->root()) : Table();
}

TEST(TomlWrite, WritesPlainValuesThenSections) {
  Table root;
  root.append("worktree-path", Value("../{{ repo }}.{{ branch }}"));
  Table list;
  list.append("full", Value(true));
  list.append("timeout-ms", Value(500));
  list.append("columns", Value(Array{{Value("a"), Value("b")}, {}, ArrayStyle::Auto}));
  Table projects, entry;
  entry.append("worktree-path", Value("x"));
  projects.append("github.com/o/r", Value(entry));
  root.append("list", Value(list));
  root.append("projects", Value(projects));
  // Appended after the tables but written before them, because a plain key below [list] would
  // belong to list. The projects table holds nothing but a table, so it gets no header of its own.
  root.append("skip", Value(false));
  EXPECT_EQ(to_toml(root),
            "worktree-path = \"../{{ repo }}.{{ branch }}\"\n"
            "skip = false\n"
            "\n"
            "[list]\n"
            "full = true\n"
            "timeout-ms = 500\n"
            "columns = [\"a\", \"b\"]\n"
            "\n"
            "[projects.\"github.com/o/r\"]\n"
            "worktree-path = \"x\"\n");
}

TEST(TomlWrite, QuotesKeysAndEscapesStrings) {
  EXPECT_EQ(format_key("plain-key_1"), "plain-key_1");
  EXPECT_EQ(format_key("a.b"), "\"a.b\"");
  EXPECT_EQ(format_key(""), "\"\"");
  EXPECT_EQ(format_string("q\"\\\n\t\x01\x7f\xC3\xA9"), "\"q\\\"\\\\\\n\\t\\u0001\\u007F\xC3\xA9\"");
  EXPECT_EQ(format_inline(Value(Float::of(1.0))), "1.0");
  EXPECT_EQ(format_inline(Value(Float::of(-0.5))), "-0.5");
  EXPECT_EQ(format_inline(Value(Integer::of(-42))), "-42");
  Table t;
  t.append("a b", Value(1));
  EXPECT_EQ(format_inline(Value(t)), "{ \"a b\" = 1 }");
  EXPECT_EQ(format_inline(Value(Table())), "{}");
}

// [hooks.env] has to come before the second [[hooks]], or it would attach to that element. The
// empty table keeps its header, since nothing else would show that it exists.
TEST(TomlWrite, ArraysOfTablesAndEmptyTables) {
  Table root = tree_of("[[hooks]]\nname = 'a'\n[hooks.env]\nX = '1'\n[[hooks]]\nname = 'b'\n[empty]\n[only.sub]\nk = 1\n");
  EXPECT_EQ(to_toml(root),
            "[[hooks]]\nname = \"a\"\n\n[hooks.env]\nX = \"1\"\n\n[[hooks]]\nname = \"b\"\n\n[empty]\n\n[only.sub]\nk = 1\n");
}

// Every corpus-like tree survives write then parse unchanged, literals included.
TEST(TomlWrite, WrittenTextReadsBackAsTheSameTree) {
  const char* texts[] = {
      "a = 1\nb = 0xff\nc = 1e400\nd = nan\ne = 1979-05-27T07:32:00Z\nf = 07:32:00\n",
      "s = \"\\u0000 \\\" \\\\ \\t\"\nl = 'lit'\nm = \"\"\"multi\nline\"\"\"\n",
      "[t]\nx.y.z = 1\ni = { a = { b = [1, { c = 2 }] } }\n[[t.arr]]\n[[t.arr]]\nq = []\n",
      "\"key with space\" = 1\n\"\" = 2\n[\"dotted.key\".sub]\nv = true\n",
      "u = 340282366920938463463374607431768211455\nbig = 99999999999999999999999999999999999999999\n",
  };
  for (const char* text : texts) {
    Table t = tree_of(text);
    std::string written = to_toml(t);
    // Trees are compared, not texts, so quoting may change. A nan is unequal to itself as a
    // double, so equality can't rest on the numeric value alone.
    EXPECT_EQ(tree_of(written), t) << text << "\n---\n" << written;
  }
}

}  // namespace
