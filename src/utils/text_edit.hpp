#pragma once
// Replacing and cutting texts.

#include <string>
#include <string_view>
#include <vector>

namespace qv::utils {

// Every occurrence of `from` (not empty) replaced by `to`, left to right, without rescanning
// what was put in.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

// The largest n' <= n at which the UTF-8 text can be cut without splitting a character.
size_t floor_char_boundary(std::string_view text, size_t n);

// The words of a text separated by runs of Unicode white space (invalid bytes are no space),
// at most `limit` of them.
std::vector<std::string_view> unicode_words(std::string_view text, size_t limit = static_cast<size_t>(-1));

}  // namespace qv::utils
