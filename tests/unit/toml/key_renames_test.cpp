/*
 * Checks renaming keys inside a parsed TOML document against a fresh parse of the text the rename
 * should give. Facts walks a document and flattens spans, styles, indexes and key names into two
 * lists, so that a position left stale by an edit shows up as an unequal list. The tests turn
 * table references into pointers into the parsed document, hand the renames over as one batch,
 * then compare text, Facts and key lookups. The last test sends batches that must be refused and
 * expects the document to stay as parsed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "toml/document.hpp"

namespace {

using namespace qv::toml;
// The TOML layer's, not the template engine's of the same names.
using Span = qv::toml::Span;
using Value = qv::toml::Value;

// Every span and editing fact of a document, in one order, for comparing two documents.
struct Facts {
  // Byte offsets, style codes and indexes share this list. Just their order tells them apart, so
  // both documents must be walked the same way.
  std::vector<size_t> offsets;
  std::vector<std::string> keys;

  void span(Span s) {
    offsets.push_back(s.start);
    offsets.push_back(s.end);
  }
  // Numbers, booleans and date-times add just their span and kind; their content is covered
  // because the tests also compare documents of equal text.
  void value(const Value& v) {
    span(v.span);
    keys.push_back(std::to_string(static_cast<int>(v.kind())));
    if (const Table* t = v.as_table()) {
      table(*t);
    } else if (const Array* a = v.as_array()) {
      span(a->span);
      for (const auto& item : a->items) value(item);
    } else if (const std::string* s = v.as_string()) {
      keys.push_back(*s);
    }
  }
  // Recurses through value for nested tables and arrays. Header keys and inline tables are looked
  // up through doc, so that pointer must be set before the walk starts.
  void table(const Table& t) {
    span(t.span);
    offsets.push_back(static_cast<size_t>(t.style));
    // An index of -1 becomes 0 here instead of a huge unsigned number.
    offsets.push_back(static_cast<size_t>(t.syntax.section + 1));
    for (Span s : doc->spans(t.syntax.header_keys)) span(s);
    if (t.syntax.inline_table >= 0) {
      for (uint32_t i : doc->inline_table(t).items) offsets.push_back(i);
      span(doc->inline_table(t).braces);
    }
    offsets.push_back(t.syntax.subtree_end);
    for (const auto& e : t) {
      keys.push_back(e.key);
      span(e.key_span);
      offsets.push_back(static_cast<size_t>(e.syntax.item + 1));
      value(e.value);
    }
  }
  static Facts of(const Document& doc) {
    Facts f;
    f.doc = &doc;
    f.table(doc.root());
    // The tree walk above reaches tables and entries. Sections and items are records held beside
    // the tree, and a rename has to move their spans as well.
    for (const auto& s : doc.sections()) {
      f.span(s.line);
      f.span(s.header);
      f.offsets.push_back(s.body_end);
      f.offsets.push_back(s.array_element);
    }
    for (const auto& item : doc.items()) {
      f.span(item.line);
      f.span(item.key);
      for (Span k : doc.spans(item.key_segments)) f.span(k);
      f.span(item.value);
      f.span(item.comment);
      f.offsets.push_back(static_cast<size_t>(item.section + 1));
    }
    return f;
  }
  // The doc pointer is left out, as the two sides come from different documents.
  bool operator==(const Facts& o) const { return keys == o.keys && offsets == o.offsets; }
  // Followed during the walk in of and not afterwards, so a Facts made from a temporary document
  // can still be compared.
  const Document* doc = nullptr;
};

// Names the table by path, since a pointer into the document can't exist before the case's text is
// parsed. An empty path means the root.
struct Rename {
  Path table;
  std::string key, new_key;
};

// Renamed in place, the document is the one a parse of the renamed text gives, and it goes on
// editing and finding keys as that one does.
TEST(TomlKeyRenames, SameDocumentAsAParseOfTheRenamedText) {
  struct Case {
    const char* name;
    // In the first case two names lose one byte each, so [list] moves from offset 47 to 45. In the
    // third, a becomes a quoted name of 12 bytes and b moves from 6 to 17.
    std::string before;
    std::vector<Rename> renames;
    std::string after;
  } cases[] = {
      {"shorter keys, comments and later sections move",
       "pre-create = \"a\" # c\npost-create = \"b\"\n\n# list\n[list]\nfull = true\n",
       {{{}, "pre-create", "pre-start"}, {{}, "post-create", "post-start"}},
       "pre-start = \"a\" # c\npost-start = \"b\"\n\n# list\n[list]\nfull = true\n"},
      {"a quoted key loses its quotes", "\"pre-create\" = [1, { a = 2 }]\nz = 1\n", {{{}, "pre-create", "pre-start"}},
       "pre-start = [1, { a = 2 }]\nz = 1\n"},
      {"a longer key, a quoted new key", "a = 1\nb = { c = 1 }\n", {{{}, "a", "a long.key"}},
       "\"a long.key\" = 1\nb = { c = 1 }\n"},
      {"the last segment of a dotted key", "[projects]\nq.post-create = \"b\"\nq.x = 1\n[projects.r]\ny = 2\n",
       {{{"projects", "q"}, "post-create", "post-start"}}, "[projects]\nq.post-start = \"b\"\nq.x = 1\n[projects.r]\ny = 2\n"},
      {"keys in many entries, inline tables and arrays of tables after them",
       "[projects.\"g/a\"]\npost-create = \"x\"\n[projects.\"g/a\".list]\nfull = false\n[projects.\"g/b\"]\n"
       "pre-create = 'y'\nt = { k = 1 }\n[[aot]]\nn = 1\n[[aot]]\nn = 2\n",
       {{{"projects", "g/a"}, "post-create", "post-start"}, {{"projects", "g/b"}, "pre-create", "pre-start"}},
       "[projects.\"g/a\"]\npost-start = \"x\"\n[projects.\"g/a\".list]\nfull = false\n[projects.\"g/b\"]\n"
       "pre-start = 'y'\nt = { k = 1 }\n[[aot]]\nn = 1\n[[aot]]\nn = 2\n"},
      {"a key inside an inline table, CR LF line ends", "t = { old = 1, b = 2 }\r\nz = 3\r\n", {{{"t"}, "old", "new-name"}},
       "t = { new-name = 1, b = 2 }\r\nz = 3\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse(c.before).value();
    std::vector<Document::KeyRename> renames;
    for (const auto& r : c.renames) renames.push_back({doc.table_at(r.table), r.key, r.new_key});
    ASSERT_TRUE(doc.rename_key_lines(renames).ok());
    EXPECT_EQ(doc.text(), c.after);
    auto expected = parse(c.after).value();
    EXPECT_TRUE(Facts::of(doc) == Facts::of(expected));
    for (const auto& r : c.renames) {
      // The table is looked up again by its path, which works because no case renames a key that
      // is part of that path.
      EXPECT_EQ(doc.table_at(r.table)->find(r.key), nullptr);
      EXPECT_NE(doc.table_at(r.table)->find(r.new_key), nullptr);
    }
    // Later edits work on the moved spans.
    ASSERT_TRUE(doc.set({}, "added", Value(1)).ok());
    ASSERT_TRUE(expected.set({}, "added", Value(1)).ok());
    EXPECT_EQ(doc.text(), expected.text());
  }
}

// A table large enough to be looked up by its index finds renamed keys under their new names.
TEST(TomlKeyRenames, LargeTableFindsTheNewNames) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  auto doc = parse(text).value();
  ASSERT_NE(doc.root().find("k50"), nullptr);  // the index is built before the renames
  // Both lists are complete before the renames are built from them, so no string moves while the
  // call uses it.
  std::vector<std::string> olds, news;
  for (int i = 0; i < 100; i += 2) {
    olds.push_back("k" + std::to_string(i));
    news.push_back("r" + std::to_string(i));
  }
  std::vector<Document::KeyRename> renames;
  for (size_t i = 0; i < olds.size(); ++i) renames.push_back({&doc.root(), olds[i], news[i]});
  ASSERT_TRUE(doc.rename_key_lines(renames).ok());
  for (int i = 0; i < 100; ++i) {
    std::string k = std::to_string(i);
    bool renamed = i % 2 == 0;
    // Even numbers were renamed and odd ones were not, so exactly one of the two names must be
    // found.
    EXPECT_EQ(doc.root().find("k" + k) != nullptr, !renamed) << i;
    EXPECT_EQ(doc.root().find("r" + k) != nullptr, renamed) << i;
    ASSERT_NE(doc.root().get((renamed ? "r" : "k") + k), nullptr);
    // The value shows that the name leads to its own entry: r50 must still hold 50.
    EXPECT_EQ(doc.root().get((renamed ? "r" : "k") + k)->as_integer()->decimal(), k);
  }
  EXPECT_TRUE(Facts::of(doc) == Facts::of(parse(doc.text()).value()));
}

// A rename that cannot be made changes nothing.
TEST(TomlKeyRenames, RefusedRenamesChangeNothing) {
  const std::string text = "a = 1\nb = 2\nd.e = 3\n[t]\nx = 1\n";
  struct Case {
    const char* name;
    // The absent-key batch starts with a rename that would work alone, so it shows that a batch is
    // applied whole or not at all.
    std::vector<Rename> renames;
  } cases[] = {
      {"absent key", {{{}, "a", "z"}, {{}, "missing", "m"}}},
      {"new key already there", {{{}, "a", "b"}}},
      {"two keys to one new key", {{{}, "a", "z"}, {{}, "b", "z"}}},
      {"one key renamed twice", {{{}, "a", "y"}, {{}, "a", "z"}}},
      {"a table made by a dotted key", {{{}, "d", "z"}}},
      {"a table under a header", {{{}, "t", "z"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse(text).value();
    std::vector<Document::KeyRename> renames;
    for (const auto& r : c.renames) renames.push_back({doc.table_at(r.table), r.key, r.new_key});
    EXPECT_FALSE(doc.rename_key_lines(renames).ok());
    EXPECT_EQ(doc.text(), text);
    EXPECT_TRUE(Facts::of(doc) == Facts::of(parse(text).value()));
  }
}

}  // namespace
