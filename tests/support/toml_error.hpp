#pragma once
// The caret display of a TOML syntax fault, for test failure messages and render tests.

#include <string>
#include <string_view>

#include "toml/error.hpp"

namespace qvtest {

inline std::string render(const qv::toml::ParseError& e) {
  return qv::toml::render_error(e.text ? std::string_view(*e.text) : std::string_view(), e.span, e.text_message);
}

}  // namespace qvtest
