/*
 * Wraps utf8proc's decoder so that callers can step through text holding invalid bytes.
 */
#include "styling/text.hpp"

#include <utf8proc.h>

namespace qv::styling::text {

int32_t decode(std::string_view text, size_t pos, size_t& len) {
  utf8proc_int32_t cp = -1;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  // Covers both an error and no bytes left; the length of 1 keeps a caller's loop moving.
  if (n <= 0) {
    len = 1;
    return -1;
  }
  len = static_cast<size_t>(n);
  return cp;
}

}  // namespace qv::styling::text
