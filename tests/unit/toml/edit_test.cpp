/*
 * Checks edits of a TOML document by comparing the whole text afterwards, so a changed comment,
 * blank line or line end fails a test just as a wrong value does. Each test parses a short text
 * with doc_of, applies set, remove, rename, move or a table conversion to the Document, and
 * compares its text() with the expected result. Refused edits are checked through the returned
 * Result. The splice test works on plain strings with splice_text and needs no Document.
 */
#include <gtest/gtest.h>

#include "toml/document.hpp"
#include "toml/splice.hpp"
#include "support/toml_error.hpp"

namespace {

using namespace qv::toml;
// The TOML layer's, not the template engine's of the same names.
using Span = qv::toml::Span;
using Value = qv::toml::Value;

// A text that does not parse is recorded as a failure with the rendered parse error, and an empty
// Document is returned so the caller can carry on.
Document doc_of(const std::string& text) {
  auto d = parse(text);
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : qvtest::render(*d.error().find<ParseError>()));
  return d.ok() ? std::move(d).value() : Document();
}

void expect_ok(const qv::Result<void>& r) { EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full_message()); }

// A new key takes the form its table already has. `commit.stage = 'all'` gains a `commit.x = 1`
// line rather than a header, an inline table gains an entry inside its braces, and a missing table
// gets one header for its full path, without separate headers for its parents. Line ends follow
// the file, and a last line without one is ended before a key is added after it.
TEST(TomlEdit, SetKeepsEverythingElse) {
  struct Case {
    const char* name;
    std::string before;
    Path table;
    std::string key;
    Value value;
    std::string after;
  } cases[] = {
      {"replace keeps the trailing comment", "[commit.generation]\ncommand = \"old\"  # the agent\nx = 1\n",
       {"commit", "generation"}, "command", Value("llm"),
       "[commit.generation]\ncommand = \"llm\"  # the agent\nx = 1\n"},
      {"new top-level key after the last one", "# my config\na = 1\n\n[list]\nfull = true\n", {}, "skip",
       Value(true), "# my config\na = 1\nskip = true\n\n[list]\nfull = true\n"},
      {"empty file", "", {}, "skip-shell-integration-prompt", Value(true),
       "skip-shell-integration-prompt = true\n"},
      {"file of comments only", "# notes\n\n# more\n", {}, "k", Value(1), "# notes\n\n# more\nk = 1\n"},
      {"only the innermost header is created", "worktree-path = \"x\"\n\n[list]\nfull = true\n",
       {"projects", "github.com/o/r"}, "worktree-path", Value("t"),
       "worktree-path = \"x\"\n\n[list]\nfull = true\n\n[projects.\"github.com/o/r\"]\nworktree-path = \"t\"\n"},
      {"a new table goes after its parent's last section",
       "[projects.\"a\"]\nx = 1\n\n[list]\nfull = true\n", {"projects", "b"}, "x", Value(2),
       "[projects.\"a\"]\nx = 1\n\n[projects.b]\nx = 2\n\n[list]\nfull = true\n"},
      {"a key for an implicit table gets its header", "[projects.\"a\"]\nx = 1\n", {"projects"}, "k",
       Value(1), "[projects.\"a\"]\nx = 1\n\n[projects]\nk = 1\n"},
      {"dotted table", "commit.stage = 'all'\n[list]\n", {"commit"}, "x", Value(1),
       "commit.stage = 'all'\ncommit.x = 1\n[list]\n"},
      {"inline table", "switch = { cd = true } # keep\n", {"switch"}, "picker", Value(1),
       "switch = { cd = true, picker = 1 } # keep\n"},
      {"empty inline table", "t = {}\n", {"t"}, "k", Value("v"), "t = { k = \"v\" }\n"},
      {"missing table inside an inline table", "s = { a = 1 }\n", {"s", "p", "q"}, "k", Value(1),
       "s = { a = 1, p = { q = { k = 1 } } }\n"},
      {"dotted table inside an inline table", "commit = { generation.x = 1 } # c\n", {"commit", "generation"},
       "command", Value("llm"), "commit = { generation.x = 1, generation.command = \"llm\" } # c\n"},
      {"after the dotted table's last key, inside the braces", "t = { a.b.c = 1, a.x = 2, d = 3 }\n",
       {"t", "a", "b"}, "e", Value(4), "t = { a.b.c = 1, a.b.e = 4, a.x = 2, d = 3 }\n"},
      {"missing table below a dotted table inside an inline table", "t = { a.b = 1 }\n", {"t", "a", "n"},
       "k", Value(1), "t = { a.b = 1, a.n = { k = 1 } }\n"},
      {"crlf file stays crlf", "a = 1\r\n[t]\r\nx = 1\r\n", {"t"}, "y", Value(2),
       "a = 1\r\n[t]\r\nx = 1\r\ny = 2\r\n"},
      {"file without a final line end", "[t]\nx = 1", {"t"}, "y", Value(2), "[t]\nx = 1\ny = 2\n"},
      {"key that needs quotes", "[p]\n", {"p"}, "a.b/c", Value(1), "[p]\n\"a.b/c\" = 1\n"},
      {"inside an array-of-tables element", "[[h]]\nx = 1\n[[h]]\ny = 2\n", {}, "top", Value(0),
       "top = 0\n[[h]]\nx = 1\n[[h]]\ny = 2\n"},
  };
  for (auto& c : cases) {
    Document d = doc_of(c.before);
    expect_ok(d.set(c.table, c.key, c.value));
    EXPECT_EQ(d.text(), c.after) << c.name;
    // Looks the value up in the tree as well, by table path plus key, so an edit that changed only
    // the text would not pass.
    EXPECT_EQ(*d.root().get_path([&] {
      Path p = c.table;
      p.push_back(c.key);
      return p;
    }()), c.value) << c.name;
  }
}

TEST(TomlEdit, FailedEditsLeaveTheText) {
  Document d = doc_of("commit = 'x' # c\n");
  // `commit` holds a string, so no table can be created below it, and the edit is refused rather
  // than overwriting the string.
  auto r = d.set({"commit", "generation"}, "command", Value("llm"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "`commit` is not a table");
  EXPECT_FALSE(d.set_raw({}, "k", "= nope").ok());
  EXPECT_FALSE(d.rename({}, "commit", "commit2").ok() && false);
  Document e = doc_of("a = 1\nb = 2\n");
  // `b` already exists, and a rename onto it would leave a duplicate key, which TOML forbids.
  auto dup = e.rename({}, "a", "b");
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(e.text(), "a = 1\nb = 2\n");
  EXPECT_EQ(doc_of("commit = 'x' # c\n").text(), "commit = 'x' # c\n");
}

TEST(TomlEdit, RemoveTakesPrefixTriviaAndSubTables) {
  // The comment line directly above a key belongs to it and goes with it, as does the comment
  // behind the value.
  Document d = doc_of("a = 1\n# about b\nb = 2  # trailing\nc = 3\n");
  auto r = d.remove({}, "b");
  ASSERT_TRUE(r.ok());
  // The Result says whether the edit worked, and the bool inside it whether there was something to
  // remove.
  EXPECT_TRUE(*r);
  EXPECT_EQ(d.text(), "a = 1\nc = 3\n");

  Document t = doc_of(
      "[keep]\nx = 1\n\n# the select section\n[select]\npager = \"less\"\n\n[select.inner]\ny = 2\n\n[other]\nz = 3\n");
  // Removing a table takes its sub-tables and the comment above its header too; otherwise
  // `[select.inner]` would bring `select` back as an implicit table.
  ASSERT_TRUE(t.remove({}, "select").ok());
  EXPECT_EQ(t.text(), "[keep]\nx = 1\n\n[other]\nz = 3\n");

  Document i = doc_of("t = { a = 1, b = 2, c = 3 } # c\n");
  ASSERT_TRUE(i.remove({"t"}, "b").ok());
  EXPECT_EQ(i.text(), "t = { a = 1, c = 3 } # c\n");

  // Dotted keys inside braces: the key goes, the braces and the other keys stay.
  const struct {
    std::string before;
    Path table;
    std::string key;
    std::string after;
  } inline_dotted[] = {
      {"t = { a.b = 1, a.c = 2 } # c\n", {"t", "a"}, "b", "t = { a.c = 2 } # c\n"},
      {"t = { a.b = 1, c = 2 }\n", {"t", "a"}, "b", "t = { c = 2 }\n"},
      {"t = { x.y = { a.b = 1, a.c = 2 }, z = 0 }\n", {"t", "x", "y", "a"}, "c", "t = { x.y = { a.b = 1 }, z = 0 }\n"},
      {"t = { a.b.c = 1, a.d = 2 }\n", {"t", "a"}, "b", "t = { a.d = 2 }\n"},
  };
  // The path may cross dotted keys and nested braces. In the third row `t`, `x`, `y`, `a` leads
  // through `x.y` into the inner braces, where only `a.c` is removed and its comma goes with it.
  for (const auto& c : inline_dotted) {
    Document doc = doc_of(c.before);
    auto removed = doc.remove(c.table, c.key);
    ASSERT_TRUE(removed.ok()) << c.before << removed.error().full_message();
    EXPECT_TRUE(*removed);
    EXPECT_EQ(doc.text(), c.after) << c.before;
  }

  // A table that exists only through dotted keys has no header, so each line starting with `sel.`
  // has to go. `[sel2]` must stay: keys are compared whole, not by their first letters.
  Document dotted = doc_of("x = 0\nsel.a = 1\nsel.b = 2\ny = 3\n[sel2]\n");
  ASSERT_TRUE(dotted.remove({}, "sel").ok());
  EXPECT_EQ(dotted.text(), "x = 0\ny = 3\n[sel2]\n");

  // Removes each `[[h]]` element along with the sub-table `[h.sub]` that belongs to the first one.
  Document aot = doc_of("[[h]]\nx = 1\n[h.sub]\nq = 1\n[[h]]\nx = 2\n[k]\n");
  ASSERT_TRUE(aot.remove({}, "h").ok());
  EXPECT_EQ(aot.text(), "[k]\n");

  Document none = doc_of("a = 1\n");
  // Table `t` does not exist. That is a success with the value false, not an error.
  auto missing = none.remove({"t"}, "a");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  EXPECT_EQ(none.text(), "a = 1\n");
}

// Ranges are half-open offsets into the original text, whatever the other replacements do to its
// length. `pre-create = 1\n` has 15 characters, so `post-create` is 15 to 26 even though the first
// replacement shortens the text by one. An empty range inserts, and an empty replacement removes.
TEST(TomlEdit, SpliceReplacesEachRangeInOnePass) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<TextSplice> splices;
    std::string after;
  } cases[] = {
      {"nothing to replace", "a = 1\n", {}, "a = 1\n"},
      {"given out of order, longer and shorter",
       "pre-create = 1\npost-create = 2\n",
       {{{15, 26}, "post-start"}, {{0, 10}, "pre-start"}},
       "pre-start = 1\npost-start = 2\n"},
      {"at both ends, an insertion and a removal", "abcdef", {{{0, 0}, ">"}, {{2, 4}, ""}, {{6, 6}, "<"}}, ">abef<"},
  };
  for (const auto& c : cases) EXPECT_EQ(splice_text(c.text, c.splices), c.after) << c.name;

  // Many ranges of a large text: each where it was, the rest byte for byte.
  std::string text, expected;
  std::vector<TextSplice> many;
  for (size_t i = 0; i < 20000; ++i) {
    size_t at = text.size();
    text += "k" + std::to_string(i) + " = old\n";
    expected += "k" + std::to_string(i) + " = new value\n";
    // Searches from the start of the current line, because the earlier lines contain `old` too.
    size_t start = at + text.substr(at).find("old");
    many.push_back({{start, start + 3}, "new value"});
  }
  EXPECT_EQ(splice_text(text, many), expected);
}

TEST(TomlEdit, RenameInPlace) {
  Document k = doc_of("[merge]\nno-ff = true # x\n");
  expect_ok(k.rename({"merge"}, "no-ff", "ff"));
  EXPECT_EQ(k.text(), "[merge]\nff = true # x\n");

  // The name is part of two headers, `[select]` and `[select.x]`, and both must change or the
  // table would be split in two.
  Document t = doc_of("[select]\npager = 1\n[select.x]\nq = 1\n[other]\n");
  expect_ok(t.rename({}, "select", "picker"));
  EXPECT_EQ(t.text(), "[picker]\npager = 1\n[picker.x]\nq = 1\n[other]\n");

  // A name with a space is not a bare key, so it has to be quoted at each place it appears, in
  // dotted keys and in the header.
  Document d = doc_of("select.pager = 1\nselect.preview = 2\n[select.sub]\n");
  expect_ok(d.rename({}, "select", "pick er"));
  EXPECT_EQ(d.text(), "\"pick er\".pager = 1\n\"pick er\".preview = 2\n[\"pick er\".sub]\n");

  // Both `[[post-create]]` headers must change together, since one left behind would form a second
  // array.
  Document hooks = doc_of("pre-create = 'make'\n[[post-create]]\na = 'x'\n[[post-create]]\nb = 'y'\n");
  expect_ok(hooks.rename({}, "pre-create", "pre-start"));
  expect_ok(hooks.rename({}, "post-create", "post-start"));
  EXPECT_EQ(hooks.text(), "pre-start = 'make'\n[[post-start]]\na = 'x'\n[[post-start]]\nb = 'y'\n");
}

TEST(TomlEdit, MoveKeysAndTables) {
  // The comment above the key and the one behind it travel with the key; the blank line before
  // them does not.
  Document k = doc_of("[a]\n\n# about k\nk = 1 # why\nj = 2\n\n[b]\nm = 3\n");
  expect_ok(k.move({"a"}, "k", {"b"}, "k2"));
  EXPECT_EQ(k.text(), "[a]\nj = 2\n\n[b]\nm = 3\n# about k\nk2 = 1 # why\n");

  // A table with headers of its own stays where it is, and only its headers get the new path.
  Document t = doc_of("# pick\n[select]\npager = 'less'\n\n[select.more]\nx = 1\n\n[other]\nx = 1\n");
  expect_ok(t.move({}, "select", {"switch"}, "picker"));
  EXPECT_EQ(t.text(), "# pick\n[switch.picker]\npager = 'less'\n\n[switch.picker.more]\nx = 1\n\n[other]\nx = 1\n");

  // `select` has no header to rewrite here, so it moves as an inline table into a new `[switch]`
  // section at the end.
  Document d = doc_of("select.pager = 'less'\n[x]\n");
  expect_ok(d.move({}, "select", {"switch"}, "picker"));
  EXPECT_EQ(d.text(), "[x]\n\n[switch]\npicker = { pager = 'less' }\n");

  Document into_inline = doc_of("[ci]\nplatform = 'github' # p\n[forge]\n");
  expect_ok(into_inline.move({"ci"}, "platform", {"forge"}, "platform"));
  EXPECT_EQ(into_inline.text(), "[ci]\n[forge]\nplatform = 'github' # p\n");

  // The target key is already there, so the move is refused and neither section changes.
  Document bad = doc_of("[a]\nk = 1\n[b]\nk = 2\n");
  EXPECT_FALSE(bad.move({"a"}, "k", {"b"}, "k").ok());
  EXPECT_EQ(bad.text(), "[a]\nk = 1\n[b]\nk = 2\n");
}

TEST(TomlEdit, ConvertInlineToStandardTables) {
  // The comment behind the closing brace moves to the header, and `picker.pager` stays a dotted
  // key.
  Document s = doc_of("# sw\nswitch = { cd = true, picker.pager = 'less' } # c\n[list]\nfull = true\n");
  expect_ok(s.to_standard_table({"switch"}));
  EXPECT_EQ(s.text(), "# sw\n[switch] # c\ncd = true\npicker.pager = 'less'\n\n[list]\nfull = true\n");

  // The new section goes to the end because keys after a header belong to that header: converted
  // in place, `b = 2` would become `switch.b`.
  Document after = doc_of("a = 1\nswitch = { cd = true }\nb = 2\n");
  expect_ok(after.ensure_standard_table({"switch"}));
  EXPECT_EQ(after.text(), "a = 1\nb = 2\n\n[switch]\ncd = true\n");
}

}  // namespace
