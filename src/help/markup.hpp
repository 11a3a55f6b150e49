#pragma once
// The help texts' site conventions turned into the documentation site's fragments (demo
// figures, the colour legend, experimental badges, the issue link), or removed for the plain
// page, and the code fences of the plain markdown help normalised.

#include <string>
#include <string_view>

namespace qv::help {

// Web form (`plain` false): each "<!-- demo: … -->" marker becomes a figure and the result
// passes `convert_for_web`. Plain form: the markers (and one line feed after each) go.
std::string render_demo_figures(bool plain, std::string_view text);

// Experimental headings split into heading and badge (outside code fences), then the fixed
// replacements: colour legend spans, the experimental badge, the issue link.
std::string convert_for_web(std::string_view text);

// "```text\n" becomes "```\n", then "```console\n" becomes "```bash\n".
std::string normalize_code_fences(std::string_view text);

// Whether the line, after leading white space, opens or closes a code fence.
bool is_code_fence(std::string_view line);

}  // namespace qv::help
