#pragma once
// Checks on help listings.

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvtest {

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
