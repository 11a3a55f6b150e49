// Keys from the terminal's bytes, and key names as bindings write them.

#include "finder/keys.hpp"

#include <gtest/gtest.h>

namespace qv::finder {
namespace {

// The count of consumed bytes covers one key only, so a caller can drop that many and decode the
// rest: "ab" gives "a" and leaves "b".
TEST(FinderKeys, DecodesTheTerminalsByteSequences) {
  struct Case {
    std::string bytes;
    std::string name;  // binding name
    size_t consumed;
  };
  // Some literals are in two pieces because a hex escape swallows every hex digit after it, and
  // "c" or "1" would become part of \x1b.
  const Case cases[] = {
      {"a", "a", 1},
      {"é", "é", 2},
      {"\r", "enter", 1},
      {"\t", "tab", 1},
      {"\x7f", "bspace", 1},
      {"\x15", "ctrl-u", 1},
      {"\x04", "ctrl-d", 1},
      {"\x1b[A", "up", 3},
      {"\x1b[B", "down", 3},
      {"\x1bOA", "up", 3},
      {"\x1b[Z", "btab", 3},
      {"\x1b[5~", "pgup", 4},
      {"\x1b[3~", "del", 4},
      {"\x1b[1;5A", "up", 6},
      {"\x1b" "c", "alt-c", 2},
      {"\x1b" "1", "alt-1", 2},
      {"\x1b\x7f", "alt-bspace", 2},
      {"\x1b\x1b[A", "esc", 1},  // Esc, then the arrow on its own
      {"ab", "a", 1},
  };
  for (const auto& c : cases) {
    Decoded d = decode_key(c.bytes, true);
    ASSERT_EQ(d.status, Decoded::Status::Key) << c.name;
    EXPECT_EQ(binding_name(d.key), c.name);
    EXPECT_EQ(d.consumed, c.consumed) << c.name;
  }
}

// The second argument says whether more bytes may still come. While it is true, a prefix of a
// longer sequence is Incomplete, as is \xc3, the first byte of a two-byte character.
TEST(FinderKeys, ALoneEscapeWaitsForMoreBytesThenIsEsc) {
  for (std::string partial : {"\x1b", "\x1b[", "\x1b[1;", "\xc3"})
    EXPECT_EQ(decode_key(partial, true).status, Decoded::Status::Incomplete) << partial.size();
  Decoded esc = decode_key("\x1b", false);
  ASSERT_EQ(esc.status, Decoded::Status::Key);
  EXPECT_EQ(esc.key.name, "esc");
  // With nothing more to come, a sequence broken off in the middle is skipped and not reported as
  // a key.
  EXPECT_EQ(decode_key("\x1b[1;", false).status, Decoded::Status::Skipped);
  Decoded unknown = decode_key("\x1b[99~x", true);
  EXPECT_EQ(unknown.status, Decoded::Status::Skipped);
  // The complete but unknown sequence is five bytes long, so the "x" after it is left for the next
  // call.
  EXPECT_EQ(unknown.consumed, 5u);
}

TEST(FinderKeys, ParsesBindingKeyNames) {
  struct Case {
    const char* name;
    std::optional<std::string> canonical;
  };
  // Spellings of one key share a canonical name. Ctrl-M sends the same byte as Enter, which
  // decodes as "enter", so a binding for it must carry that name to be found.
  const Case cases[] = {
      {"alt-c", "alt-c"},   {"alt-1", "alt-1"},   {"ctrl-u", "ctrl-u"},   {"tab", "tab"},
      {"btab", "btab"},     {"shift-tab", "btab"}, {"shift-btab", "btab"}, {"enter", "enter"},
      {"ctrl-m", "enter"},  {"esc", "esc"},       {"a", "a"},             {"space", " "},
      {"alt-", std::nullopt}, {"ctrl-", std::nullopt}, {"ctrl-1", std::nullopt}, {"hyper-x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_key_name(c.name), c.canonical) << c.name;
}

}  // namespace
}  // namespace qv::finder
