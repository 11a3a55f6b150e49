/*
 * Checks that the program version holds exactly two dots.
 */
#include <gtest/gtest.h>

#include "utils/version.hpp"

TEST(ProgramVersion, IsDottedTriple) {
  auto v = qv::utils::program_version();
  EXPECT_EQ(std::count(v.begin(), v.end(), '.'), 2);
}
