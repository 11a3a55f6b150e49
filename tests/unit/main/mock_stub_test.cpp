// The stub configuration and the choice of a canned response.

#include <gtest/gtest.h>

#include "main/mock_stub.hpp"

namespace {

using qv::main::mock_stub::candidate_keys;
using qv::main::mock_stub::choose_response;
using qv::main::mock_stub::Config;
using qv::main::mock_stub::decode_config;

TEST(MockStubConfig, DefaultsUnknownKeysAndStrictValues) {
  // Absent fields, a null version and an unknown key such as "note" all leave the defaults in
  // place.
  EXPECT_EQ(decode_config("{}").value(), Config{});
  EXPECT_EQ(decode_config(R"({"version":null,"commands":{},"note":"x"})").value(), Config{});
  // The later "a" replaces the whole entry instead of merging into it, so the -1 of the first is
  // gone and exit_code is back at 0.
  auto c = decode_config(R"({"version":"gh 2","commands":{"a":{"exit_code":-1,"note":1},"a":{"output":"later"}}})");
  ASSERT_TRUE(c) << c.error().full_message();
  EXPECT_EQ(c->version, "gh 2");
  EXPECT_EQ(c->commands.at("a").output, "later");  // a repeated command key: the later wins
  EXPECT_EQ(c->commands.at("a").exit_code, 0);
  EXPECT_EQ(decode_config(R"({"commands":{"a":{"exit_code":-1}}})")->commands.at("a").exit_code, -1);
  // Rejected are 2147483648, one above the largest 32-bit int, a fraction, a repeated field, a
  // list in place of the commands object, and text after the document. Only command keys may
  // repeat.
  for (const char* bad : {R"({"commands":{"a":{"exit_code":2147483648}}})", R"({"commands":{"a":{"exit_code":1.5}}})",
                          R"({"version":"a","version":"b"})", R"({"commands":{"a":{"output":"x","output":"y"}}})",
                          R"({"commands":[]})", "{} x"})
    EXPECT_FALSE(decode_config(bad)) << bad;
}

TEST(MockStubConfig, KeysTriedLongestFirstThenDefault) {
  // Keys use at most three leading words, so "number" is in none of them.
  EXPECT_EQ(candidate_keys({"pr", "list", "--json", "number"}),
            (std::vector<std::string>{"pr list --json", "pr list", "pr", "_default"}));
  EXPECT_EQ(candidate_keys({}), std::vector<std::string>{"_default"});
  auto c = decode_config(R"({"commands":{"pr":{"output":"pr"},"_default":{"output":"d"}}})").value();
  EXPECT_EQ(choose_response(c, {"pr", "view"}).output, "pr");
  EXPECT_EQ(choose_response(c, {"api"}).output, "d");
  // With no match and no "_default" entry, the answer is a failure without output.
  auto none = choose_response(Config{}, {"x"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_FALSE(none.output);
}

}  // namespace
