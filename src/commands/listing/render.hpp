#pragma once
// Rows and the header line of the list table, drawn to the geometry of a ListLayout.
//
// The full renderer draws every column from the row's data; the skeleton renderer draws
// the identity columns and a placeholder for every task-driven one. Both give lines of the
// same geometry, so the live table can swap one for the other in place. Every text that
// comes from outside (branch names, paths, subjects, summaries, URLs, markers, custom
// cells) has its control characters escaped before it reaches a cell, so a row is always
// exactly one terminal line.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/listing/layout.hpp"
#include "commands/listing/model/item.hpp"
#include "styling/line.hpp"

namespace qv::commands::listing::render {

// The URL cell: ":port" as an underlined OSC 8 link to the URL in a terminal, ":port" alone
// in the picker, else the URL. Control characters of the URL are escaped in the visible
// text and in the link target.
std::string format_url_cell(std::string_view url, layout::HyperlinkMode mode);

// A worktree path relative to the base: ".", "./name", "../x/y"; the display form of the
// path when no relative form exists. Control characters escaped.
std::string path_text(const std::filesystem::path& path, const std::filesystem::path& base);

// One count in `digits` reserved cells with its symbol, abbreviated ("1K", "3C", "∞") and
// drawn brighter when it does not fit.
std::vector<styling::line::StyledSegment> format_count(uint64_t count, size_t digits, std::string_view symbol,
                                                       const styling::Style& style, layout::DiffVariant variant);

// The two-count cell of a diff column.
std::vector<styling::line::StyledSegment> render_diff_cell(const layout::DiffColumnFormat& format, uint64_t a,
                                                           uint64_t b);

// The counts as "<style>+12<reset> <style>-3<reset>" without reservation or abbreviation;
// none when both are 0.
std::optional<std::string> format_diff_counts(const layout::DiffColumnFormat& format, uint64_t a, uint64_t b);

// The symbols of a diff variant: "+"/"-", "↑"/"↓", "⇡"/"⇣".
std::pair<std::string_view, std::string_view> diff_symbols(layout::DiffVariant variant);

// Appends each segment's rendering to `out`.
void append_rendered_segments(const std::vector<styling::line::StyledSegment>& segments, std::string& out);

// The full line of a row, every column from the row's data; `gutter` replaces the row's own
// gutter symbol ("@", "^", "+", "/", "|"), as a pull-request row's "#".
styling::line::StyledLine render_item_line(const layout::ListLayout& layout, const model::ListItem& item,
                                           std::string_view placeholder,
                                           std::optional<std::string_view> gutter = std::nullopt);
// The skeleton line: identity columns from data, task-driven columns as the placeholder.
styling::line::StyledLine render_row(const layout::ListLayout& layout, const model::ListItem& item,
                                     std::string_view placeholder);
styling::line::StyledLine render_header_line(const layout::ListLayout& layout);

// The line as one string ("" for an empty line).
std::string line_string(const styling::line::StyledLine& line);
std::string render_item_string(const layout::ListLayout& layout, const model::ListItem& item,
                               std::string_view placeholder);
std::string render_header_string(const layout::ListLayout& layout);

// Every row as a string: in full where `has_result[i]` is set, else in
// skeleton form.
std::vector<std::string> render_rows(const layout::ListLayout& layout, const std::vector<model::ListItem>& items,
                                     const std::vector<bool>& has_result, std::string_view placeholder);
std::vector<std::string> render_skeleton_rows(const layout::ListLayout& layout,
                                              const std::vector<model::ListItem>& items, std::string_view placeholder);

}  // namespace qv::commands::listing::render
