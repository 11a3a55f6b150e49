#pragma once
// Reading a whole configuration document on both paths: the text path as one file is read
// (`R::from_text`), the tree path from the plain copy of the same document
// (`R::deserialize_value`), as the merged layers are read.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "sections_support.hpp"

namespace qv::config::testing {

template <class R>
ReadResult<R> tree_read_document(std::string_view text) {
  auto doc = toml::parse(std::string(text));
  if (!doc) return ConfigReadError::of("not TOML: " + doc.error().message());
  return R::deserialize_value(toml::plain(doc->root()));
}

// Each row fails on both paths; an error at the top of the file (a hook body, a duplicate
// hook) has `at` empty: the root's span, shown at line 1, column 1.
template <class R>
void expect_document_errors(std::span<const ErrorRow> rows) {
  for (const ErrorRow& row : rows) {
    SCOPED_TRACE(std::string(row.toml));
    auto text = R::from_text(row.toml);
    if (text.ok()) {
      ADD_FAILURE() << "the text path read it";
    } else {
      expect_text_error(row, text.error());
      if (row.at.empty()) {
        EXPECT_EQ(text.error().display().substr(0, 37), "TOML parse error at line 1, column 1\n");
      }
    }
    expect_tree_outcome(row, tree_read_document<R>(row.toml));
  }
}

// The document reads as `want` on both paths.
template <class R>
void expect_document(std::string_view toml, const R& want) {
  SCOPED_TRACE(std::string(toml));
  auto text = R::from_text(toml);
  auto tree = tree_read_document<R>(toml);
  ASSERT_TRUE(text.ok()) << text.error().display();
  ASSERT_TRUE(tree.ok()) << tree.error().display();
  EXPECT_TRUE(text.value() == want);
  EXPECT_TRUE(tree.value() == want);
}

}  // namespace qv::config::testing
