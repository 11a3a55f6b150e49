#pragma once
// TOML 1.0 documents: parsing, the lossless text, and format-preserving edits.
//
//   auto doc = qv::toml::parse(text);           // Result<Document>
//   if (!doc) { auto* e = doc.error().find<qv::toml::ParseError>(); toml::render_error(*e->text, e->span, e->text_message); }
//   const qv::toml::Table& root = doc->root();   // ordered, spanned value tree
//   qv::toml::Table tree = qv::toml::plain(root); // plain tree for merging
//   doc->set({"commit", "generation"}, "command", qv::toml::Value("llm"));
//   doc->text();                                 // every untouched byte as it was
//
// A document keeps its source text exactly; every edit splices new text into it at the byte
// spans of the parsed tree and parses the result again, so what an edit does not touch keeps
// its bytes (comments, blank lines, quoting, line ends, key order). A failed edit leaves the
// document as it was.
//
// Trivia: the comments and blank lines before a key line or a header line belong to it (its
// prefix) and travel with it when it is moved or removed; text after it on the same line is
// its suffix.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "toml/error.hpp"
#include "toml/value.hpp"

namespace qv::toml {

using Path = std::vector<std::string>;

// One header section (or the root section before the first header).
struct Section {
  Span line;        // prefix trivia, the header and the rest of its line (empty for the root)
  Span header;      // `[` .. `]` or `[[` .. `]]`
  size_t body_end = 0;  // end of the last key line of the section (or of its header line)
  bool array_element = false;
};

// One `key = value` as written, in a section or inside an inline table.
struct Item {
  Span line;        // prefix trivia .. end of line with its line end (inline: key .. value)
  Span key;         // the whole (possibly dotted) key as written
  SpanRange key_segments;  // Document::spans
  Span value;
  Span comment;     // `# ...` after the value on the same line, when present
  int section = -1; // for items of a section
};

// The key lines of an inline table, kept by the document rather than by the table: a
// table of the tree stays small.
struct InlineTable {
  std::vector<uint32_t> items;  // indices into Document's items, in order
  Span braces;                  // `{` .. `}`
};

class Document {
 public:
  Document() = default;

  // The document's text: the source bytes, with the edits made so far.
  const std::string& text() const { return text_; }
  const Table& root() const { return root_; }
  const std::vector<Section>& sections() const { return sections_; }
  const std::vector<Item>& items() const { return items_; }
  // An Inline table's key lines and braces (Table::syntax.inline_table).
  const InlineTable& inline_table(const Table& t) const { return inline_tables_[static_cast<size_t>(t.syntax.inline_table)]; }
  // The key segments of an item or a header.
  std::span<const Span> spans(SpanRange r) const { return {key_spans_.data() + r.first, r.count}; }

  // --- Edits. Table paths name tables from the root down; an empty path is the root. ---

  // Sets `key` in the table at `table_path`. An existing value is replaced in place (the
  // key keeps its position and its line's comments); a new key goes after the table's last
  // key. Missing tables on the path are created: only the innermost one gets a header
  // (`[a.b]`, placed after the last section of its parent), or an inline table inside an
  // inline parent. Fails when something on the path is not a table.
  Result<void> set(const Path& table_path, std::string_view key, const Value& value);
  // Same with a value given as TOML text (written as is after validation by the reparse).
  Result<void> set_raw(const Path& table_path, std::string_view key, std::string_view value_text);
  // Removes a key with its line and prefix trivia; a table goes with all its sections.
  // Gives false when there was nothing to remove.
  Result<bool> remove(const Path& table_path, std::string_view key);
  // Renames a key (or a table, in every header and dotted key that names it) in place.
  Result<void> rename(const Path& table_path, std::string_view key, std::string_view new_key);
  // Moves a key or table to `to_table` under `new_key`. A plain key line is moved with its
  // prefix and suffix trivia to the end of the target table; a table with header sections
  // keeps its sections where they stand and gets its new name in their headers.
  Result<void> move(const Path& from_table, std::string_view key, const Path& to_table,
                    std::string_view new_key);
  // Makes sure a standard table exists at the path (creating it implicitly: it prints no
  // header until it holds a key); an inline table there is converted to a standard one.
  Result<void> ensure_standard_table(const Path& table_path);
  // `a = { x = 1 }` → `[a]\nx = 1`: the key's prefix comments go before the header and a
  // comment after the closing brace to the header line.
  Result<void> to_standard_table(const Path& table_path);

  // Renames keys written on key lines of their own (`old = ...`, `a.old = ...`) without
  // parsing the text again: each key segment is replaced by the new key as written, and the
  // spans after it move with the text. `table` is a table of this document's tree. Fails,
  // changing nothing, when a key is absent, is not a key line's last segment, or would meet
  // a key its table already holds.
  struct KeyRename {
    const Table* table;
    std::string_view key;
    std::string_view new_key;
  };
  Result<void> rename_key_lines(const std::vector<KeyRename>& renames);

  // The table at a path, or null.
  const Table* table_at(const Path& table_path) const;

 private:
  friend Result<Document> parse(std::string text);
  friend class Parser;
  friend class Editor;
  Result<void> replace_text(std::string next);
  std::string text_;
  Table root_;
  std::vector<Section> sections_;
  std::vector<Item> items_;
  std::vector<InlineTable> inline_tables_;
  std::vector<Span> key_spans_;
};

// Parses TOML 1.0 text (a leading UTF-8 byte-order mark is skipped and kept in the text).
// A fault is an Error whose payload is a ParseError (message, span, text).
Result<Document> parse(std::string text);

}  // namespace qv::toml
