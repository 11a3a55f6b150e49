#pragma once
// Checks on help listings.

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvtest {

// The words of a command path ("config state vars" → config, state, vars).
inline std::vector<std::string> words_of(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t space = path.find(' ', start);
    if (space == std::string::npos) space = path.size();
    out.push_back(path.substr(start, space - start));
    start = space + 1;
  }
  return out;
}

// Expects each word as a listing line ("\n  {word} ") after `heading` in `text`, in order.
inline void expect_listed_in_order(const std::string& text, const std::string& heading,
                                   const std::vector<std::string>& words) {
  size_t at = text.find(heading);
  ASSERT_NE(at, std::string::npos) << text;
  for (const auto& word : words) {
    size_t next = text.find("\n  " + word + " ", at);
    EXPECT_NE(next, std::string::npos) << word << "\n" << text;
    if (next != std::string::npos) at = next;
  }
}

}  // namespace qvtest
