#pragma once
// The TOML value tree: ordered tables, arrays and scalar values, each with the byte span it
// came from (spans are empty for values built in code). The same types serve as the parsed
// document's tree (toml::Document::root) and as the plain tree that configuration layers are
// merged in and that the writer turns back into text.
//
//   - Tables keep their keys in the order of first appearance.
//   - Integers keep their literal text and the widest conversion (i64, u64, i128, u128);
//     a literal beyond u128 is kept with `overflow` set, and readers report it.
//   - Floats keep their literal text; a finite literal too large for a double is `overflowed()`.
//   - Date-times are a kind of their own, with their text and their parts.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qv::toml {

// Byte range [start, end) in the source text.
struct Span {
  size_t start = 0;
  size_t end = 0;
  size_t size() const { return end - start; }
  bool empty() const { return end == start; }
  bool operator==(const Span&) const = default;
};

// A run of spans kept by the document (Document::spans), so that a key's segments cost no
// allocation of their own.
struct SpanRange {
  uint32_t first = 0;
  uint32_t count = 0;
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
};

enum class Kind : uint8_t { String, Integer, Float, Boolean, DateTime, Array, Table };

// The narrowest of the four widths that holds an integer, tried in this order.
enum class IntWidth : uint8_t { I64, U64, I128, U128, Overflow };

struct Integer {
  std::string literal;               // as written, underscores and prefix included
  bool negative = false;
  unsigned __int128 magnitude = 0;   // meaningful unless `overflow`
  bool overflow = false;             // the literal does not fit 128 bits

  static Integer of(int64_t v);
  static Integer of_unsigned(uint64_t v);
  IntWidth width() const;
  // The value when it is an unsigned 64-bit number (-0 is 0).
  std::optional<uint64_t> as_u64() const;
  // The value in decimal with a minus sign when negative (the literal when it overflowed).
  std::string decimal() const;
  bool operator==(const Integer& o) const;
};

struct Float {
  std::string literal;  // as written
  double value = 0;
  static Float of(double v);
  // A finite literal whose value became infinite.
  bool overflowed() const;
  bool operator==(const Float& o) const;
};

enum class DateTimeKind : uint8_t { OffsetDateTime, LocalDateTime, LocalDate, LocalTime };

struct DateTime {
  DateTimeKind kind = DateTimeKind::LocalDate;
  std::string literal;  // as written
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  uint32_t nanosecond = 0;  // fraction digits beyond the ninth are dropped
  int offset_minutes = 0;   // OffsetDateTime only; 0 for "Z"
  bool has_date() const { return kind != DateTimeKind::LocalTime; }
  bool has_time() const { return kind != DateTimeKind::LocalDate; }
  bool operator==(const DateTime& o) const;
};

// How a table is written. Tables built in code are Auto (written as a header section).
enum class TableStyle : uint8_t {
  Auto,          // plain tree: the writer picks a header section
  Root,          // the document's root
  Header,        // `[a.b]` with its own header line
  Implicit,      // exists only as the parent of other tables, no header of its own
  Dotted,        // made by dotted keys (`a.b = 1`)
  Inline,        // `{ ... }`
  ArrayElement,  // one `[[a.b]]` element
};

enum class ArrayStyle : uint8_t {
  Auto,    // plain tree: an array of tables is written as `[[...]]` sections
  Inline,  // `[ ... ]`
  Tables,  // `[[...]]` sections
};

class Value;
struct Entry;

class Array {
 public:
  std::vector<Value> items;
  Span span;
  ArrayStyle style = ArrayStyle::Auto;

  size_t size() const;
  bool empty() const;
  std::vector<Value>::const_iterator begin() const;
  std::vector<Value>::const_iterator end() const;
  bool operator==(const Array& o) const;  // compares the items only
};

// Editing facts of a document's table; empty in a plain tree.
struct TableSyntax {
  int section = -1;                // index into Document's sections (Root/Header/ArrayElement)
  SpanRange header_keys;           // each key segment of the header (Header/ArrayElement)
  int inline_table = -1;           // Inline: index into Document's inline tables
  size_t subtree_end = 0;          // end of the last section that holds this table or a descendant
};

class Table {
 public:
  Table() = default;
  Table(const Table& o);
  Table& operator=(const Table& o);
  Table(Table&&) noexcept;
  Table& operator=(Table&&) noexcept;
  ~Table();

  Span span;
  TableSyntax syntax;
  TableStyle style = TableStyle::Auto;

  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>& entries() { return entries_; }
  size_t size() const;
  bool empty() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;

  const Entry* find(std::string_view key) const;
  Entry* find(std::string_view key);
  const Value* get(std::string_view key) const;
  Value* get(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // A value at a path of keys through nested tables, or null.
  const Value* get_path(const std::vector<std::string>& path) const;

  // Appends a new key (the caller makes sure it is absent) and returns its entry.
  Entry& append(std::string key, Value value, Span key_span = {});
  // The same with an empty string for a value, which the caller sets in place.
  Entry& append_key(std::string key, Span key_span = {});
  // Sets a key: replaces the value in place when present, else appends.
  Entry& set(std::string key, Value value);
  bool remove(std::string_view key);

  bool operator==(const Table& o) const;  // same keys in the same order with equal values

  // Parse-time redefinition state.
  bool defined_ = false;     // named by a header, or by dotted keys of an earlier section
  bool frozen_ = false;      // an inline table, or inside a literal array
  int dotted_section_ = -1;  // section whose dotted keys made or extended it

 private:
  friend class Document;  // renames keys in place
  // Open addressing over the entries' positions: each slot holds a position plus one (zero
  // when free) and its key's hash (whose low bits place it), so that a lookup compares few
  // keys and copies none.
  struct KeyIndex {
    struct Slot {
      uint32_t hash = 0;
      uint32_t at = 0;
    };
    std::vector<Slot> slots;
    size_t used = 0;
  };
  void build_index() const;
  void index_entry(size_t at) const;
  std::vector<Entry> entries_;
  mutable std::unique_ptr<KeyIndex> index_;  // for large tables, built on the first lookup
};

class Value {
 public:
  using Storage = std::variant<std::string, Integer, Float, bool, DateTime, Array, Table>;

  Value() : v_(std::string()) {}
  Value(std::string s) : v_(std::move(s)) {}                     // NOLINT(implicit)
  Value(const char* s) : v_(std::string(s)) {}                   // NOLINT(implicit)
  Value(std::string_view s) : v_(std::string(s)) {}              // NOLINT(implicit)
  Value(Integer i) : v_(std::move(i)) {}                         // NOLINT(implicit)
  Value(int v) : v_(Integer::of(v)) {}                           // NOLINT(implicit)
  Value(int64_t v) : v_(Integer::of(v)) {}                       // NOLINT(implicit)
  Value(Float f) : v_(std::move(f)) {}                           // NOLINT(implicit)
  Value(double v) : v_(Float::of(v)) {}                          // NOLINT(implicit)
  Value(bool b) : v_(b) {}                                       // NOLINT(implicit)
  Value(DateTime d) : v_(std::move(d)) {}                        // NOLINT(implicit)
  Value(Array a) : v_(std::move(a)) {}                           // NOLINT(implicit)
  Value(Table t) : v_(std::move(t)) {}                           // NOLINT(implicit)

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  Span span;

  bool is_string() const { return kind() == Kind::String; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_bool() const { return kind() == Kind::Boolean; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_table() const { return kind() == Kind::Table; }

  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Integer* as_integer() const { return std::get_if<Integer>(&v_); }
  const Float* as_float() const { return std::get_if<Float>(&v_); }
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const DateTime* as_datetime() const { return std::get_if<DateTime>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Table* as_table() const { return std::get_if<Table>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Table* as_table() { return std::get_if<Table>(&v_); }

  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }
  bool operator==(const Value& o) const { return v_ == o.v_; }  // spans are not compared

 private:
  Storage v_;
};

// Editing facts of an entry; empty in a plain tree.
struct EntrySyntax {
  int item = -1;  // index into Document's items for an entry whose value is written on its line
};

struct Entry {
  Entry() = default;
  Entry(std::string k, Span ks, Value v) : key(std::move(k)), key_span(ks), value(std::move(v)) {}

  std::string key;
  Span key_span;  // the key segment that first named this entry
  Value value;
  EntrySyntax syntax;
};

inline size_t Array::size() const { return items.size(); }
inline bool Array::empty() const { return items.empty(); }
inline std::vector<Value>::const_iterator Array::begin() const { return items.begin(); }
inline std::vector<Value>::const_iterator Array::end() const { return items.end(); }
inline size_t Table::size() const { return entries_.size(); }
inline bool Table::empty() const { return entries_.empty(); }
inline std::vector<Entry>::const_iterator Table::begin() const { return entries_.begin(); }
inline std::vector<Entry>::const_iterator Table::end() const { return entries_.end(); }

// Deep merge of configuration layers: each key of `overlay` replaces the same key of `base`
// in place (or is appended), except that two tables merge key by key.
void merge(Table& base, const Table& overlay);

// A copy without the document's editing facts and spans (a plain tree).
Table plain(const Table& table);

}  // namespace qv::toml
