#pragma once
// UTF-8 helpers shared by the styling and output code.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::styling::text {

// Decodes the code point at text[pos]; an invalid sequence gives -1 with `len` 1.
int32_t decode(std::string_view text, size_t pos, size_t& len);

}  // namespace qv::styling::text
