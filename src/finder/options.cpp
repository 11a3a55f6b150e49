/*
 * Turns the finder's textual options into checked values: height, colours, preview pane and key
 * bindings. validate runs the parsers in turn and stops at the first error, so a ValidOptions
 * comes back only when every part was accepted. Most errors quote the text that caused them.
 * bind_custom works on a result that is already validated and fills a different map from the one
 * validate fills.
 */
#include "finder/finder.hpp"


#include "finder/keys.hpp"
#include "utils/text.hpp"

namespace qv::finder {
namespace {

std::optional<size_t> parse_size(std::string_view text) { return utils::parse_digits(text); }

// The actions a binding may name; those marked take an argument.
struct ActionSpec {
  std::string_view name;
  // Only true is enforced: it makes an empty argument an error.
  bool argument;
};
constexpr ActionSpec kActions[] = {
    {"accept", false},          {"abort", false},      {"reload", true},         {"toggle-preview", false},
    {"ignore", false},          {"preview-up", true},  {"preview-down", true},   {"up", false},
    {"down", false},            {"page-up", false},    {"page-down", false},     {"backward-delete-char", false},
    {"backward-kill-word", false}, {"unix-line-discard", false}, {"clear-query", false}, {"refresh-preview", false},
};

}  // namespace

Result<Action> parse_action(std::string_view text) {
  Action action;
  size_t open = text.find('(');
  if (open == std::string_view::npos) {
    action.name = std::string(text);
  } else {
    if (!text.ends_with(')')) return Error::msg("unclosed argument in action '" + std::string(text) + "'");
    action.name = std::string(text.substr(0, open));
    // Drops the first '(' and the last ')': "reload(ls)" has 10 characters with '(' at 6, so 10 -
    // 6 - 2 = 2 characters remain, "ls". Parentheses inside the argument survive.
    action.argument = std::string(text.substr(open + 1, text.size() - open - 2));
  }
  for (const auto& spec : kActions)
    if (spec.name == action.name) {
      // The number is only checked here; the action keeps its argument as text.
      if ((action.name == "preview-up" || action.name == "preview-down") && !parse_size(action.argument))
        return Error::msg("'" + action.name + "' needs a number of lines");
      if (spec.argument && action.argument.empty())
        return Error::msg("'" + action.name + "' needs an argument");
      return action;
    }
  return Error::msg("unknown action '" + action.name + "'");
}

// Parts may come in any order, empty ones are skipped, and a later part of the same sort replaces
// an earlier one. "down:12:hidden" gives side Down, size 12 and hidden set.
Result<PreviewWindow> parse_preview_window(std::string_view text) {
  PreviewWindow window;
  // Returns before the side and size are filled in below, so an empty text gives the
  // default-constructed window.
  if (text.empty()) return window;
  for (auto part : utils::split(text, ':')) {
    if (part.empty()) continue;
    if (part == "hidden") {
      window.hidden = true;
    } else if (part == "right" || part == "down") {
      window.side = part == "right" ? PreviewWindow::Side::Right : PreviewWindow::Side::Down;
    } else if (auto n = parse_size(part.ends_with('%') ? part.substr(0, part.size() - 1) : part)) {
      window.size = *n;
    } else {
      return Error::msg("invalid preview window '" + std::string(text) + "'");
    }
  }
  // A text that gives only a size or only "hidden" still describes a pane, so it gets a side.
  if (window.side == PreviewWindow::Side::None) window.side = PreviewWindow::Side::Right;
  if (window.size == 0) window.size = 1;
  return window;
}

Result<Colors> parse_colors(std::string_view text) {
  Colors colors;
  for (auto part : utils::split(text, ',')) {
    if (part.empty()) continue;
    size_t colon = part.find(':');
    if (colon == std::string_view::npos) return Error::msg("invalid colour '" + std::string(part) + "'");
    std::string_view name = part.substr(0, colon), value = part.substr(colon + 1);
    std::optional<styling::Color> color;
    // "-1" means no colour, and it overwrites too: "fg:1,fg:-1" ends with fg unset.
    if (value != "-1") {
      auto n = parse_size(value);
      // Must precede the cast to uint8_t, which would turn 256 into 0.
      if (!n || *n > 255) return Error::msg("invalid colour '" + std::string(part) + "'");
      color = styling::Color::palette(static_cast<uint8_t>(*n));
    }
    if (name == "fg") colors.fg = color;
    else if (name == "bg") colors.bg = color;
    else if (name == "header") colors.header = color;
    else if (name == "matched") colors.matched = color;
    else if (name == "current") colors.current = color;
    else if (name == "current_bg") colors.current_bg = color;
    else if (name == "current_match") colors.current_match = color;
    else return Error::msg("unknown colour name '" + std::string(name) + "'");
  }
  return colors;
}

Result<ValidOptions> validate(Options options) {
  ValidOptions valid;
  std::string_view height = options.height;
  // "40%" sets height_percent to 40, "10" sets height_lines to 10; the other field is left alone.
  // Zero is refused in both forms.
  if (height.ends_with('%')) {
    auto n = parse_size(height.substr(0, height.size() - 1));
    if (!n || *n == 0 || *n > 100) return Error::msg("invalid height '" + options.height + "'");
    valid.height_percent = *n;
  } else {
    auto n = parse_size(height);
    if (!n || *n == 0) return Error::msg("invalid height '" + options.height + "'");
    valid.height_lines = *n;
  }
  QV_TRY(valid.colors, parse_colors(options.colors));
  QV_TRY(valid.preview, parse_preview_window(options.preview_window));
  for (const auto& binding : options.bindings) {
    // The search starts at 1 so that a colon can itself be the key text: "::abort" splits into ":"
    // and "abort". Later colons stay in the action.
    size_t colon = binding.find(':', 1);
    if (colon == std::string::npos) return Error::msg("invalid binding '" + binding + "'");
    auto key = parse_key_name(std::string_view(binding).substr(0, colon));
    if (!key) return Error::msg("unknown key in binding '" + binding + "'");
    QV_TRY(auto action, parse_action(std::string_view(binding).substr(colon + 1)));
    // A later binding for the same key replaces the earlier one.
    valid.bindings[*key] = std::move(action);
  }
  // Moved last, because height is a view into options.height and the loop reads options.bindings.
  valid.options = std::move(options);
  return valid;
}

// An unknown key returns false and changes nothing; a known one replaces any action it had.
bool bind_custom(ValidOptions& options, std::string_view key, CustomAction action) {
  auto name = parse_key_name(key);
  if (!name) return false;
  options.custom[*name] = std::move(action);
  return true;
}

}  // namespace qv::finder
