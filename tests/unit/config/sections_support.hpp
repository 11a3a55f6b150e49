#pragma once
// Reading one section of a TOML document on both paths, as the top-level readers hand it over:
// the text path from the parsed document (errors located, the text attached), the tree path
// from the plain copy of the same document (errors with key paths only).

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "config/describe/read.hpp"
#include "config/read_error.hpp"
#include "toml/document.hpp"

namespace qv::config::testing {

// A record of type R read from the value of a table entry, as the entry step reads it.
template <class R>
ReadResult<R> read_entry(const toml::Entry& entry, const describe::ReadPolicy& policy) {
  R out{};
  if (auto err = describe::read_entry_into(describe::record_of<R>(), &out, entry, policy)) return std::move(*err);
  return out;
}

template <class R>
ReadResult<R> text_read(std::string_view text, std::string_view section) {
  return read_text<R>(text, [&](const toml::Table& root) -> ReadResult<R> {
    const toml::Entry* e = root.find(section);
    if (!e) return R{};
    return read_entry<R>(*e, describe::kTextPath);
  });
}

template <class R>
ReadResult<R> tree_read(std::string_view text, std::string_view section) {
  auto doc = toml::parse(std::string(text));
  if (!doc) return ConfigReadError::of("not TOML: " + doc.error().message());
  toml::Table tree = toml::plain(doc->root());
  const toml::Entry* e = tree.find(section);
  if (!e) return R{};
  return read_entry<R>(*e, describe::kTreePath);
}

inline std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : ".") + k;
  return out;
}

// The tree path reads the row without an error.
inline constexpr std::string_view kReads = "(reads)";

struct ErrorRow {
  std::string_view toml;
  std::string_view message;   // the message on both paths, unless `tree` differs
  std::string_view path;      // the key path, dotted
  std::string_view at;        // the text under the carets on the text path
  std::string_view tree = {};  // the tree path's message where it differs, or kReads
};

// The row's text-path error: its message, key path and location.
inline void expect_text_error(const ErrorRow& row, const ConfigReadError& e) {
  EXPECT_EQ(e.text_message, row.message);
  EXPECT_EQ(joined(e.key_path), row.path);
  if (e.span && e.text) {
    EXPECT_EQ(std::string_view(*e.text).substr(e.span->start, e.span->size()), row.at);
    EXPECT_EQ(e.display().substr(0, 17), "TOML parse error ");
  } else {
    ADD_FAILURE() << "the text path's error has no location";
  }
}

// The row's tree-path outcome: the "in `key.path`" display, or a successful read.
template <class R>
void expect_tree_outcome(const ErrorRow& row, const ReadResult<R>& tree) {
  std::string_view want = row.tree.empty() ? row.message : row.tree;
  if (want == kReads) {
    EXPECT_TRUE(tree.ok()) << tree.error().display();
  } else if (tree.ok()) {
    ADD_FAILURE() << "the tree path read it";
  } else {
    EXPECT_FALSE(tree.error().span);
    std::string in = row.path.empty() ? "" : fmt::format("in `{}`\n", row.path);
    EXPECT_EQ(tree.error().display(), fmt::format("{}\n{}", want, in));
  }
}

// Each row fails on the text path with its message, key path and location, and on the tree
// path with the "in `key.path`" display.
template <class R>
void expect_errors(std::string_view section, std::span<const ErrorRow> rows) {
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(std::string(row.toml));
    auto text = text_read<R>(row.toml, section);
    if (text.ok()) {
      ADD_FAILURE() << "the text path read it";
    } else {
      expect_text_error(row, text.error());
    }
    expect_tree_outcome(row, tree_read<R>(row.toml, section));
  }
}

template <class R>
struct RecordRow {
  std::string_view toml;
  R want;
  // Where the tree path refuses what the text reads (a date-time for a record, elements after
  // the last field): its error as shown, "<message>\nin `<path>`\n".
  std::string_view tree = {};
};

// Each row reads as its record on the text path, and on the tree path too unless it names
// the tree's refusal.
template <class R>
void expect_records(std::string_view section, std::span<const RecordRow<R>> rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.toml));
    auto text = text_read<R>(row.toml, section);
    auto tree = tree_read<R>(row.toml, section);
    ASSERT_TRUE(text.ok()) << text.error().display();
    EXPECT_TRUE(text.value() == row.want);
    if (!row.tree.empty()) {
      if (tree.ok()) ADD_FAILURE() << "the tree path read it";
      else EXPECT_EQ(tree.error().display(), row.tree);
      continue;
    }
    ASSERT_TRUE(tree.ok()) << tree.error().display();
    EXPECT_TRUE(tree.value() == row.want);
  }
}

// One document read on both paths gives one record.
template <class R>
void expect_same_on_both_paths(std::string_view toml, std::string_view section, const R& want) {
  auto text = text_read<R>(toml, section);
  auto tree = tree_read<R>(toml, section);
  ASSERT_TRUE(text.ok()) << text.error().display();
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  EXPECT_TRUE(text.value() == tree.value());
  EXPECT_TRUE(text.value() == want);
}

}  // namespace qv::config::testing
