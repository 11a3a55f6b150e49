#pragma once
// The two readers of a described record: from the TOML text of one file (a parsed document,
// every value with its byte span) and from the merged value tree of all layers (no spans).
// One walk serves both; what differs between the paths is a `ReadPolicy`, never the record:
//
//   - the text path locates every error at the innermost value it arose at, so the frame of
//     config/read_error.hpp can show line, column and carets; the tree path names the key
//     path only;
//   - a date-time is a value of its own in a parsed text: where a record is wanted it stands
//     for a table of one entry under `kDatetimeKey`, which no record names (so every field
//     stays unset, and a record that refuses unknown keys refuses it), and every other rule
//     names it "map"; in the merged tree it stands as its TOML text, which a string field
//     takes and a record refuses;
//   - the text drops the elements after a record's last field unread; the tree refuses them
//     ("invalid length <n>, expected fewer elements in array");
//   - a skipped value of the text still has its numbers converted, so an integer literal that
//     no width holds fails under an unknown key too; the tree holds only numbers it can carry;
//   - `stage` given neither a string nor a table fails with "wanted string or table" on the
//     text path and "invalid type: unit variant, expected string only" on the tree path.
//
// Integers are one rule: the tree carries a file's literal as the text does, so a u64 or
// usize field takes 0 to 18446744073709551615 on both paths, an integer that needs 128 bits
// is an invalid type ("integer `<n>` as i128", "… as u128") and a longer one overflows.
//
// A file's layer is merged as its own read took it (`as_text_read`), so the merged read of a
// lone file gives that file's record.
//
// A record with flattened hooks sets aside the keys its fields do not claim and reads the
// hooks from them last (`ReadPolicy::from_buffer`); a command body is read by one rule on
// every path (describe/read_command.cpp).

#include <memory>
#include <optional>
#include <string_view>

#include "config/describe/describe.hpp"
#include "config/read_error.hpp"
#include "toml/value.hpp"

namespace qv::config::describe {

struct ReadPolicy {
  bool locate = false;                    // errors take the span of the value they arose at
  bool datetime_is_text = false;          // a date-time stands as its TOML text
  bool surplus_elements_dropped = false;  // elements after a record's last field go unread
  bool skip_converts_numbers = false;     // skipping an unknown key still converts its literals
  std::string_view enum_not_string_or_table;  // message for an enumeration given another kind
  // Reading a value set aside in the buffer of unclaimed keys (the hook bodies): no location
  // (the enclosing table gives it its own) and no key of the body's own in the key path.
  bool buffered = false;
  // The owner of the tree read, when shared: a map that keeps its entries unread (describe.hpp,
  // `Access::keep`) holds each checked value through it instead of reading it.
  const std::shared_ptr<const void>* owner = nullptr;

  constexpr ReadPolicy from_buffer() const {
    ReadPolicy p = *this;
    p.locate = false;
    p.buffered = true;
    return p;
  }
};

inline constexpr ReadPolicy kTextPath{true, false, true, true, "wanted string or table"};
inline constexpr ReadPolicy kTreePath{false, true, false, false, "invalid type: unit variant, expected string only"};

// The key of the one entry a date-time of the text stands for where a record is wanted.
inline constexpr std::string_view kDatetimeKey = "<date-time>";

// Reads a value into the record object `out` (of the type `record` describes). The error
// carries the key path below the value; the caller puts its own key in front. A null `out`
// checks the value by the same rules and keeps nothing.
std::optional<ConfigReadError> read_into(const RecordDesc& record, void* out, const toml::Value& value,
                                         const ReadPolicy& policy);

// Reads a table into the record object `out` (a document's root, or a merged tree).
std::optional<ConfigReadError> read_table_into(const RecordDesc& record, void* out, const toml::Table& table,
                                               const ReadPolicy& policy);

// The entry step: reads an entry's value as a record and, on failure, locates the error at
// the value (text path) and puts the entry's key in front of its key path.
std::optional<ConfigReadError> read_entry_into(const RecordDesc& record, void* out, const toml::Entry& entry,
                                               const ReadPolicy& policy);

// Makes a file's plain tree what its text read took, for merging with other layers: a
// date-time standing for a record becomes an empty table, and the elements after a record's
// last field go.
void as_text_read(const RecordDesc& record, toml::Table& table);

}  // namespace qv::config::describe

namespace qv::config {

// A top-level record read from a table on one path.
template <class R>
ReadResult<R> read_table_record(const toml::Table& table, const describe::ReadPolicy& policy) {
  R out{};
  if (auto err = describe::read_table_into(describe::record_of<R>(), &out, table, policy)) return std::move(*err);
  return out;
}

// Whether a table reads as the record R on `policy`'s path, checked without making the record.
template <class R>
bool reads_as_record(const toml::Table& table, const describe::ReadPolicy& policy) {
  return !describe::read_table_into(describe::record_of<R>(), nullptr, table, policy);
}

// A top-level record read from one file's parsed document: the error located (at line 1,
// column 1 when nothing inside located it) and the text attached.
template <class R>
ReadResult<R> read_document_record(const toml::Document& doc) {
  return read_document<R>(doc, [](const toml::Table& root) { return read_table_record<R>(root, describe::kTextPath); });
}

// A top-level record read from one file's text (byte-order mark skipped, syntax faults
// reported as the TOML layer's located errors).
template <class R>
ReadResult<R> read_text_record(std::string_view text) {
  return read_text<R>(text, [](const toml::Table& root) { return read_table_record<R>(root, describe::kTextPath); });
}

}  // namespace qv::config
