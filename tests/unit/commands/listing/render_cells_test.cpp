// The cell helpers of the list table: two-count cells and their abbreviations, the URL
// cell in each link mode, path texts, the dev-server port rule.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/listing/collect/tasks.hpp"
#include "commands/listing/layout.hpp"
#include "commands/listing/render.hpp"

namespace {

using namespace qv::commands::listing;
using layout::ColumnKind;
using layout::HyperlinkMode;

// Flattens the segments into one string with their escape codes, so the tests compare exact bytes:
// padding, colours and resets all count.
std::string rendered(const std::vector<qv::styling::line::StyledSegment>& segments) {
  std::string out;
  render::append_rendered_segments(segments, out);
  return out;
}

TEST(ListRenderCells, TwoCountCells) {
  struct Case {
    ColumnKind kind;
    uint64_t a, b;
    std::string cell;
  };
  const std::string green = "\x1b[32m", red = "\x1b[31m", dim_red = "\x1b[2m\x1b[31m", reset = "\x1b[0m";
  const std::string bold_green = "\x1b[1m\x1b[32m";
  // A WorkingDiff cell is 9 columns wide: two halves of a sign plus three digits, with a space
  // between, so 12/3 is " +12", " ", "  -3". A count too long for its half is cut down to hundreds
  // (C) or thousands (K) and turns bold: 999 still fits, 1234 gives +1K, 10000 gives +∞.
  // AheadBehind halves hold two digits, so 150 becomes ↑1C in a 7-column cell. A zero count leaves
  // its half blank, which keeps rows aligned.
  const std::vector<Case> cases = {
      {ColumnKind::WorkingDiff, 0, 0, "         "},
      {ColumnKind::WorkingDiff, 12, 3, " " + green + "+12" + reset + " " + "  " + red + "-3" + reset},
      {ColumnKind::WorkingDiff, 1234, 5, " " + bold_green + "+1K" + reset + " " + "  " + red + "-5" + reset},
      {ColumnKind::WorkingDiff, 0, 7, "    " + std::string(" ") + "  " + red + "-7" + reset},
      {ColumnKind::WorkingDiff, 10000, 0, "  " + bold_green + "+∞" + reset + "     "},
      {ColumnKind::WorkingDiff, 999, 0, green + "+999" + reset + "     "},
      {ColumnKind::AheadBehind, 150, 0, bold_green + "↑1C" + reset + "    "},
      {ColumnKind::AheadBehind, 4, 0, " " + green + "↑4" + reset + "    "},
      // An abbreviated dimmed count loses its dimming instead of gaining bold.
      {ColumnKind::AheadBehind, 0, 312, "   " + std::string(" ") + "\x1b[31m" + "↓3C" + reset},
      {ColumnKind::Upstream, 2, 1, " " + green + "⇡2" + reset + " " + " " + dim_red + "⇣1" + reset},
      {ColumnKind::BranchDiff, 2345, 0, " " + bold_green + "+2K" + reset + "     "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.debug_text() + " " + std::to_string(c.a) + "/" + std::to_string(c.b));
    EXPECT_EQ(rendered(render::render_diff_cell(layout::diff_format(c.kind), c.a, c.b)), c.cell);
  }

  // A column wider than its digits right-aligns the pair.
  auto wide = layout::diff_format(ColumnKind::WorkingDiff);
  // The pair itself still takes 9 columns, so the 3 extra ones go to its left: 3 + 2 spaces before
  // +1, then the separator and the blank 4-column half.
  wide.total_width = 12;
  EXPECT_EQ(rendered(render::render_diff_cell(wide, 1, 0)), "     " + green + "+1" + reset + "     ");
}

// These counts are neither padded nor abbreviated: 12345 stays whole where the cell would show ∞.
// A zero side drops out together with its separating space, and two zeros give no text at all.
TEST(ListRenderCells, DiffCountsWithoutReservation) {
  auto f = layout::diff_format(ColumnKind::WorkingDiff);
  EXPECT_EQ(render::format_diff_counts(f, 0, 0), std::nullopt);
  EXPECT_EQ(render::format_diff_counts(f, 12345, 0), "\x1b[32m+12345\x1b[0m");
  EXPECT_EQ(render::format_diff_counts(f, 3, 4), "\x1b[32m+3\x1b[0m \x1b[31m-4\x1b[0m");
  EXPECT_EQ(render::format_diff_counts(layout::diff_format(ColumnKind::AheadBehind), 0, 2),
            "\x1b[2m\x1b[31m↓2\x1b[0m");
}

TEST(ListRenderCells, DevServerPortOfUrlCells) {
  struct Case {
    const char* url;
    std::optional<uint16_t> port;
  };
  // A port counts just in the host part, so the colon in a path or inside IPv6 brackets gives
  // none. A leading + is accepted, a minus or trailing letter is not, 65536 is one past uint16_t,
  // and the scheme must be lowercase.
  const std::vector<Case> cases = {
      {"http://localhost:3000/app", 3000}, {"https://x.test:+80", 80},   {"http://x:65535", 65535},
      {"http://x:65536", std::nullopt},    {"https://x.test/a:1", std::nullopt},
      {"http://[::1]", std::nullopt},      {"http://[::1]:8080?q", 8080}, {"HTTP://x:1", std::nullopt},
      {"ftp://x:21", std::nullopt},        {"http://x:", std::nullopt},   {"http://x:+", std::nullopt},
      {"http://x:-1", std::nullopt},       {"http://x:8a", std::nullopt}, {"http://x:80#frag", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(collect::url_port(c.url), c.port);
  }
}

TEST(ListRenderCells, UrlCell) {
  // From the outside in: underline on, the OSC 8 link opened with the full URL, the short visible
  // text, link closed, underline off.
  EXPECT_EQ(render::format_url_cell("http://localhost:12345", HyperlinkMode::Terminal),
            "\x1b[4m\x1b]8;;http://localhost:12345\x1b\\:12345\x1b]8;;\x1b\\\x1b[24m");
  EXPECT_EQ(render::format_url_cell("http://localhost:12345", HyperlinkMode::Picker), ":12345");
  EXPECT_EQ(render::format_url_cell("http://localhost:12345", HyperlinkMode::None), "http://localhost:12345");
  // Without a port there is no short text, so even Terminal mode shows the whole URL and makes no
  // link.
  EXPECT_EQ(render::format_url_cell("https://app.test", HyperlinkMode::Terminal), "https://app.test");
  // A URL rendered from a branch name cannot drive the terminal or end the link early: the
  // link's target is percent-encoded.
  EXPECT_EQ(render::format_url_cell("http://x\x1b]8;;evil\x07:80", HyperlinkMode::Terminal),
            "\x1b[4m\x1b]8;;http://x%1B]8;;evil%07:80\x1b\\:80\x1b]8;;\x1b\\\x1b[24m");
  EXPECT_EQ(render::format_url_cell("http://x\x1b[2J", HyperlinkMode::Terminal), "http://x\\u{1b}[2J");
  EXPECT_EQ(render::format_url_cell("http://a\nb:80", HyperlinkMode::Terminal),
            "\x1b[4m\x1b]8;;http://a%0Ab:80\x1b\\:80\x1b]8;;\x1b\\\x1b[24m");
}

TEST(ListRenderCells, PathText) {
  struct Case {
    const char* path;
    const char* base;
    std::string text;
  };
  // The base itself is ".", with or without a trailing slash. Containment goes by whole path
  // components: /r/main.feat starts with the text /r/main but is a sibling, so it gets "../".
  const std::vector<Case> cases = {
      {"/r/main", "/r/main", "."},
      {"/r/main/", "/r/main", "."},
      {"/r/main/.wt/feat", "/r/main", "./.wt/feat"},
      {"/r/main.feat", "/r/main", "../main.feat"},
      {"/r/x/y", "/r/main", "../x/y"},
      {"/r/odd\nname", "/r/main", "../odd\\nname"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(render::path_text(c.path, c.base), c.text);
  }
}

}  // namespace
