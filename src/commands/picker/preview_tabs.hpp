#pragma once
// The preview's eight tabs: what each is called, when a row has content for it, the tab bar
// drawn above the pane, the note lines the tabs show, and the pane text put together.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cache/records.hpp"
#include "styling/style.hpp"

namespace qv::commands::listing::model {
struct ListItem;
}

namespace qv::commands::picker {

inline constexpr uint8_t kTabCount = 8;
inline constexpr uint8_t kDiffTab = 1, kWorkingTab = 2, kCommittedTab = 3, kLogTab = 4, kRemoteTab = 5,
                         kSummaryTab = 6, kPrTab = 7, kCommentsTab = 8;

struct TabInfo {
  std::string_view label;
  std::string_view verb, noun;  // the placeholder while the text is not there
};
// Tabs 1 to 8; any other number is a broken invariant.
const TabInfo& tab_info(uint8_t tab);

// `text` dim, closed by what dimming switched on: "\e[2m<text>\e[22m".
std::string dimmed(std::string_view text);

// The symbols of note lines, and the style reset.
inline const std::string kInfoSymbol = dimmed("○");
inline const std::string kWarningSymbol = styling::wrap(styling::Style().fg(styling::colors::yellow), "▲");
inline const std::string kHintSymbol = dimmed("↳");
inline constexpr std::string_view kResetStyle = styling::kReset;

// "<symbol>\e[0m <text>\n".
std::string symbol_note(std::string_view symbol, std::string_view text);
// "<symbol>\e[0m \e[1m<label>\e[22m\e[0m <text>\n".
std::string row_note(std::string_view symbol, std::string_view label, std::string_view text);
// "▲\e[0m Could not load the <what> for <label in bold>\n".
std::string load_failure(std::string_view label, std::string_view what);
// "↳ \e[2m<verb> <noun>…\e[22m\n".
std::string progress_note(std::string_view verb, std::string_view noun);
// A value named inside a note's text, bold: "\e[1m<value>\e[22m\e[0m".
std::string note_value(std::string_view value);

// Which tabs a list row has content for, as far as the list knows: one byte each for
// "changes", "tracked changes", "own commits" and "differs from upstream"; 0 no, 1 yes,
// 2 not computed yet.
struct TabState {
  uint8_t bytes[4] = {2, 2, 2, 2};
  bool yes(size_t i) const { return bytes[i] != 0; }
  bool operator==(const TabState&) const = default;
};
TabState tab_state_of(const listing::model::ListItem& item);

// A row's pull request: not fetched yet, none, or the record.
struct PrState {
  enum class Kind : uint8_t { NotFetched, NoPr, Record };
  Kind kind = Kind::NotFetched;
  cache::PrStatus record;
  bool has_number() const { return kind == Kind::Record && record.number.has_value(); }
  bool operator==(const PrState&) const = default;
};
PrState pr_state_of(const listing::model::ListItem& item);

// The row kinds of the tab rules.
enum class RowKind : uint8_t { List = 0, ListWithSummaries = 1, PullRequest = 2 };

struct TabAvailability {
  bool working = false, committed = false, remote = false, summary = false, pr = false;
  bool has(uint8_t tab) const;
};
TabAvailability tab_availability(RowKind kind, const TabState& state, bool upstream, const PrState& pr);

// The tab shown after a step of +1 or -1 from `start`: the next one with content, wrapping.
uint8_t step_tab(uint8_t start, int step, const TabAvailability& available);

// The bar of the eight tabs; the compact form (other tabs by number) when the full one is
// wider than the pane.
std::string tab_bar(uint8_t active, const TabAvailability& available, size_t pane_width);

extern const std::string kPreviewHelpLine;

// Bar, help line, then the body, cut after its 60000th line with a note above it.
std::string pane_text(std::string_view bar, std::string_view body);

}  // namespace qv::commands::picker
