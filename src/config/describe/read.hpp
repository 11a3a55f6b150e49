#pragma once
// The two readers of a described record: from the TOML text of one file (a parsed document,
// every value with its byte span) and from the merged value tree of all layers (no spans).
// One walk serves both; what differs between the paths is a `ReadPolicy`, never the record:
//
//   - the text path locates every error at the innermost value it arose at, so the frame of
//     config/read_error.hpp can show line, column and carets; the tree path names the key
//     path only;
//   - a date-time is a value of its own in a parsed text and is refused where text is wanted
//     (found part "map"); in the merged tree it stands as its TOML text and a string field
//     takes it;
//   - a skipped value of the text still has its numbers converted, so an integer literal that
//     no width holds fails under an unknown key too; the tree holds only numbers it can carry;
//   - `stage` given neither a string nor a table fails with "wanted string or table" on the
//     text path and "invalid type: unit variant, expected string only" on the tree path.
//
// A record with flattened hooks sets aside the keys its fields do not claim and reads the
// hooks from them last (`ReadPolicy::from_buffer`); a command body is read by one rule on
// every path (describe/read_command.cpp).
//
// Everything else is one rule on both paths, so a file that passes its own read passes the
// merged read: integers take the same range (at most 9223372036854775807, the largest the
// tree holds), a date-time where a table is wanted is an invalid type, and array elements
// beyond a record's last field are refused.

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

inline constexpr ReadPolicy kTextPath{true, false, true, "wanted string or table"};
inline constexpr ReadPolicy kTreePath{false, true, false, "invalid type: unit variant, expected string only"};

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
