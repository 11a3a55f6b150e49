/*
 * Checks what the TOML parser accepts, how it decodes it and where it reports faults. Good texts
 * go through parsed, which yields the document, and bad ones through fault, which yields the parse
 * error with its message and byte span. Tests that care about structure alone pass trees through
 * plain, so that source positions don't count in the comparison. The depth tests pin one nesting
 * limit shared by headers, dotted keys, inline tables and arrays, from both sides of the limit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "toml/document.hpp"
#include "toml/write.hpp"
#include "support/toml_error.hpp"

namespace {

using namespace qv::toml;
// The TOML layer's, not the template engine's of the same names.
using Span = qv::toml::Span;
using Value = qv::toml::Value;

// Reports a parse error as a non-fatal failure and returns an empty document, so the calling test
// keeps running.
Document parsed(std::string text) {
  auto doc = parse(std::move(text));
  if (!doc) ADD_FAILURE() << qvtest::render(*doc.error().find<ParseError>());
  return doc ? std::move(doc).value() : Document();
}

// The returned reference points into a result that the next call on the same thread overwrites, so
// read it before calling again. If the text parses after all, the failure is recorded and an empty
// error is returned.
const ParseError& fault(std::string text) {
  static thread_local qv::Result<Document> last = Document();
  last = parse(std::move(text));
  EXPECT_FALSE(last.ok());
  static ParseError none;
  if (last.ok()) return none;
  return *last.error().find<ParseError>();
}

// Turns a span back into source text, so that expectations can be read without counting bytes.
std::string slice(const Document& d, Span s) { return d.text().substr(s.start, s.size()); }

// Neither the keys nor the tables are in alphabetical order here, so a sorted container would
// fail.
TEST(TomlParse, KeepsFileOrderOfKeysAndTables) {
  auto d = parsed("z = 1\na = 2\n[hooks]\nsecond = 'b'\nfirst = 'a'\n[aliases]\nzz = 'x'\naa = 'y'\n");
  std::vector<std::string> keys;
  for (const auto& e : d.root()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "hooks", "aliases"}));
  const Table* hooks = d.root().get("hooks")->as_table();
  EXPECT_EQ(hooks->entries()[0].key, "second");
  EXPECT_EQ(hooks->entries()[1].key, "first");
}

// A key's span includes its quotes, a header table's span is the bracketed header alone, and an
// inline table's span runs from brace to brace.
TEST(TomlParse, SpansOfKeysAndValues) {
  auto d = parsed("name = \"x\"\n[t]\n  list = [1, 2]  # c\n'q k' = { a = 1 }\n");
  const Entry* name = d.root().find("name");
  EXPECT_EQ(slice(d, name->key_span), "name");
  EXPECT_EQ(slice(d, name->value.span), "\"x\"");
  const Table* t = d.root().get("t")->as_table();
  EXPECT_EQ(slice(d, t->span), "[t]");
  EXPECT_EQ(slice(d, t->find("list")->value.span), "[1, 2]");
  EXPECT_EQ(slice(d, t->find("list")->value.as_array()->items[1].span), "2");
  EXPECT_EQ(slice(d, t->find("q k")->key_span), "'q k'");
  EXPECT_EQ(slice(d, t->find("q k")->value.span), "{ a = 1 }");
  // The root has no source text of its own, so its span is empty.
  EXPECT_EQ(d.root().span, (Span{0, 0}));
}

// The width is the first of I64, U64, I128 and U128 that holds the value, else Overflow.
// 9223372036854775808 is one past the I64 maximum and becomes U64, while -9223372036854775809
// can't be unsigned and goes on to I128.
TEST(TomlParse, IntegerWidthsInOrder) {
  struct Case {
    const char* literal;
    IntWidth width;
    // Null skips the check of the decimal form.
    const char* decimal;
  } cases[] = {
      {"0", IntWidth::I64, "0"},
      {"-0", IntWidth::I64, "0"},
      {"9223372036854775807", IntWidth::I64, "9223372036854775807"},
      {"-9223372036854775808", IntWidth::I64, "-9223372036854775808"},
      {"9223372036854775808", IntWidth::U64, "9223372036854775808"},
      {"18446744073709551615", IntWidth::U64, "18446744073709551615"},
      {"18446744073709551616", IntWidth::I128, "18446744073709551616"},
      {"-9223372036854775809", IntWidth::I128, "-9223372036854775809"},
      {"170141183460469231731687303715884105728", IntWidth::U128, "170141183460469231731687303715884105728"},
      {"340282366920938463463374607431768211455", IntWidth::U128, "340282366920938463463374607431768211455"},
      {"340282366920938463463374607431768211456", IntWidth::Overflow, "340282366920938463463374607431768211456"},
      {"-170141183460469231731687303715884105729", IntWidth::Overflow, nullptr},
      {"1234567890123456789012345678901234567890", IntWidth::Overflow, nullptr},
      {"0xff_ff", IntWidth::I64, "65535"},
      {"0o17", IntWidth::I64, "15"},
      {"0b101", IntWidth::I64, "5"},
      {"1_000", IntWidth::I64, "1000"},
  };
  for (const auto& c : cases) {
    auto d = parsed(std::string("v = ") + c.literal + "\n");
    const Integer* i = d.root().get("v")->as_integer();
    ASSERT_NE(i, nullptr) << c.literal;
    EXPECT_EQ(i->width(), c.width) << c.literal;
    // The literal keeps its prefix and underscores: 0xff_ff stays as written while its decimal
    // form is 65535.
    EXPECT_EQ(i->literal, c.literal);
    if (c.decimal) {
      EXPECT_EQ(i->decimal(), c.decimal) << c.literal;
    }
  }
  auto d = parsed("a = -1\nb = 300\n");
  EXPECT_EQ(d.root().get("a")->as_integer()->decimal(), "-1");
  // A negative number gives no value here rather than a wrapped one.
  EXPECT_EQ(d.root().get("a")->as_integer()->as_u64(), std::nullopt);
  EXPECT_EQ(d.root().get("b")->as_integer()->as_u64(), 300u);
}

// 1e400 is beyond the range of a double and is flagged, whereas an inf that was written out is a
// value in its own right and is not.
TEST(TomlParse, FloatsKeepLiteralAndFlagOverflow) {
  auto d = parsed("a = 1e400\nb = inf\nc = -nan\nd = 6.626e-34\ne = 1_0.5\n");
  const Float* a = d.root().get("a")->as_float();
  EXPECT_TRUE(a->overflowed());
  EXPECT_EQ(a->literal, "1e400");
  EXPECT_FALSE(d.root().get("b")->as_float()->overflowed());
  EXPECT_TRUE(std::isnan(d.root().get("c")->as_float()->value));
  EXPECT_DOUBLE_EQ(d.root().get("d")->as_float()->value, 6.626e-34);
  EXPECT_DOUBLE_EQ(d.root().get("e")->as_float()->value, 10.5);
}

// The offset -07:30 is -(7 * 60 + 30) = -450 minutes, so the sign covers the minutes too. A
// fraction of .5 is 500000000 nanoseconds, and one with twelve digits keeps its first nine.
TEST(TomlParse, DateTimesAreTheirOwnKind) {
  auto d = parsed(
      "a = 1979-05-27T07:32:00.5-07:30\nb = 1979-05-27 07:32:00\nc = 1979-05-27\nd = 07:32:00.123456789123\n");
  const DateTime* a = d.root().get("a")->as_datetime();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->kind, DateTimeKind::OffsetDateTime);
  EXPECT_EQ(a->offset_minutes, -450);
  EXPECT_EQ(a->nanosecond, 500000000u);
  EXPECT_EQ(a->literal, "1979-05-27T07:32:00.5-07:30");
  EXPECT_EQ(d.root().get("b")->as_datetime()->kind, DateTimeKind::LocalDateTime);
  EXPECT_EQ(d.root().get("c")->as_datetime()->kind, DateTimeKind::LocalDate);
  EXPECT_EQ(d.root().get("d")->as_datetime()->kind, DateTimeKind::LocalTime);
  EXPECT_EQ(d.root().get("d")->as_datetime()->nanosecond, 123456789u);
}

// A line break right after the opening triple quotes is dropped, and a backslash at a line's end
// swallows the break and the indent after it, giving l1l2. Single-quoted forms leave backslashes
// alone, and CR LF inside a multi-line string reads as LF.
TEST(TomlParse, StringsDecodeEveryForm) {
  auto d = parsed(
      "a = \"\\u00e9\\t\\\"\"\nb = 'C:\\x'\nc = \"\"\"\nl1\\\n   l2\"\"\"\nd = '''\nraw\\n'''\ne = \"\"\"a\r\nb\"\"\"\n");
  EXPECT_EQ(*d.root().get("a")->as_string(), "\xC3\xA9\t\"");
  EXPECT_EQ(*d.root().get("b")->as_string(), "C:\\x");
  EXPECT_EQ(*d.root().get("c")->as_string(), "l1l2");
  EXPECT_EQ(*d.root().get("d")->as_string(), "raw\\n");
  EXPECT_EQ(*d.root().get("e")->as_string(), "a\nb");
}

// In [p.q] the header defines q and merely passes through p, so p is Implicit.
TEST(TomlParse, TableStyles) {
  auto d = parsed("x.y = 1\ni = { a = 1 }\n[p.q]\n[[arr]]\n");
  EXPECT_EQ(d.root().get("x")->as_table()->style, TableStyle::Dotted);
  EXPECT_EQ(d.root().get("i")->as_table()->style, TableStyle::Inline);
  EXPECT_EQ(d.root().get("p")->as_table()->style, TableStyle::Implicit);
  EXPECT_EQ(d.root().get_path({"p", "q"})->as_table()->style, TableStyle::Header);
  EXPECT_EQ(d.root().get("arr")->as_array()->style, ArrayStyle::Tables);
}

// The mark is no part of the first key, yet text() still holds it, so offsets count its three
// bytes.
TEST(TomlParse, ByteOrderMarkIsSkippedAndKept) {
  auto d = parsed("\xEF\xBB\xBF" "a = 1\n");
  EXPECT_EQ(d.root().get("a")->as_integer()->decimal(), "1");
  EXPECT_EQ(d.text(), "\xEF\xBB\xBF" "a = 1\n");
}

// Spans are half-open byte ranges that mark the offending piece. In a = 1 followed by [a.b], the
// fault is at the a of the header, {7, 8}, because that segment names a value that isn't a table.
// A missing value points at the line feed, {4, 5}.
TEST(TomlParse, FaultsCarryMessageAndSpan) {
  struct Case {
    const char* text;
    const char* message;
    Span span;
  } cases[] = {
      {"a = 1\na = 2\n", "duplicate key", {6, 7}},
      {"[a]\n[a]\n", "duplicate key", {5, 6}},
      {"a = 1\n[a.b]\n", "duplicate key", {7, 8}},
      {"t = { x = 1 }\nt.y = 2\n", "duplicate key", {14, 15}},
      {"a = \n", "expected a value", {4, 5}},
      {"a = 01\n", "invalid number", {4, 6}},
      {"a = \"\\q\"\n", "invalid escape sequence", {5, 7}},
      {"a = \"open\n", "unterminated string", {4, 9}},
      {"a = { b = 1, }\n", "trailing comma not allowed in an inline table", {11, 12}},
      {"a = 2001-02-29\n", "invalid date-time", {4, 14}},
      {"a = 1 b\n", "expected a line end after the value", {6, 7}},
      {"a = \"\x01\"\n", "control character not allowed in a string", {5, 6}},
      {"a = \"\xff\"\n", "invalid UTF-8", {5, 6}},
      {"a = [1 2]\n", "expected `,` or `]` in the array", {7, 8}},
  };
  for (const auto& c : cases) {
    const ParseError& e = fault(c.text);
    EXPECT_EQ(e.message(), c.message) << c.text;
    EXPECT_EQ(e.span, c.span) << c.text;
    // The error carries the whole source text, which lets it be displayed after the parse.
    ASSERT_NE(e.text, nullptr);
    EXPECT_EQ(*e.text, c.text);
  }
}

// The brackets are never closed, so the depth fault has to be raised on the way in, before the
// parser reaches the end of the text.
TEST(TomlParse, DeepNestingIsAFaultNotACrash) {
  std::string deep = "a = " + std::string(100000, '[');
  EXPECT_EQ(fault(deep).message(), "too deeply nested");
  std::string inl = "a = ";
  for (int i = 0; i < 5000; ++i) inl += "{b=";
  EXPECT_EQ(fault(inl).message(), "too deeply nested");
}

// Headers and dotted keys nest tables as deeply as brackets do; the same limit holds, so
// that no walk of the tree (copy, merge, writer, destructor) runs out of stack.
std::string dotted_path(size_t n) {
  // Segments are one byte plus a dot, so segment i, counted from 0, starts at offset 2 * i.
  std::string out = "a";
  for (size_t i = 1; i < n; ++i) out += ".a";
  return out;
}

TEST(TomlParse, DeepKeysAreAFaultNotACrash) {
  struct Case {
    std::string text;
    size_t fault_at;  // offset of the segment that goes past the limit
  };
  // The limit is 128 levels. A header's 129th segment is at 1 + 2 * 128, after the bracket. In the
  // inline table t already takes one level, so its 128th segment is the one that fails. A header
  // of 100 segments fills 202 bytes with its brackets and line feed, leaving 28 levels for what
  // follows.
  const std::vector<Case> cases = {
      {"[" + dotted_path(15000) + "]\n", 1 + 2 * 128},
      {"[[" + dotted_path(15000) + "]]\n", 2 + 2 * 128},
      {dotted_path(15000) + " = 1\n", 2 * 128},
      {"t = { " + dotted_path(15000) + " = 1 }\n", 6 + 2 * 127},
      // Header depth, dotted keys and brackets add up.
      {"[" + dotted_path(100) + "]\n" + dotted_path(40) + " = 1\n", 2 + 2 * 100 + 2 * 28},
      {"[" + dotted_path(100) + "]\nx = [" + std::string(30, '[') + "\n", 2 + 2 * 100 + 4 + 28},
      {"t = { a = { " + dotted_path(200) + " = 1 } }\n", 12 + 2 * 126},
  };
  for (const auto& c : cases) {
    const ParseError& e = fault(c.text);
    // Cut to 60 bytes, as the texts run to tens of thousands.
    EXPECT_EQ(e.message(), "too deeply nested") << c.text.substr(0, 60);
    EXPECT_EQ(e.span.start, c.fault_at) << c.text.substr(0, 60);
  }
}

TEST(TomlParse, KeysAtTheDepthLimitWalkTheWholeTree) {
  // 128 tables deep by a header, then by dotted keys, then by brackets.
  for (std::string text : {"[" + dotted_path(128) + "]\nx = 1\n", dotted_path(129) + " = 1\n",
                           "[" + dotted_path(100) + "]\n" + dotted_path(28) + ".x = 1\n",
                           "[" + dotted_path(127) + "]\nx = [1]\n"}) {
    auto d = parsed(text);
    // Copying, merging, comparing, writing and parsing again each have to cope with a tree of full
    // depth. Merging a tree into its own copy must change nothing.
    Table tree = plain(d.root());
    Table copy = tree;
    merge(copy, tree);
    EXPECT_EQ(copy, tree);
    auto again = parse(to_toml(tree));
    ASSERT_TRUE(again.ok()) << to_toml(tree);
    EXPECT_EQ(plain(again->root()), tree);
  }
  // One level more than the texts above: 129 tables by dotted keys, then 128 tables with an array
  // inside.
  EXPECT_EQ(fault(dotted_path(130) + " = 1\n").message(), "too deeply nested");
  EXPECT_EQ(fault("[" + dotted_path(128) + "]\nx = [1]\n").message(), "too deeply nested");
}

TEST(TomlParse, ManyKeysInOneTableStayFastAndOrdered) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "k" + std::to_string(i) + " = " + std::to_string(i) + "\n";
  auto d = parsed(text);
  ASSERT_EQ(d.root().size(), 5000u);
  EXPECT_EQ(d.root().entries()[4999].key, "k4999");
  EXPECT_EQ(d.root().get("k1234")->as_integer()->decimal(), "1234");
  // The duplicate lies far from its first use, so the check has to cover the whole table.
  EXPECT_EQ(fault(text + "k17 = 1\n").message(), "duplicate key");
}

// A header names tables that the one before it often named too, written alike or not.
TEST(TomlParse, HeadersReachTheTablesOfTheHeaderBefore) {
  struct Case {
    std::string text;
    std::string same_as;  // the same tree without headers
  } cases[] = {
      {"[a.\"b\"]\nx = 1\n[a.b.c]\ny = 2\n[a.'b'.d]\n", "a = { b = { x = 1, c = { y = 2 }, d = {} } }"},
      {"[[x]]\n[x.y]\nv = 1\n[[x]]\n[x.y]\nv = 2\n", "x = [{ y = { v = 1 } }, { y = { v = 2 } }]"},
      {"[a.b]\n[a]\nk = 1\n[a.b.c]\n", "a = { b = { c = {} }, k = 1 }"},
      {"[\"a\\u0062\".c]\nk = 1\n[ab.c.d]\n", "ab = { c = { k = 1, d = {} } }"},
      // Sections whose lines read otherwise than they look: the room a table takes is a guess.
      {"[a]\nx = '''\n[b]\ny = 1\n'''\nz = 2\n[a.c]\n", "a = { x = \"[b]\\ny = 1\\n\", z = 2, c = {} }"},
      {"[a]\n# c\n\n  k = 1\n[ a . b ]\nv = 2\n[a.b.c]\n", "a = { k = 1, b = { v = 2, c = {} } }"},
      {"[[t]]\nk = 1\n[t.s]\n[[t]]\nk = 2\n", "t = [{ k = 1, s = {} }, { k = 2 }]"},
  };
  // Both sides go through plain, so that tables made by headers can equal inline ones.
  for (const auto& c : cases) EXPECT_EQ(plain(parsed(c.text).root()), plain(parsed(c.same_as).root())) << c.text;

  // Siblings that make their parent's keys move in memory, each followed by a header below it.
  std::string headers, inline_tables;
  for (int i = 0; i < 40; ++i) {
    auto n = std::to_string(i);
    headers += "[p.k" + n + "]\nv = " + n + "\n[p.k" + n + ".s]\nw = " + n + "\n";
    inline_tables += std::string(i ? ", " : "") + "k" + n + " = { v = " + n + ", s = { w = " + n + " } }";
  }
  // Returns to the first and the last sibling after the others were added, so a stale reference to
  // either would show.
  headers += "[p.k0.t]\n[p.k39.t]\n";
  inline_tables = "p = { " + inline_tables + " }\n";
  Table want = plain(parsed(inline_tables).root());
  // The two late headers add an empty table t after v and s, which is appended here to the
  // expected tree in the same place.
  want.get("p")->as_table()->get("k0")->as_table()->append("t", Value(Table()));
  want.get("p")->as_table()->get("k39")->as_table()->append("t", Value(Table()));
  EXPECT_EQ(plain(parsed(headers).root()), want);

  // Reaching a table again is fine, defining it twice is not. The first text repeats a.b in quoted
  // form, the second reopens a table made by a dotted key. In the third, the second [x.y] belongs
  // to a new element of x and is allowed; the third repeats it within that element.
  struct Fault {
    const char* text;
    Span span;
  } faults[] = {
      {"[a.b]\n[a.b.c]\n[a.\"b\"]\n", {17, 20}},
      {"[a.b]\nc.d = 1\n[a.b.c]\n", {19, 20}},
      {"[[x]]\n[x.y]\n[[x]]\n[x.y]\n[x.y]\n", {27, 28}},
  };
  for (const auto& f : faults) {
    const ParseError& e = fault(f.text);
    EXPECT_EQ(e.message(), "duplicate key") << f.text;
    EXPECT_EQ(e.span, f.span) << f.text;
  }
}

TEST(TomlParse, EscapedKeysOfOneLineKeepTheirText) {
  std::string line = "\"a\\tb\".'c d'.\"\\u00e9\" = { ";
  for (int i = 0; i < 40; ++i) line += std::string(i ? ", " : "") + "\"k\\u00" + std::to_string(30 + i % 10) + std::to_string(i) + "\" = " + std::to_string(i);
  auto d = parsed(line + " }\n");
  const Value* t = d.root().get_path({"a\tb", "c d", "\xC3\xA9"});
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->as_table()->size(), 40u);
  for (int i = 0; i < 40; ++i) {
    std::string key = "k" + std::string(1, static_cast<char>('0' + i % 10)) + std::to_string(i);
    EXPECT_EQ(t->as_table()->entries()[static_cast<size_t>(i)].key, key);
  }
}

// Tables present on both sides are merged: x survives, y is replaced in place and z is added at
// the end. For u.k the new array replaces the old number.
TEST(TomlValue, PlainTreeMergesLayersKeyByKey) {
  auto base = plain(parsed("a = 1\n[t]\nx = 1\ny = 2\n[u]\nk = 1\n").root());
  auto over = plain(parsed("[t]\ny = 3\nz = 4\n[u]\nk = [1]\n").root());
  merge(base, over);
  auto want = plain(parsed("a = 1\n[t]\nx = 1\ny = 3\nz = 4\n[u]\nk = [1]\n").root());
  EXPECT_EQ(base, want);
  // plain also clears the source spans.
  EXPECT_EQ(base.get("t")->span, Span{});
}

}  // namespace
