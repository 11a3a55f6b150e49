/*
 * Turns the conventions of the help texts into web fragments, or strips the demo markers for plain
 * output. For the web, the text with its figures goes on to convert_for_web, which splits
 * experimental headings before it makes its literal replacements. The functions share no mutable
 * state and return new strings. The page builder uses the same fence test, so both agree on which
 * rows belong to a code block.
 */
#include "help/markup.hpp"

#include <vector>

#include "utils/product.hpp"
#include "utils/text.hpp"
#include "utils/text_edit.hpp"

namespace qv::help {
namespace {

constexpr std::string_view kDemoOpen = "<!-- demo: ";
constexpr std::string_view kCommentClose = " -->";
constexpr std::string_view kExperimentalSuffix = " [experimental]";

// Reads the marker's content as a file, an optional size and, after the first bar, an optional
// caption. "qv-merge.gif 1600x900 | Merging" gives the file "qv-merge.gif", the alt text "qv merge
// demo", width 1600, height 900 and the caption "Merging". A second word without an "x" sets no
// size.
std::string demo_figure(std::string_view content) {
  std::string_view left = content;
  std::string caption;
  if (auto bar = content.find('|'); bar != std::string_view::npos) {
    left = content.substr(0, bar);
    caption = std::string(utils::trim_unicode(content.substr(bar + 1)));
  }
  auto words = utils::unicode_words(left, 2);
  std::string file = words.empty() ? std::string() : std::string(words[0]);
  std::string name = file;
  while (name.size() >= 4 && name.compare(name.size() - 4, 4, ".gif") == 0) name.resize(name.size() - 4);
  for (char& c : name)
    if (c == '-') c = ' ';
  std::string size;
  if (words.size() > 1)
    if (std::string dims(words[1]); dims.find('x') != std::string::npos) {
      size_t x = dims.find('x');
      size = " width=\"" + dims.substr(0, x) + "\" height=\"" + dims.substr(x + 1) + "\"";
    }
  std::string caption_element = caption.empty() ? "" : "\n<figcaption>" + caption + "</figcaption>";
  return "<figure class=\"demo\">\n<picture>\n  <source srcset=\"/assets/docs/dark/" + file +
         "\" media=\"(prefers-color-scheme: dark)\">\n  <img src=\"/assets/docs/light/" + file + "\" alt=\"" + name +
         " demo\"" + size + ">\n</picture>" + caption_element + "\n</figure>\n";
}

// Experimental headings outside code fences become the heading, an empty line and the badge.
std::string split_experimental_headings(std::string_view text) {
  if (text.find(kExperimentalSuffix) == std::string_view::npos) return std::string(text);
  std::string out;
  bool in_fence = false;
  auto lines = utils::split(text, '\n');
  // A final line feed leaves an empty last piece; without this the loop would write one line too
  // many.
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  for (std::string_view line : lines) {
    std::string_view body = line;
    bool cr = !body.empty() && body.back() == '\r';
    if (cr) body.remove_suffix(1);
    // A fence line flips the state and any other line keeps it, so a shell comment that starts
    // with "#" inside a block is not taken for a heading.
    in_fence = in_fence != is_code_fence(body);
    if (!in_fence && !body.empty() && body.front() == '#' && body.size() >= kExperimentalSuffix.size() &&
        body.substr(body.size() - kExperimentalSuffix.size()) == kExperimentalSuffix) {
      out += std::string(body.substr(0, body.size() - kExperimentalSuffix.size())) + "\n\n[experimental]\n";
    } else {
      out += std::string(line) + "\n";
    }
  }
  // The loop ends each line with a line feed, so the last one goes when the input had none.
  if (text.empty() || text.back() != '\n') out.pop_back();
  return out;
}

}  // namespace

bool is_code_fence(std::string_view line) {
  size_t start = line.find_first_not_of(" \t");
  return start != std::string_view::npos && line.substr(start, 3) == "```";
}

std::string render_demo_figures(bool plain, std::string_view input) {
  std::string text(input);
  // Each pass searches from the start again, because the replacement has shifted the offsets. A
  // marker that is never closed ends the loop and stays in the text.
  while (true) {
    size_t open = text.find(kDemoOpen);
    if (open == std::string::npos) break;
    size_t close = text.find(kCommentClose, open + kDemoOpen.size());
    if (close == std::string::npos) break;
    size_t end = close + kCommentClose.size();
    if (plain) {
      if (end < text.size() && text[end] == '\n') ++end;
      text.erase(open, end - open);
    } else {
      std::string content = text.substr(open + kDemoOpen.size(), close - open - kDemoOpen.size());
      text.replace(open, end - open, demo_figure(content));
    }
  }
  return plain ? text : convert_for_web(text);
}

std::string convert_for_web(std::string_view input) {
  // This has to come before the badge replacement below, which would consume the "[experimental]"
  // suffix that marks these headings.
  std::string text = split_experimental_headings(input);
  struct Legend {
    std::string_view symbol, colour, name;
  };
  static constexpr Legend kLegend[] = {
      {"#", "#0a0", "green"}, {"#", "#00a", "blue"},   {"#", "#a00", "red"},    {"#", "#a0a", "magenta"},
      {"#", "#0aa", "cyan"},  {"#", "#a60", "yellow"}, {"⚠", "#a60", "yellow"}, {"#", "#888", "gray"},
  };
  // The colour name must follow the symbol: "`#` green" becomes a "#" coloured #0a0, then "
  // green", while a "#" in backticks elsewhere stays as it is.
  for (const auto& l : kLegend)
    text = utils::replace_all(std::move(text), "`" + std::string(l.symbol) + "` " + std::string(l.name),
                              "<span style='color:" + std::string(l.colour) + "'>" + std::string(l.symbol) +
                                  "</span> " + std::string(l.name));
  text = utils::replace_all(std::move(text), "[experimental]", "<span class=\"badge-experimental\"></span>");
  std::string repository(utils::kRepositoryUrl);
  return utils::replace_all(std::move(text), "Open an issue at " + repository + ".",
                            "[Open an issue](" + repository + "/issues).");
}

std::string normalize_code_fences(std::string_view text) {
  // The line feed is part of the match, so an info string with further words after "text" or
  // "console" is left alone.
  return utils::replace_all(utils::replace_all(std::string(text), "```text\n", "```\n"), "```console\n", "```bash\n");
}

}  // namespace qv::help
