#pragma once
// UTF-8 helpers shared by the styling and output code.

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::styling::text {

// Decodes the code point at text[pos]; an invalid sequence gives -1 with `len` 1.
int32_t decode(std::string_view text, size_t pos, size_t& len);

// Unicode White_Space.
bool is_white_space(int32_t cp);

bool is_valid_utf8(std::string_view text);

// The text without Unicode white space at its end / at both ends.
std::string_view trim_end(std::string_view text);
std::string_view trim(std::string_view text);

// Number of code points (an invalid byte counts as one).
size_t char_count(std::string_view text);

}  // namespace qv::styling::text
