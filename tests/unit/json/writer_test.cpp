/*
 * Tests the text written for a JSON value: layout, member order, escapes, number spelling and
 * strings that are not valid UTF-8. Tables pair a value with its expected text and run it through
 * the writer, often in more than one layout or position. Writing can fail, so the result is
 * unwrapped before it is compared; the shortcut for compact text gives a plain string and replaces
 * bad bytes instead of failing.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qv::json {
namespace {

using OJ = nlohmann::ordered_json;

std::string pretty(const OJ& v) { return write(v, Layout::Pretty).value(); }

// Each level is indented by two spaces and each member stands on its own line, but an empty object
// or array stays `{}` or `[]` at any depth.
TEST(JsonWriter, PrettyLayout) {
  struct Case {
    OJ value;
    std::string text;
  } cases[] = {
      {OJ::object(), "{}"},
      {OJ::array(), "[]"},
      {OJ{{"a", 1}, {"b", OJ::array({true})}}, "{\n  \"a\": 1,\n  \"b\": [\n    true\n  ]\n}"},
      {OJ{{"items", OJ::array()}, {"m", OJ::object()}}, "{\n  \"items\": [],\n  \"m\": {}\n}"},
      {OJ{{"x", OJ::array({OJ{{"k", nullptr}}})}}, "{\n  \"x\": [\n    {\n      \"k\": null\n    }\n  ]\n}"},
      {OJ("top"), "\"top\""},
      // Members keep the order handed over, not the keys' order.
      {OJ{{"z", 1}, {"a", 2}}, "{\n  \"z\": 1,\n  \"a\": 2\n}"},
  };
  for (const auto& c : cases) EXPECT_EQ(pretty(c.value), c.text) << c.text;
}

TEST(JsonWriter, CompactLayout) {
  struct Case {
    OJ value;
    std::string text;
  } cases[] = {
      {OJ::object(), "{}"},
      {OJ::array(), "[]"},
      {OJ{{"number", 42}, {"sigil", "!"}}, R"({"number":42,"sigil":"!"})"},
      {OJ{{"a", OJ::array({1, "x", nullptr, false})}, {"b", OJ::object()}}, R"({"a":[1,"x",null,false],"b":{}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write(c.value, Layout::Compact).value(), c.text);
    EXPECT_EQ(compact(c.value), c.text);
  }
}

TEST(JsonWriter, SortedMapsWriteKeysInByteOrder) {
  // Plain nlohmann::json keeps its members sorted, unlike the ordered type used elsewhere here.
  // `B` (0x42) sorts before `a` (0x61), and `a` before the longer `ab`.
  nlohmann::json m = {{"b", 1}, {"a", 2}, {"B", 3}, {"ab", 4}};
  EXPECT_EQ(write(m, Layout::Compact).value(), R"({"B":3,"a":2,"ab":4,"b":1})");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"\t\x1b\"\\", R"("\t\u001b\"\\")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"a/b\x7f", "\"a/b\x7f\""},
      {"\xc3\xa9 \xe2\x86\x91", "\"\xc3\xa9 \xe2\x86\x91\""},
  };
  for (const auto& c : cases) {
    std::string out;
    append_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(pretty(OJ(c.in)), c.out);
    // Keys are escaped the same way.
    EXPECT_EQ(write(OJ{{c.in, 0}}, Layout::Compact).value(), "{" + c.out + ":0}");
  }
}

// A double always shows that it is one, by `.0`, a fraction or an exponent. Plain notation reaches
// from 0.00001 up to 1e15; 1e16 and 1e-6 already use an exponent. JSON has no spelling for NaN or
// infinity, so these become null.
TEST(JsonWriter, Numbers) {
  struct Case {
    OJ value;
    std::string text;
  } cases[] = {
      {OJ(0), "0"},
      {OJ(-7), "-7"},
      {OJ(std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {OJ(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {OJ(2.0), "2.0"},
      {OJ(0.1), "0.1"},
      {OJ(12.5), "12.5"},
      {OJ(100.0), "100.0"},
      {OJ(0.0015), "0.0015"},
      {OJ(1e15), "1000000000000000.0"},
      {OJ(1e16), "1e+16"},
      {OJ(0.00001), "0.00001"},
      {OJ(0.000001), "1e-6"},
      {OJ(1.5e-7), "1.5e-7"},
      {OJ(5e-324), "5e-324"},
      {OJ(1.7976931348623157e308), "1.7976931348623157e+308"},
      {OJ(123456789.125), "123456789.125"},
      {OJ(0.0), "0.0"},
      {OJ(-0.0), "-0.0"},
      {OJ(-2.5), "-2.5"},
      {OJ(std::nan("")), "null"},
      {OJ(std::numeric_limits<double>::infinity()), "null"},
      {OJ(-std::numeric_limits<double>::infinity()), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pretty(c.value), c.text) << c.text;
    EXPECT_EQ(pretty(OJ{{"n", c.value}}), "{\n  \"n\": " + c.text + "\n}");
  }
}

TEST(JsonWriter, InvalidUtf8FailsOrIsReplaced) {
  std::string bad = "/tmp/\xff";
  // The bad byte sits in a top-level string, inside a nested array and in a key, since each of
  // them must make the write fail.
  for (const OJ& v : {OJ(bad), OJ{{"a", OJ::array({1, bad})}}, OJ{{bad, 1}}}) {
    for (auto layout : {Layout::Pretty, Layout::Compact}) {
      auto r = write(v, layout);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "path contains invalid UTF-8 characters");
    }
  }
  // The single byte 0xff becomes the three UTF-8 bytes of U+FFFD, the replacement character.
  EXPECT_EQ(write(OJ(bad), Layout::Compact, Invalid::Replace).value(), "\"/tmp/\xef\xbf\xbd\"");
  EXPECT_EQ(compact(OJ::array({bad})), "[\"/tmp/\xef\xbf\xbd\"]");
}

}  // namespace
}  // namespace qv::json
