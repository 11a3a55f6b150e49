/*
 * Formats user-facing messages from a single table that gives each kind its glyph, its style and
 * whether the style reaches the text. The per-kind functions only choose a kind; the shared
 * formatter wraps glyph and text separately, leaving the space between them unstyled. The label,
 * bold and underline helpers use the same wrapping, so they close with specific off codes instead
 * of a full reset.
 */
#include "styling/message.hpp"

#include "styling/wraps.hpp"

namespace qv::styling {
namespace {

struct KindStyle {
  std::string_view glyph;
  Style style;
  // When false, only the glyph is styled and the text is appended as given; Info is the one kind
  // that does so.
  bool style_text;
};

KindStyle style_of(MessageKind kind) {
  switch (kind) {
    case MessageKind::Success: return {"✓", Style().fg(colors::green), true};
    case MessageKind::Error: return {"✗", Style().fg(colors::red), true};
    case MessageKind::Warning: return {"▲", Style().fg(colors::yellow), true};
    case MessageKind::Progress: return {"◎", Style().fg(colors::cyan), true};
    case MessageKind::Prompt: return {"❯", Style().fg(colors::cyan), true};
    case MessageKind::Info: return {"○", Style().dim(), false};
    case MessageKind::Hint: return {"↳", Style().dim(), true};
  }
  // Reached only for a value outside the enumerators; such a message is a space and the plain
  // text.
  return {"", Style(), false};
}

}  // namespace

std::string_view glyph(MessageKind kind) { return style_of(kind).glyph; }

std::string format_message(MessageKind kind, std::string_view text) {
  const KindStyle s = style_of(kind);
  std::string out = wrap(s.style, s.glyph);
  out += ' ';
  if (s.style_text) out += wrap(s.style, text);
  else out += text;
  return out;
}

std::string success_message(std::string_view t) { return format_message(MessageKind::Success, t); }
std::string error_message(std::string_view t) { return format_message(MessageKind::Error, t); }
std::string warning_message(std::string_view t) { return format_message(MessageKind::Warning, t); }
std::string progress_message(std::string_view t) { return format_message(MessageKind::Progress, t); }
std::string prompt_message(std::string_view t) { return format_message(MessageKind::Prompt, t); }
std::string info_message(std::string_view t) { return format_message(MessageKind::Info, t); }
std::string hint_message(std::string_view t) { return format_message(MessageKind::Hint, t); }

std::string cyan_label(std::string_view label, std::optional<std::string_view> value) {
  std::string out = colored(colors::cyan, label);
  // Tests for presence, not content: an empty value still adds the space after the label.
  if (value) {
    out += ' ';
    out += *value;
  }
  return out;
}

std::string bold(std::string_view text) { return wrap(Style().bold(), text); }

std::string underline(std::string_view text) { return wrap(Style().underline(), text); }

// The codes go around the command's own text, which passes through the plain-text overload
// unchanged.
std::string bold(const path::ShellCommand& command) { return bold(command.text()); }
std::string underline(const path::ShellCommand& command) { return underline(command.text()); }

}  // namespace qv::styling
