#pragma once
// OSC 8 terminal hyperlinks.

#include <string>
#include <string_view>

namespace qv::styling::hyperlink {

// "\x1b]8;;URL\x1b\\TEXT\x1b]8;;\x1b\\", the URL through `link_target`.
std::string link(std::string_view url, std::string_view text);

// A link target that cannot end its sequence: control characters (C0, DEL, C1) and bytes
// that are not UTF-8 percent-encoded, everything else as given.
std::string link_target(std::string_view url);

// The link when stderr supports hyperlinks (supports_hyperlinks), else the text alone.
std::string link_if_supported(std::string_view url, std::string_view text);

// Whether the terminal on stderr renders OSC 8 links: FORCE_HYPERLINK decides when set
// ("0" off); otherwise only a colour terminal known to support them.
bool supports_hyperlinks();

// Replaces every OSC 8 link by its visible text; an opening sequence without a closing one
// is deleted; a malformed sequence ends the stripping.
std::string strip_hyperlinks(std::string_view text);

}  // namespace qv::styling::hyperlink
