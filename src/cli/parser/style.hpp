#pragma once
// The help and error styles of the command tree. Texts carry their escape sequences; the
// output stream removes them when colour is off.

#include <string>
#include <string_view>

#include "styling/style.hpp"

namespace qv::cli::parser::style {

using styling::Style;
namespace c = styling::colors;

inline const Style kHeader = Style().bold().fg(c::green);       // section headers
inline const Style kError = Style().bold().fg(c::red);          // "error:"
inline const Style kUsage = Style().bold().fg(c::green);        // "Usage:"
inline const Style kLiteral = Style().bold().fg(c::cyan);       // command and option names
inline const Style kPlaceholder = Style().fg(c::cyan);          // value names
inline const Style kValid = Style().bold().fg(c::green);        // valid values in messages
inline const Style kInvalid = Style().bold().fg(c::yellow);     // invalid values in messages
inline const Style kTip = Style().fg(c::yellow);                // "tip:" after a mistyped word
inline const Style kBold = Style().bold();

using styling::paint;

// Bold span inside help texts: bold on, the text, all attributes off.
inline std::string bold(std::string_view text) { return paint(kBold, text); }

}  // namespace qv::cli::parser::style
