/*
 * Turns raw terminal bytes into named keys, one key per call, and brings key names written in
 * bindings to the same spelling. The decoder keeps no state: it looks at the front of the buffer
 * and reports how many bytes it used, so the caller drops those and calls again. An incomplete
 * result uses none, and the same bytes must be passed again with more behind them, or with
 * more_may_come false to force a decision. A binding fires only if its parsed name equals what
 * binding_name gives for the decoded key.
 */
#include "finder/keys.hpp"

#include <array>
#include <utility>

namespace qv::finder {
namespace {

Decoded key(std::string name, size_t consumed, std::string text = {}) {
  return {Decoded::Status::Key, Key{std::move(name), std::move(text)}, consumed};
}
Decoded skipped(size_t consumed) { return {Decoded::Status::Skipped, {}, consumed}; }
Decoded incomplete() { return {Decoded::Status::Incomplete, {}, 0}; }

// Judges by the lead byte alone and does not check the bytes that follow: 0xC3 gives 2, 0xE2 gives
// 3.
size_t utf8_length(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// A control byte's key name (0x00-0x1f, 0x7f).
std::optional<std::string> control_name(unsigned char c) {
  switch (c) {
    case '\r':
    case '\n': return "enter";
    case '\t': return "tab";
    case 0x7f:
    case 0x08: return "bspace";
    case 0x00: return "ctrl-space";
    default:
      // Byte 0x01 becomes ctrl-a and 0x15 ctrl-u. Tab, enter and backspace share this range and
      // were taken by the cases above.
      if (c >= 1 && c <= 26) return std::string("ctrl-") + static_cast<char>('a' + c - 1);
      return std::nullopt;
  }
}

// The name of a CSI or SS3 sequence by its final byte and first parameter.
std::optional<std::string> sequence_name(char final, int param) {
  switch (final) {
    case 'A': return "up";
    case 'B': return "down";
    case 'C': return "right";
    case 'D': return "left";
    case 'H': return "home";
    case 'F': return "end";
    case 'Z': return "btab";
    case 'P': return "f1";
    case 'Q': return "f2";
    case 'R': return "f3";
    case 'S': return "f4";
    case '~':
      switch (param) {
        case 1:
        case 7: return "home";
        case 3: return "del";
        case 4:
        case 8: return "end";
        case 5: return "pgup";
        case 6: return "pgdn";
        default: return std::nullopt;
      }
    default: return std::nullopt;
  }
}

// ESC [ … or ESC O …, starting at the ESC.
Decoded escape_sequence(std::string_view b, bool more_may_come) {
  size_t i = 2;
  int param = 0;
  bool first = true;
  while (i < b.size() && ((b[i] >= '0' && b[i] <= '9') || b[i] == ';')) {
    // Only the first parameter is kept, so a modifier after the semicolon is dropped: ESC [ 1 ; 5
    // A has param 1 and final A, and reads as plain "up". ESC [ 3 ~ gives param 3, "del", with 4
    // bytes used.
    if (b[i] == ';') first = false;
    else if (first) param = param * 10 + (b[i] - '0');
    ++i;
  }
  if (i >= b.size()) return more_may_come ? incomplete() : skipped(b.size());
  char final = b[i];
  if (auto name = sequence_name(final, param)) return key(*name, i + 1);
  // An unknown sequence is used up through its final byte, so its tail is not read as typed
  // characters.
  return skipped(i + 1);
}

}  // namespace

Decoded decode_key(std::string_view b, bool more_may_come) {
  if (b.empty()) return incomplete();
  const unsigned char c = static_cast<unsigned char>(b[0]);
  if (c == 0x1b) {
    if (b.size() == 1) return more_may_come ? incomplete() : key("esc", 1);
    const unsigned char next = static_cast<unsigned char>(b[1]);
    if (next == '[' || next == 'O') {
      if (b.size() == 2) return more_may_come ? incomplete() : key("alt-" + std::string(1, char(next)), 2);
      return escape_sequence(b, more_may_come);
    }
    // Uses only the first ESC; the second stays in the buffer, where it may begin an alt key or a
    // sequence of its own.
    if (next == 0x1b) return key("esc", 1);
    if (auto name = control_name(next)) {
      if (*name == "enter" || *name == "bspace") return key("alt-" + *name, 2);
      // Other control keys have no alt form here: ESC followed by 0x01 yields "esc" now and
      // "ctrl-a" on the next call.
      return key("esc", 1);
    }
    size_t len = utf8_length(next);
    if (1 + len > b.size()) return more_may_come ? incomplete() : skipped(b.size());
    return key("alt-" + std::string(b.substr(1, len)), 1 + len);
  }
  if (auto name = control_name(c)) return key(*name, 1);
  if (c < 0x20) return skipped(1);
  size_t len = utf8_length(c);
  // A character cut in the middle waits for its remaining bytes; once none may come, the fragment
  // is dropped whole.
  if (len > b.size()) return more_may_come ? incomplete() : skipped(b.size());
  return key("char", len, std::string(b.substr(0, len)));
}

std::optional<std::string> parse_key_name(std::string_view name) {
  // Several names stand for one byte, and decoding yields only one of them: 0x0d always arrives as
  // "enter", so a binding kept as "ctrl-m" would never match.
  static const std::array<std::pair<std::string_view, std::string_view>, 8> kAliases{{
      {"shift-tab", "btab"}, {"shift-btab", "btab"}, {"ctrl-m", "enter"}, {"ctrl-i", "tab"},
      {"ctrl-h", "bspace"}, {"return", "enter"}, {"space", " "}, {"backspace", "bspace"}}};
  for (const auto& [alias, canonical] : kAliases)
    if (name == alias) return std::string(canonical);
  static const std::array<std::string_view, 21> kNames{
      "enter", "esc",  "tab",  "btab", "bspace", "del", "up",   "down", "left", "right", "home",
      "end",   "pgup", "pgdn", "f1",   "f2",     "f3",  "f4",   "alt-bspace", "alt-enter", "ctrl-space"};
  for (auto n : kNames)
    if (name == n) return std::string(name);
  if (name.size() == 6 && name.starts_with("ctrl-") && name[5] >= 'a' && name[5] <= 'z') return std::string(name);
  if (name.starts_with("alt-")) {
    std::string_view rest = name.substr(4);
    // Accepts exactly one character after the prefix, by comparing the length its lead byte
    // announces with what is there: "alt-c" passes, "alt-cd" announces 1 but has 2 bytes and is
    // refused.
    if (!rest.empty() && utf8_length(static_cast<unsigned char>(rest[0])) == rest.size() &&
        static_cast<unsigned char>(rest[0]) >= 0x20)
      return std::string(name);
    return std::nullopt;
  }
  if (!name.empty() && utf8_length(static_cast<unsigned char>(name[0])) == name.size() &&
      static_cast<unsigned char>(name[0]) >= 0x20)
    return std::string(name);
  return std::nullopt;
}

std::string binding_name(const Key& k) { return k.name == "char" ? k.text : k.name; }

}  // namespace qv::finder
