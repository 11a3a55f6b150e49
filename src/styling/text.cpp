#include "styling/text.hpp"

#include <utf8proc.h>

namespace qv::styling::text {

int32_t decode(std::string_view text, size_t pos, size_t& len) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) {
    len = 1;
    return -1;
  }
  len = static_cast<size_t>(n);
  return cp;
}

bool is_white_space(int32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

bool is_valid_utf8(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    size_t len;
    if (decode(t, i, len) < 0) return false;
    i += len;
  }
  return true;
}

std::string_view trim_end(std::string_view t) {
  while (!t.empty()) {
    size_t start = t.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(t[start]) & 0xC0) == 0x80) --start;
    size_t len;
    int32_t cp = decode(t, start, len);
    if (start + len != t.size() || !is_white_space(cp)) break;
    t = t.substr(0, start);
  }
  return t;
}

std::string_view trim(std::string_view t) {
  t = trim_end(t);
  while (!t.empty()) {
    size_t len;
    int32_t cp = decode(t, 0, len);
    if (!is_white_space(cp)) break;
    t.remove_prefix(len);
  }
  return t;
}

size_t char_count(std::string_view t) {
  size_t n = 0;
  for (size_t i = 0; i < t.size(); ++n) {
    size_t len;
    decode(t, i, len);
    i += len;
  }
  return n;
}

}  // namespace qv::styling::text
