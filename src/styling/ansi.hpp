#pragma once
// ANSI-aware text helpers: finding and removing escape sequences, following the SGR state
// through a text, and cutting a styled text by its visible bytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::styling::ansi {

// Length of the escape sequence starting at text[pos] (which must be ESC): a well-formed
// CSI, OSC (ended by BEL or ESC \\), DCS/APC/PM/SOS (ended by ESC \\), intermediate-byte
// escape (ESC ( B) or two-byte escape. Anything else, an unterminated OSC or an ESC at the
// end included, gives 1: the ESC alone, so the bytes after it stay text.
size_t escape_length(std::string_view text, size_t pos);

// The text without any escape sequence (OSC 8 hyperlinks included); a lone ESC is dropped.
std::string strip(std::string_view text);

// A text made one plain line (a table cell, a one-line label): escape sequences removed,
// tab, line feed and carriage return as a space, other control characters (below 32, 127
// to 159) dropped, white space trimmed.
std::string sanitize_single_line(std::string_view text);

// True when the sequence is an SGR sequence ("\x1b[...m").
bool is_sgr(std::string_view seq);

// Coloured output of an outside tool (git's `--color=always`) for the terminal: its SGR
// sequences kept, everything else as `utils::escape_for_display` writes it.
std::string escape_keeping_sgr(std::string_view text);

// The SGR attributes in effect after a run of sequences.
class SgrState {
 public:
  void apply(std::string_view sgr_sequence);  // ignores sequences that are not SGR
  // The sequences that switch off everything in effect ("" when nothing is).
  std::string closing() const;

 private:
  bool bold_ = false, dim_ = false, italic_ = false, underline_ = false, blink_ = false,
       invert_ = false, hidden_ = false, strike_ = false, fg_ = false, bg_ = false, ul_color_ = false;
};

// The text up to `visible_len` bytes of its visible (escape-free) text, keeping every escape
// sequence that stands before that point, followed by the sequences that switch off the
// SGR attributes still in effect there and that close a hyperlink still open there.
std::string cut(std::string_view text, size_t visible_len);

}  // namespace qv::styling::ansi
