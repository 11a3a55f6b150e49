/*
 * Tests how JSON text becomes a tree of nodes and how typed readers take values out of that tree.
 * Most cases parse a literal, hand the node to a record, map, variant or scalar reader, and check
 * the value, the refusal or the wording of the error. A few turn the tree back into text to show
 * what a round trip keeps. Field lookups give pointers into the parsed tree, so the tree has to
 * outlive them.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"

namespace qv::json {
namespace {

// The position of a key here is the index of its slot in the result of record_fields: 0 is `a`, 2
// is `c`.
constexpr std::string_view kKeys[] = {"a", "b", "c"};

std::string error_of(const Error& e) { return e.full_message(); }

TEST(JsonParse, OneValueWithWhiteSpaceOnly) {
  ASSERT_TRUE(parse(" \n\t{\"a\" : [1, -2, 3.5, \"x\", null, true]} \r\n"));
  struct Case {
    std::string text;
    std::string fragment;  // part of the error
  } cases[] = {
      {"{} {}", "syntax error"},
      {"{\"a\":1} x", "syntax error"},
      {"", "syntax error"},
      {"{\"a\":1,}", "syntax error"},
      {"// c\n{}", "syntax error"},
      {"\"\xff\"", "UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(error_of(r.error()).find(c.fragment), std::string::npos) << error_of(r.error());
    // nlohmann::json begins its own exception texts with this prefix, so finding it would mean a
    // raw library message had leaked into the error.
    EXPECT_EQ(error_of(r.error()).find("[json.exception"), std::string::npos) << error_of(r.error());
  }
}

TEST(JsonParse, NumbersKeepTheirKind) {
  auto r = parse("[18446744073709551615, -9223372036854775808, 1.50, 1e3]");
  ASSERT_TRUE(r);
  // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit integer, while
  // -9223372036854775808 is the lowest value that still fits one.
  EXPECT_EQ(r->items[0].kind, Node::Kind::Unsigned);
  EXPECT_EQ(r->items[0].unsigned_value, 18446744073709551615ULL);
  EXPECT_EQ(r->items[1].kind, Node::Kind::Integer);
  EXPECT_EQ(r->items[2].kind, Node::Kind::Float);
  EXPECT_EQ(r->items[2].text, "1.50");
  // The spelling decides the kind, not the value: 1e3 is a whole number, but its exponent makes it
  // a Float.
  EXPECT_EQ(r->items[3].kind, Node::Kind::Float);
}

TEST(JsonParse, NumbersAsWrittenComeBackUnchanged) {
  // Past 64 bits, exponents, trailing zeros and "-0": a double would change each of them.
  const std::string text = "[12345678901234567890123,-9223372036854775809,1e2,-0,1.50,2.5E-3,0,-7,18446744073709551615]";
  auto r = parse(text);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->items[3].kind, Node::Kind::Float);
  EXPECT_EQ(r->items[3].text, "-0");
  EXPECT_EQ(write(to_value(*r, Numbers::AsWritten), Layout::Compact).value(), text);
  // The default conversion goes by numeric value: 1e2 becomes 100.0, 2.5E-3 becomes 0.0025 and -0
  // loses its sign, while 18446744073709551615 still fits 64 bits and stays exact.
  EXPECT_EQ(write(to_value(*r), Layout::Compact).value(),
            "[1.2345678901234568e+22,-9.223372036854776e+18,100.0,0,1.5,0.0025,0,-7,18446744073709551615]");
}

TEST(JsonParse, DepthLimitIs128Levels) {
  auto nested = [](size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse(nested(128)));
  auto deep = parse(nested(129));
  ASSERT_FALSE(deep);
  EXPECT_NE(error_of(deep.error()).find("nest too deeply"), std::string::npos);
  // Objects count as levels too, and the limit holds far beyond it without exhausting the stack.
  std::string objects;
  for (int i = 0; i < 200000; ++i) objects += "{\"k\":";
  EXPECT_FALSE(parse(objects + "1" + std::string(200000, '}')));
}

TEST(JsonRecord, KeysMissingNullDuplicateUnknown) {
  std::vector<Node> nodes;  // the fields point into them
  // Keeps push_back from reallocating, so pointers handed out for earlier nodes stay valid; the
  // four calls below use four of the eight places.
  nodes.reserve(8);
  auto fields_of = [&](std::string_view text) {
    auto node = parse(text);
    EXPECT_TRUE(node) << text;
    nodes.push_back(std::move(*node));
    return record_fields(nodes.back(), "R", kKeys);
  };
  auto f = fields_of(R"({"z": {"deep": [1]}, "b": null, "a": 1})");
  ASSERT_TRUE(f);
  ASSERT_NE((*f)[0], nullptr);
  EXPECT_EQ((*f)[0]->unsigned_value, 1u);
  ASSERT_NE((*f)[1], nullptr);  // present, and null
  EXPECT_TRUE((*f)[1]->is_null());
  // optional folds an explicit null and a missing key into nullptr; only the slot itself tells
  // them apart.
  EXPECT_EQ(optional(*f, 1), nullptr);
  EXPECT_EQ((*f)[2], nullptr);  // missing
  auto missing = required(*f, 2, kKeys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_of(missing.error()), "missing field `c`");
  // required checks presence only, so an explicit null passes here.
  auto present_null = required(*f, 1, kKeys);
  EXPECT_TRUE(present_null);

  // A repeated known key fails the whole record, even though a free map takes the later value.
  auto dup = fields_of(R"({"a": 1, "b": 2, "a": 3})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(error_of(dup.error()), "duplicate field `a`");
  // An unknown key may repeat: it is skipped, not read.
  EXPECT_TRUE(fields_of(R"({"x": 1, "x": 2})"));

  auto wrong = fields_of("\"text\"");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(error_of(wrong.error()), "invalid type: a string, expected struct R");
}

TEST(JsonRecord, ArrayForms) {
  auto node = parse("[1, 2]");
  ASSERT_TRUE(node);
  // Array elements are matched to keys by position: 1 goes to `a`, 2 to `b`, and `c` counts as
  // missing. AtMost allows such a short array but not one longer than the key list, as the four
  // elements below show.
  auto at_most = record_fields(*node, "R", kKeys, ArrayForm::AtMost);
  ASSERT_TRUE(at_most);
  EXPECT_NE((*at_most)[1], nullptr);
  EXPECT_EQ((*at_most)[2], nullptr);
  auto exact = record_fields(*node, "R", kKeys, ArrayForm::Exact);
  ASSERT_FALSE(exact);
  EXPECT_EQ(error_of(exact.error()), "invalid length 2, expected struct R with 3 elements");
  auto refused = record_fields(*node, "R", kKeys, ArrayForm::Refused);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_of(refused.error()), "invalid type: a sequence, expected struct R");
  auto four = parse("[1, 2, 3, 4]");
  auto too_long = record_fields(*four, "R", kKeys, ArrayForm::AtMost);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(error_of(too_long.error()), "invalid length 4, expected struct R with 3 elements");
}

TEST(JsonRecord, FreeMapsTakeTheLaterDuplicate) {
  auto node = parse(R"({"k": "first", "j": "x", "k": "second"})");
  ASSERT_TRUE(node);
  auto map = read_map<std::string>(*node, read_string);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("k"), "second");
  EXPECT_EQ(map->size(), 2u);
  auto bad = parse(R"({"k": 1})");
  // One member that read_string refuses fails the whole map, and its error text comes through
  // unchanged.
  auto wrong = read_map<std::string>(*bad, read_string);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(error_of(wrong.error()), "invalid type: an integer, expected a string");
  // The duplicate takes the later value but keeps the place of the first `k`, ahead of `j`.
  EXPECT_EQ(to_value(*node).dump(), R"({"k":"second","j":"x"})");
  // One member looked up: the later duplicate too, nothing for other kinds of value.
  ASSERT_NE(member(*node, "k"), nullptr);
  EXPECT_EQ(member(*node, "k")->text, "second");
  EXPECT_EQ(member(*node, "absent"), nullptr);
  EXPECT_EQ(member(*parse(R"(["k"])"), "k"), nullptr);
}

TEST(JsonVariants, Tagged) {
  constexpr std::string_view two[] = {"A", "B"};
  auto tagged = parse(R"({"B": [1]})");
  auto t = read_tagged_variant(*tagged, "E", two);
  ASSERT_TRUE(t);
  // The first half of the result is the index into the list of names, so `B` gives 1; the second
  // points at the value stored under that key.
  EXPECT_EQ(t->first, 1u);
  EXPECT_EQ(t->second->kind, Node::Kind::Array);
  auto bare = parse(R"("A")");
  // A bare name has no value to go with it and is refused, even though `A` is a known variant.
  EXPECT_FALSE(read_tagged_variant(*bare, "E", two));
  auto unknown = parse(R"({"C": 1})");
  auto u = read_tagged_variant(*unknown, "E", two);
  ASSERT_FALSE(u);
  EXPECT_EQ(error_of(u.error()), "unknown variant `C`, expected `A` or `B`");
  // The variant is named by the object's single key, so two keys are refused even when both are
  // known.
  EXPECT_FALSE(read_tagged_variant(*parse(R"({"A": 1, "B": 2})"), "E", two));
}

TEST(JsonScalars, WidthsAndKinds) {
  EXPECT_EQ(*read_u32(*parse("4294967295")), 4294967295u);
  EXPECT_FALSE(read_u32(*parse("4294967296")));
  EXPECT_FALSE(read_u64(*parse("-1")));
  // A number written with a fraction is refused although its value is whole.
  EXPECT_FALSE(read_u64(*parse("1.0")));
  EXPECT_EQ(*read_i32(*parse("-2147483648")), -2147483648);
  EXPECT_FALSE(read_i32(*parse("2147483648")));
  // The limit is one character, not one byte: é takes two bytes in UTF-8.
  EXPECT_EQ(*read_char(*parse(R"("é")")), "é");
  EXPECT_FALSE(read_char(*parse(R"("ab")")));
  EXPECT_FALSE(read_bool(*parse("null")));
}

}  // namespace
}  // namespace qv::json
