// Lists of names that add to one another.

#include <gtest/gtest.h>

#include "utils/names.hpp"

namespace {

using V = std::vector<std::string>;

TEST(UnionNames, KeepsTheFirstListWholeAndAddsOnlyNewNames) {
  struct Case {
    V first, second, want;
  } cases[] = {
      {{"a", "a"}, {"b", "a", "b"}, {"a", "a", "b"}},  // the first list's own repeats stay
      {{}, {"x", "x", "y"}, {"x", "y"}},
      {{"x"}, {}, {"x"}},
      {{"target"}, {"Target", "target/"}, {"target", "Target", "target/"}},  // byte for byte
  };
  for (const auto& c : cases) EXPECT_EQ(qv::utils::union_names(c.first, c.second), c.want);
}

}  // namespace
