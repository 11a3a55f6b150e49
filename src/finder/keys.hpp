#pragma once
// Keys as the terminal sends them: bytes in, named keys out.
//
// Alt is an ESC before the key; a lone ESC is Esc only once no byte has followed it within a
// short time (the caller decides: `decode_key` is told whether more bytes may still come).

#include <optional>
#include <string>
#include <string_view>

namespace qv::finder {

struct Key {
  // "char" for a typed character (its UTF-8 in `text`), else a name: "enter", "esc", "tab",
  // "btab", "bspace", "del", "up", "down", "left", "right", "home", "end", "pgup", "pgdn",
  // "ctrl-a" … "ctrl-z", "alt-<char>", "alt-bspace", "alt-enter", "f1" … "f4".
  std::string name;
  std::string text;
  bool operator==(const Key&) const = default;
};

struct Decoded {
  enum class Status { Key, Incomplete, Skipped };
  Status status;
  Key key;
  size_t consumed = 0;  // bytes used (also for Skipped: an unknown sequence)
};

// The first key of `bytes`. Incomplete when the bytes may be the start of a longer key and
// `more_may_come`; without it, a lone ESC is Esc and a cut sequence is skipped.
Decoded decode_key(std::string_view bytes, bool more_may_come);

// A key name as bindings write it ("alt-c", "ctrl-u", "shift-tab", "a"), canonical form;
// none for an unknown name. "shift-tab" and "shift-btab" are "btab"; "ctrl-m" is "enter";
// "ctrl-i" is "tab"; "space" is the typed space.
std::optional<std::string> parse_key_name(std::string_view name);

// The binding name of a decoded key: its name, or for a typed character the character.
std::string binding_name(const Key& key);

}  // namespace qv::finder
