#include "styling/message.hpp"

namespace qv::styling {
namespace {

struct KindStyle {
  std::string_view glyph;
  std::string_view on;
  std::string_view off;
  bool style_text;
};

KindStyle style_of(MessageKind kind) {
  switch (kind) {
    case MessageKind::Success: return {"✓", "\x1b[32m", "\x1b[39m", true};
    case MessageKind::Error: return {"✗", "\x1b[31m", "\x1b[39m", true};
    case MessageKind::Warning: return {"▲", "\x1b[33m", "\x1b[39m", true};
    case MessageKind::Progress: return {"◎", "\x1b[36m", "\x1b[39m", true};
    case MessageKind::Prompt: return {"❯", "\x1b[36m", "\x1b[39m", true};
    case MessageKind::Info: return {"○", "\x1b[2m", "\x1b[22m", false};
    case MessageKind::Hint: return {"↳", "\x1b[2m", "\x1b[22m", true};
  }
  return {"", "", "", false};
}

}  // namespace

std::string_view glyph(MessageKind kind) { return style_of(kind).glyph; }

std::string format_message(MessageKind kind, std::string_view text) {
  const KindStyle s = style_of(kind);
  std::string out;
  out.reserve(text.size() + 32);
  out += s.on;
  out += s.glyph;
  out += s.off;
  out += ' ';
  if (s.style_text) {
    out += s.on;
    out += text;
    out += s.off;
  } else {
    out += text;
  }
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
  std::string out = "\x1b[36m";
  out += label;
  out += "\x1b[39m";
  if (value) {
    out += ' ';
    out += *value;
  }
  return out;
}

std::string bold(std::string_view text) {
  std::string out = "\x1b[1m";
  out += text;
  out += "\x1b[22m";
  return out;
}

std::string underline(std::string_view text) {
  std::string out = "\x1b[4m";
  out += text;
  out += "\x1b[24m";
  return out;
}

}  // namespace qv::styling

#include "path/path.hpp"

namespace qv::styling {

std::string suggest_command(const std::optional<std::filesystem::path>& directory, std::string_view subcommand,
                            const std::vector<std::string>& flags, const std::vector<std::string>& values) {
  std::string out = "qv";
  auto add = [&](std::string_view word) {
    out += ' ';
    out += word;
  };
  if (directory) {
    add("-C");
    add(path::format_path_for_display(*directory));
  }
  add(subcommand);
  for (const auto& f : flags) add(f);
  bool separated = false;
  for (const auto& v : values) {
    if (!separated && v.starts_with("-")) {
      add("--");
      separated = true;
    }
    add(path::shell_quote(v));
  }
  return out;
}

}  // namespace qv::styling
