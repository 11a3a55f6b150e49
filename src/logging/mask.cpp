#include "logging/mask.hpp"

#include <re2/re2.h>

namespace qv::logging {

namespace {

bool contains_header_word(std::string_view text) {
  for (size_t i = 0; i + 6 <= text.size(); ++i)
    if ((text[i] | 0x20) == 'h' && (text[i + 1] | 0x20) == 'e' && (text[i + 2] | 0x20) == 'a' &&
        (text[i + 3] | 0x20) == 'd' && (text[i + 4] | 0x20) == 'e' && (text[i + 5] | 0x20) == 'r')
      return true;
  return false;
}

// A header-like key: dotted, its last component holding "header".
#define QV_HEADER_KEY R"re([^\s=\x00]*\.[^\s=.\x00]*header[^\s=.\x00]*)re"

}  // namespace

bool is_header_key(std::string_view key) {
  // Checked for every argument of every command: compiled only for a key that may match.
  if (!contains_header_word(key)) return false;
  static const RE2 header_key(R"re((?i))re" QV_HEADER_KEY);
  return RE2::FullMatch(key, header_key);
}

std::string mask_secrets(std::string_view text) {
  std::string out(text);
  // The expressions are compiled on first need: most texts hold neither a header key nor a URL.
  if (contains_header_word(text)) {
    static const RE2 header_eq(R"re((?i)((?:^|[\s\x00]))re" QV_HEADER_KEY R"re(=)(?:\*\*\*(\s|$)|[^\n\x00]*))re");
    static const RE2 header_space(R"re((?i)((?:^|\n)[ \t]*)re" QV_HEADER_KEY R"re( )[^\n\x00]*)re");
    static const RE2 header_z(R"re((?i)((?:^|\x00))re" QV_HEADER_KEY R"re(\n)[^\x00]*)re");
    RE2::GlobalReplace(&out, header_z, R"(\1***)");
    RE2::GlobalReplace(&out, header_eq, R"(\1***\2)");
    RE2::GlobalReplace(&out, header_space, R"(\1***)");
  }
  if (text.find("://") != std::string_view::npos) {
    // Everything between `scheme://` and the last `@` of the authority.
    static const RE2 url_userinfo(R"re(([A-Za-z][A-Za-z0-9+.\-]*://)[^/?#\s\x00"<>]*@)re");
    RE2::GlobalReplace(&out, url_userinfo, R"(\1***@)");
  }
  return out;
}

#undef QV_HEADER_KEY

}  // namespace qv::logging
