#pragma once
// Replacing several byte ranges of a text in one pass over it.
//
//   std::string next = qv::toml::splice_text(doc.text(), {{key_span, "pre-start"}});

#include <string>
#include <string_view>
#include <vector>

#include "toml/value.hpp"

namespace qv::toml {

struct TextSplice {
  Span span;              // the bytes replaced
  std::string_view text;  // what replaces them
};

// `text` with each span replaced; the spans must not overlap and may come in any order.
std::string splice_text(std::string_view text, std::vector<TextSplice> splices);

}  // namespace qv::toml
