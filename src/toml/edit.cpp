// Format-preserving edits: each edit splices text into the document at the spans of its
// parsed tree and parses the result again.

#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "toml/document.hpp"
#include "toml/write.hpp"

namespace qv::toml {

namespace {

// A replacement of the bytes from `start` up to `end` by `text`: equal offsets insert, an empty
// `text` deletes. All offsets of one batch refer to the text before any splice of that batch.
struct Splice {
  size_t start;
  size_t end;
  std::string text;
};

// For messages alone: keys are joined without quoting, so a key that holds a dot reads like two
// keys. Headers written to the document use format_key_path instead.
std::string path_text(const Path& path) {
  std::string out;
  for (const auto& k : path) {
    if (!out.empty()) out += '.';
    out += k;
  }
  return out;
}

// Trivia carried to a new place loses the blank lines it started with.
std::string without_leading_blank_lines(const std::string& prefix) {
  // `start` advances past one blank line per round. A line feed is not among the skipped
  // characters, so on a blank line `text` equals `nl`. With "\n  \n# note\n", `start` goes 0, 1, 4
  // and the result is "# note\n". The last piece, without a line feed, keeps its indentation.
  size_t start = 0;
  for (;;) {
    size_t nl = prefix.find('\n', start);
    if (nl == std::string::npos) break;
    size_t text = prefix.find_first_not_of(" \t\r", start);
    if (text != std::string::npos && text < nl) break;
    start = nl + 1;
  }
  return prefix.substr(start);
}

Error not_a_table(std::string_view name) {
  return Error::msg(fmt::format("`{}` is not a table", name));
}

bool is_array_of_tables(const Value& v) {
  const Array* a = v.as_array();
  return a && a->style == ArrayStyle::Tables;
}

// An inline table, or a table that dotted keys made inside one (`t = { a.b = 1 }`): its keys
// are written inside braces.
bool written_inline(const Table& t) {
  return t.style == TableStyle::Inline || (t.style == TableStyle::Dotted && t.frozen_);
}

}  // namespace

// Both pointers borrow from the document's tree, so they hold until the next successful edit
// replaces it.
struct TableEntry {
  const Table* parent;
  const Entry* entry;
};

// The splicing and lookups of the edits, with access to the document's insides.
class Editor {
 public:
  explicit Editor(Document& doc) : doc_(doc), text_(doc.text_) {}

  // The first line feed of the text decides for every inserted line end; a text without one gets
  // plain line feeds.
  const std::string& nl() const {
    static const std::string lf = "\n", crlf = "\r\n";
    size_t k = text_.find('\n');
    return (k != std::string::npos && k > 0 && text_[k - 1] == '\r') ? crlf : lf;
  }

  Result<void> apply(std::vector<Splice> splices) {
    // Splices are applied from the back of the text to the front, so a replacement does not shift
    // the offsets still to come. At equal starts the longer range goes first, which leaves an
    // insertion at that offset in front of what replaced the range. Ranges must not overlap.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
      return a.start != b.start ? a.start > b.start : a.end > b.end;
    });
    // The work is done on a copy, because `text_` is the document's own string and must survive a
    // result that does not parse.
    std::string next = text_;
    for (const auto& s : splices) next.replace(s.start, s.end - s.start, s.text);
    // Success replaces the whole tree: tables, entries, items and spans fetched earlier must not
    // be used afterwards.
    return doc_.replace_text(std::move(next));
  }

  // The table at a path; tables only (an array of tables or a value fails).
  Result<const Table*> table(const Path& path) const {
    // An empty path gives the root. A missing key reports the full path, while a key that holds
    // something else reports just that key.
    const Table* t = &doc_.root_;
    for (const auto& k : path) {
      const Value* v = t->get(k);
      if (!v) return Error::msg("no table `" + path_text(path) + "`");
      t = v->as_table();
      if (!t) return not_a_table(k);
    }
    return t;
  }

  // The entry that holds the table at a path (not the root) in its parent table.
  Result<TableEntry> table_entry(const Path& path) const {
    // The path must not be empty, since `end() - 1` and `back()` need a last key;
    // to_standard_table tests this first.
    QV_TRY(const Table* parent, table(Path(path.begin(), path.end() - 1)));
    const Entry* e = parent->find(path.back());
    if (!e || !e->value.as_table()) return not_a_table(path.back());
    return TableEntry{parent, e};
  }

  // Text that puts a line at `pos` of a section, after a line end.
  std::string at_line_start(size_t pos, std::string line) const {
    // The text may end without a line feed. Inserting `b = 2` after "a = 1" therefore needs "\nb =
    // 2\n", or both keys would share a line.
    if (pos > 0 && text_[pos - 1] != '\n') return nl() + line;
    return line;
  }

  // A new header block at `pos`, separated by a blank line from what precedes it.
  std::string header_block(size_t pos, const std::string& block) const {
    std::string lead;
    // After an unfinished line two line ends are needed, one to finish it and one for the blank
    // line. After "a = 1\n" one is enough, and after an existing blank line or at offset 0 none is
    // added.
    if (pos > 0 && text_[pos - 1] != '\n') lead = nl() + nl();
    else if (pos >= nl().size() * 2 && text_.compare(pos - nl().size() * 2, nl().size() * 2, nl() + nl()) != 0)
      lead = nl();
    return lead + block;
  }

  size_t skip_blank_lines(size_t pos) const {
    for (;;) {
      // `q` probes past spaces and tabs, but `pos` follows only once a line end is found. The
      // indentation of the next line with text is thus kept, as are spaces that end the text.
      size_t q = pos;
      while (q < text_.size() && (text_[q] == ' ' || text_[q] == '\t')) ++q;
      if (q < text_.size() && text_[q] == '\n') pos = q + 1;
      else if (q + 1 < text_.size() && text_[q] == '\r' && text_[q + 1] == '\n') pos = q + 2;
      else return pos;
    }
  }

  // Callers test for a negative index first; the cast would turn -1 into a huge subscript.
  const Item& item(int index) const { return doc_.items_[static_cast<size_t>(index)]; }
  std::string slice(Span s) const { return text_.substr(s.start, s.size()); }

  // The last key line below a table made by dotted keys, with the index of the segment that
  // names the table.
  void last_dotted_leaf(const Table& t, size_t depth, int& best, size_t& seg) const {
    // Lines are compared by their end in the text, not by tree order, so that a new key can be put
    // below the lowest line of the table.
    for (const auto& e : t) {
      if (e.syntax.item >= 0) {
        const Item& it = item(e.syntax.item);
        if (best < 0 || it.line.end > item(best).line.end) {
          best = e.syntax.item;
          // The last segment is the key itself and the one before it the table that holds it;
          // `depth` steps further out. For table `b` and the line `a.b.c.d = 1`, `d` is found at
          // depth 1, so 4 - 2 - 1 = 1, the segment `b`.
          seg = it.key_segments.size() - 2 - depth;
        }
      } else if (const Table* c = e.value.as_table(); c && c->style == TableStyle::Dotted) {
        // Only tables made by dotted keys are followed: keys below a header of their own do not
        // spell this table in their key lines.
        last_dotted_leaf(*c, depth + 1, best, seg);
      }
    }
  }

  // The splice that adds `key = value` to an existing table.
  Result<Splice> add_key(const Table& t, const Path& path, const std::string& key_text,
                         const std::string& rest, const std::string& prefix) const {
    switch (t.style) {
      case TableStyle::Root:
      case TableStyle::Header:
      case TableStyle::ArrayElement: {
        // New keys go to the end of the section's own body, ahead of the next header, which would
        // otherwise claim them.
        size_t pos = doc_.sections_[static_cast<size_t>(t.syntax.section)].body_end;
        // A root without key lines and without headers: after whatever comments the text has.
        if (t.style == TableStyle::Root && doc_.sections_.size() == 1 && doc_.items_.empty()) pos = text_.size();
        return Splice{pos, pos, at_line_start(pos, prefix + key_text + rest + nl())};
      }
      // Such a table has no section to extend, so it gets a header of its own after its whole
      // subtree. TOML allows `[a]` to follow `[a.b]`.
      case TableStyle::Implicit: {
        size_t pos = t.syntax.subtree_end;
        return Splice{pos, pos, header_block(pos, prefix + "[" + format_key_path(path) + "]" + nl() + key_text + rest + nl())};
      }
      case TableStyle::Dotted: {
        int best = -1;
        size_t seg = 0;
        last_dotted_leaf(t, 0, best, seg);
        if (best < 0) return Error::msg("cannot find the lines of `" + path_text(path) + "`");
        const Item& it = item(best);
        auto segs = doc_.spans(it.key_segments);
        // The leading segments are copied from the source, so quotes and spacing stay as written:
        // beside `a."b c".d = 1` a new key starts with `a."b c".`.
        std::string dotted = text_.substr(segs[0].start, segs[seg].end - segs[0].start);
        size_t pos = it.line.end;
        // A negative section marks a key line within braces, where a comma separates entries and
        // the trivia of `prefix` has no place.
        if (it.section < 0) return Splice{pos, pos, ", " + dotted + "." + key_text + rest};  // inside braces
        return Splice{pos, pos, at_line_start(pos, prefix + dotted + "." + key_text + rest + nl())};
      }
      case TableStyle::Auto: break;
      case TableStyle::Inline: {
        const InlineTable& in = doc_.inline_table(t);
        // Empty braces are replaced as a whole, since there is no entry to put a comma after.
        if (in.items.empty()) return Splice{in.braces.start, in.braces.end, "{ " + key_text + rest + " }"};
        size_t pos = item(static_cast<int>(in.items.back())).line.end;
        return Splice{pos, pos, ", " + key_text + rest};
      }
    }
    return Error::msg("cannot add a key to `" + path_text(path) + "`");
  }

  // Sets a key to a value given as text; `prefix` is trivia to put before a new key line.
  Result<void> put(const Path& path, std::string_view key, const std::string& value_text,
                   const std::string& prefix = {}, const std::string& suffix = {}) {
    std::string key_text = format_key(key);
    std::string rest = " = " + value_text + suffix;
    const Table* t = &doc_.root_;
    for (size_t i = 0; i < path.size(); ++i) {
      const Value* v = t->get(path[i]);
      if (!v) {
        if (written_inline(*t)) {
          std::string nested = "{ " + key_text + " = " + value_text + " }";
          // Builds from the innermost table outwards, down to index i + 1; key i itself is passed
          // to add_key. For path a.b.c with `a = {}` and key `k`, the text becomes `{ c = { k = 1
          // } }`, added to `a` under `b`. `suffix` is left out, as a comment would swallow the
          // closing braces.
          for (size_t k = path.size(); k-- > i + 1;) nested = "{ " + format_key(path[k]) + " = " + nested + " }";
          Path parent(path.begin(), path.begin() + static_cast<long>(i));
          QV_TRY(Splice s, add_key(*t, parent, format_key(path[i]), " = " + nested, {}));
          return apply({s});
        }
        // One header with the full path is enough, because TOML creates the tables in between. It
        // goes after everything that belongs to the deepest table found.
        size_t pos = t->syntax.subtree_end;
        // As in add_key, a text of nothing but comments and blank lines keeps them above the new
        // block.
        if (t->style == TableStyle::Root && doc_.sections_.size() == 1 && doc_.items_.empty()) pos = text_.size();
        std::string block = prefix + "[" + format_key_path(path) + "]" + nl() + key_text + rest + nl();
        return apply({Splice{pos, pos, header_block(pos, block)}});
      }
      t = v->as_table();
      if (!t) return not_a_table(path[i]);
    }
    if (const Entry* e = t->find(key)) {
      if (e->syntax.item >= 0) {
        const Item& it = item(e->syntax.item);
        // Only the bytes of the value change, so the key's spelling, its comments and its place
        // stay; `prefix` and `suffix` are not used.
        return apply({Splice{it.value.start, it.value.end, value_text}});
      }
      // A table built from headers or dotted keys may be spread over the text, so there is no
      // single value to replace.
      return Error::msg("`" + std::string(key) + "` is a table; remove it first");
    }
    QV_TRY(Splice s, add_key(*t, path, key_text, rest, written_inline(*t) ? std::string() : prefix));
    return apply({s});
  }

  // Leaf key lines (item indices) and header sections of a value, for removal.
  void collect(const Value& v, int item_index, std::vector<int>& items, std::vector<Span>& ranges) const {
    // A key line covers its whole value, inline tables and arrays included, so there is nothing to
    // descend into.
    if (item_index >= 0) {
      items.push_back(item_index);
      return;
    }
    if (const Table* t = v.as_table()) {
      if (t->syntax.section >= 0) {
        const Section& s = doc_.sections_[static_cast<size_t>(t->syntax.section)];
        // This covers the header and its own keys. Sections of sub-tables may stand elsewhere,
        // with foreign tables in between, and are gathered by the recursion.
        ranges.push_back({s.line.start, s.body_end});
      }
      for (const auto& e : *t) collect(e.value, e.syntax.item, items, ranges);
    } else if (is_array_of_tables(v)) {
      // Array elements are not entries and have no key line of their own, hence -1.
      for (const auto& el : *v.as_array()) collect(el, -1, items, ranges);
    }
  }

  // The inline table whose braces hold key line `index`, or null.
  const Table* inline_owner(const Table& t, int index) const {
    // The items of an inline table include the lines of dotted keys in its braces. In `t = { a.b =
    // 1 }` the line `a.b` is listed under `t`, although `b` belongs to table `a`.
    if (t.style == TableStyle::Inline) {
      const auto& items = doc_.inline_table(t).items;
      if (std::find(items.begin(), items.end(), static_cast<uint32_t>(index)) != items.end()) return &t;
    }
    for (const auto& e : t)
      if (const Table* c = e.value.as_table())
        if (const Table* found = inline_owner(*c, index)) return found;
    return nullptr;
  }

  // The splices that remove `key` from table `t`.
  std::vector<Splice> removal(const Table& t, const Entry& e) const {
    std::vector<int> items;
    std::vector<Span> ranges;
    collect(e.value, e.syntax.item, items, ranges);
    const Table* braces = t.style == TableStyle::Inline ? &t : nullptr;
    // A dotted table inside braces has no braces of its own, so the table that lists its first
    // line has to be found.
    if (!braces && written_inline(t) && !items.empty()) braces = inline_owner(doc_.root_, items.front());
    if (braces) {
      // The braces are rebuilt from the entries that remain, which settles the commas: `{ a = 1, b
      // = 2 }` without `a` becomes `{ b = 2 }`. Each kept entry retains its source text.
      std::string body;
      const InlineTable& in = doc_.inline_table(*braces);
      for (uint32_t idx : in.items) {
        if (std::find(items.begin(), items.end(), static_cast<int>(idx)) != items.end()) continue;
        if (!body.empty()) body += ", ";
        body += slice(item(static_cast<int>(idx)).line);
      }
      return {Splice{in.braces.start, in.braces.end, body.empty() ? "{}" : "{ " + body + " }"}};
    }
    // The line span starts with the trivia before the key, so comments above a key go with it.
    for (int idx : items) ranges.push_back(item(idx).line);
    std::sort(ranges.begin(), ranges.end(), [](Span a, Span b) { return a.start < b.start; });
    std::vector<Span> merged;
    for (Span r : ranges) {
      // Key lines lie within the sections collected with them, and neighbours may touch. Merged,
      // [10,40) and [15,20) become [10,40); unmerged, apply would cut the same bytes twice. The
      // maximum keeps a nested range from shortening the outer one.
      if (!merged.empty() && r.start <= merged.back().end) merged.back().end = std::max(merged.back().end, r.end);
      else merged.push_back(r);
    }
    std::vector<Splice> out;
    for (Span r : merged) {
      // A removal at the start of the text, or after a blank line, takes the blank lines after it.
      bool after_blank = r.start == 0 || (r.start >= 2 && text_[r.start - 1] == '\n' &&
                                          (text_[r.start - 2] == '\n' || (r.start >= 3 && text_[r.start - 2] == '\r' && text_[r.start - 3] == '\n')));
      // Without this a removal would leave blank lines at the top or two runs of them together.
      // Removing `x` from "x = 1\n\ny = 2\n" extends [0,6) to [0,7).
      if (after_blank) r.end = skip_blank_lines(r.end);
      out.push_back(Splice{r.start, r.end, {}});
    }
    return out;
  }

  // Key segments that name a table (at depth 0) in headers and dotted keys below it.
  void mentions(const Value& v, size_t depth, bool dotted_chain, std::vector<Span>& out, bool& dotted_seen) const {
    if (is_array_of_tables(v)) {
      // An element adds no key segment, so the depth stays. Dotted keys below it start afresh
      // after its header and cannot name the outer table.
      for (const auto& el : *v.as_array()) mentions(el, depth, false, out, dotted_seen);
      return;
    }
    const Table* t = v.as_table();
    if (!t) return;
    if (t->syntax.section >= 0) {
      auto hk = doc_.spans(t->syntax.header_keys);
      // Headers spell the full path from the root, so counting back from the end finds the
      // segment: for `a` in `[a.b.c]`, `c` has depth 2 and 3 - 1 - 2 = 0.
      out.push_back(hk[hk.size() - 1 - depth]);
    }
    // A key line names the table only if all tables from there down to the key are made by dotted
    // keys. Below `[a]`, the line `b.c = 1` does not mention `a`.
    bool chain = dotted_chain && t->style == TableStyle::Dotted;
    for (const auto& e : *t) {
      if (e.syntax.item >= 0) {
        if (chain) {
          const Item& it = item(e.syntax.item);
          out.push_back(doc_.spans(it.key_segments)[it.key_segments.size() - 2 - depth]);
          // Tells move that rewriting headers alone would not carry the whole table.
          dotted_seen = true;
        }
      } else {
        mentions(e.value, depth + 1, chain, out, dotted_seen);
      }
    }
  }

  // `{ ... }` text of a table, from the source text of its key lines.
  std::string inline_text(const Table& t) const {
    // Values are copied as written, but comments are not carried along. `[a]` with `x = 1` and
    // `[a.b]` with `y = 0x1F` give `{ x = 1, b = { y = 0x1F } }`.
    std::string body;
    auto add = [&](const std::string& part) {
      if (!body.empty()) body += ", ";
      body += part;
    };
    for (const auto& e : t) {
      if (e.syntax.item >= 0) {
        add(format_key(e.key) + " = " + slice(item(e.syntax.item).value));
      } else if (const Table* c = e.value.as_table()) {
        add(format_key(e.key) + " = " + inline_text(*c));
      } else if (is_array_of_tables(e.value)) {
        std::string arr;
        for (const auto& el : *e.value.as_array()) {
          if (!arr.empty()) arr += ", ";
          arr += inline_text(*el.as_table());
        }
        add(format_key(e.key) + " = [" + arr + "]");
      }
    }
    return body.empty() ? "{}" : "{ " + body + " }";
  }

  Document& doc_;
  // Refers to the document's own string, so after a successful apply it shows the new text.
  const std::string& text_;
};

Result<void> Document::replace_text(std::string next) {
  // Parsing comes before the assignment, so a failure leaves both text and tree untouched.
  auto parsed = parse(std::move(next));
  if (!parsed) {
    const ParseError* pe = parsed.error().find<ParseError>();
    return Error::msg("the edit would not give valid TOML: " + (pe ? pe->message() : parsed.error().message()));
  }
  *this = std::move(parsed).value();
  return ok();
}

// Unlike Editor::table, a missing key and a value that is not a table both give null. The pointer
// lasts until the next edit.
const Table* Document::table_at(const Path& table_path) const {
  const Table* t = &root_;
  for (const auto& k : table_path) {
    const Value* v = t->get(k);
    if (!v || !v->as_table()) return nullptr;
    t = v->as_table();
  }
  return t;
}

Result<void> Document::set(const Path& table_path, std::string_view key, const Value& value) {
  return Editor(*this).put(table_path, key, format_inline(value));
}

// The text is inserted as given, so notation such as `0x1F` survives.
Result<void> Document::set_raw(const Path& table_path, std::string_view key, std::string_view value_text) {
  return Editor(*this).put(table_path, key, std::string(value_text));
}

// False means there was nothing to remove, which includes a path that leads to no table; an error
// means the remaining text did not parse.
Result<bool> Document::remove(const Path& table_path, std::string_view key) {
  Editor ed(*this);
  const Table* t = table_at(table_path);
  if (!t) return false;
  const Entry* e = t->find(key);
  if (!e) return false;
  QV_TRY_VOID(ed.apply(ed.removal(*t, *e)));
  return true;
}

Result<void> Document::rename(const Path& table_path, std::string_view key, std::string_view new_key) {
  Editor ed(*this);
  QV_TRY(const Table* t, ed.table(table_path));
  const Entry* e = t->find(key);
  if (!e) return Error::msg("no key `" + std::string(key) + "` to rename");
  // Tested after the lookup, so a missing key is still an error, and before the search for
  // `new_key`, which would find the key itself.
  if (key == new_key) return ok();
  if (t->find(new_key)) return Error::msg("`" + std::string(new_key) + "` already exists");
  std::string name = format_key(new_key);
  std::vector<Splice> splices;
  if (e->syntax.item >= 0) {
    splices.push_back({e->key_span.start, e->key_span.end, name});
  } else {
    std::vector<Span> spans;
    bool dotted = false;
    // Renames every place that spells the table: with `[a]` and `[a.b]`, both headers change in
    // one batch. `dotted` does not matter here, since dotted segments are among the spans too.
    ed.mentions(e->value, 0, true, spans, dotted);
    for (Span s : spans) splices.push_back({s.start, s.end, name});
  }
  return ed.apply(std::move(splices));
}

Result<void> Document::move(const Path& from_table, std::string_view key, const Path& to_table,
                            std::string_view new_key) {
  Editor ed(*this);
  QV_TRY(const Table* t, ed.table(from_table));
  const Entry* e = t->find(key);
  if (!e) return Error::msg("no key `" + std::string(key) + "` to move");
  // Moving by removal and insertion takes two edits. If the second fails, this copy restores the
  // state before the first.
  std::string before = text_;
  auto rollback = [&](Error err) -> Result<void> {
    (void)replace_text(before);
    return err;
  };
  if (const Table* target = table_at(to_table); target && target->contains(new_key))
    return Error::msg("`" + std::string(new_key) + "` already exists in `" + path_text(to_table) + "`");
  if (e->syntax.item >= 0) {
    const Item& it = ed.item(e->syntax.item);
    // The texts are copied out before the removal, because `it`, `e` and `t` belong to the tree it
    // replaces.
    std::string value_text = ed.slice(it.value);
    std::string prefix, suffix;
    if (!written_inline(*t)) {
      prefix = without_leading_blank_lines(text_.substr(it.line.start, it.key.start - it.line.start));
      // What follows the value, such as a comment, moves along without its line end, as put writes
      // its own: "x = 1  # n\r\n" gives the suffix "  # n".
      size_t tail_end = it.line.end;
      while (tail_end > it.value.end && (text_[tail_end - 1] == '\n' || text_[tail_end - 1] == '\r')) --tail_end;
      suffix = text_.substr(it.value.end, tail_end - it.value.end);
    }
    QV_TRY_VOID(ed.apply(ed.removal(*t, *e)));
    // Looked up anew, since the removal has replaced the tree.
    const Table* target = table_at(to_table);
    // Within braces a comment would run on over the closing brace.
    if (target && written_inline(*target)) {
      prefix.clear();
      suffix.clear();
    }
    auto r = Editor(*this).put(to_table, new_key, value_text, prefix, suffix);
    if (!r) return rollback(std::move(r).error());
    return ok();
  }
  // A table: rename it in its headers when nothing else names it.
  std::vector<Span> spans;
  bool dotted = false;
  ed.mentions(e->value, 0, true, spans, dotted);
  if (!dotted && !spans.empty()) {
    Path full = to_table;
    full.emplace_back(new_key);
    std::string name = format_key_path(full);
    std::vector<Splice> splices;
    const Value* v = &e->value;
    // Every header that names the table starts at the root; replace its leading keys.
    std::function<void(const Value&, size_t)> walk = [&](const Value& val, size_t depth) {
      if (is_array_of_tables(val)) {
        for (const auto& el : *val.as_array()) walk(el, depth);
        return;
      }
      const Table* tt = val.as_table();
      if (!tt) return;
      if (tt->syntax.section >= 0) {
        auto hk = this->spans(tt->syntax.header_keys);
        // The leading segments up to the moved table are replaced, the rest stays. Moving `a.b` to
        // `x.y` turns `[a.b.c]` into `[x.y.c]`: `c` has depth 1, so segments 0 to 3 - 1 - 1 = 1
        // are replaced. The sections keep their place in the text.
        splices.push_back({hk.front().start, hk[hk.size() - 1 - depth].end, name});
      }
      for (const auto& sub : *tt)
        if (sub.syntax.item < 0) walk(sub.value, depth + 1);
    };
    walk(*v, 0);
    // A single edit needs no rollback, as a failed apply changes nothing.
    return ed.apply(std::move(splices));
  }
  // Otherwise move it as an inline table.
  std::string inline_value = ed.inline_text(*e->value.as_table());
  QV_TRY_VOID(ed.apply(ed.removal(*t, *e)));
  auto r = Editor(*this).put(to_table, new_key, inline_value);
  if (!r) return rollback(std::move(r).error());
  return ok();
}

Result<void> Document::ensure_standard_table(const Path& table_path) {
  // Works from the outermost table inwards, because to_standard_table refuses a table that is
  // still inside braces. For path a.b, `a = { b = { c = 1 } }` first becomes `[a]` with `b = { c =
  // 1 }`, and then `b` can get its own header. Tables are looked up afresh in each round, since a
  // conversion replaces the tree.
  for (size_t i = 1; i <= table_path.size(); ++i) {
    Path prefix(table_path.begin(), table_path.begin() + static_cast<long>(i));
    Path parent(table_path.begin(), table_path.begin() + static_cast<long>(i - 1));
    const Table* p = table_at(parent);
    // For i = 1 the parent is the root, which is found, so the index cannot fall below zero.
    if (!p) return not_a_table(table_path[i - 2]);
    const Value* v = p->get(table_path[i - 1]);
    if (!v) return ok();  // created with its first key
    const Table* t = v->as_table();
    if (!t) return not_a_table(table_path[i - 1]);
    if (t->style == TableStyle::Inline) QV_TRY_VOID(to_standard_table(prefix));
  }
  return ok();
}

Result<void> Document::to_standard_table(const Path& table_path) {
  if (table_path.empty()) return Error::msg("the root is not an inline table");
  Editor ed(*this);
  QV_TRY(TableEntry te, ed.table_entry(table_path));
  const Entry* e = te.entry;
  const Table& t = *e->value.as_table();
  if (t.style != TableStyle::Inline) return ok();
  // Only a key line that stands directly in a section can become a header.
  if (e->syntax.item < 0 || ed.item(e->syntax.item).section < 0)
    return Error::msg("`" + path_text(table_path) + "` is inside an inline table");
  const Item& it = ed.item(e->syntax.item);
  // Comments above the key line move above the new header, and the one behind the value goes
  // behind the header.
  std::string block = text_.substr(it.line.start, it.key.start - it.line.start);
  block += "[" + format_key_path(table_path) + "]";
  if (!it.comment.empty()) block += " " + ed.slice(it.comment);
  block += ed.nl();
  for (uint32_t idx : inline_table(t).items) {
    const Item& inner = ed.item(static_cast<int>(idx));
    block += ed.slice(inner.key) + " = " + ed.slice(inner.value) + ed.nl();
  }
  // The header goes to the end of the section, not to the place of the old line, where it would
  // take over the keys that follow.
  size_t pos = sections_[static_cast<size_t>(it.section)].body_end;
  std::vector<Splice> splices{{it.line.start, it.line.end, {}}};
  std::string lead = pos > 0 && text_[pos - 1] != '\n' ? ed.nl() : std::string();
  // The blank line is left out when the old line was all that stood before the insertion point;
  // otherwise the text would start with an empty line.
  if (pos > it.line.end || it.line.start > 0) lead += ed.nl();
  if (pos < text_.size()) block += ed.nl();
  splices.push_back({pos, pos, lead + block});
  return ed.apply(std::move(splices));
}

}  // namespace qv::toml
