#pragma once
// One word of shell text: every path or other outside word a test puts into a script goes
// through sh_quote, so that a temporary root with a space or a quote reads back unchanged.

#include <string>

namespace qvtest {

inline std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace qvtest
