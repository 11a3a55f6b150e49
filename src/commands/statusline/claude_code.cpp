/*
 * Reads the agent's JSON record and shapes the status line parts that depend on it. read_record
 * passes stdin to parse_record, which fills a StatuslineContext or gives none; the caller then
 * hands its parts to format_dir, context_text and pace_cell, which never look at the JSON again.
 * names_branch works on the text format_dir made. pace_cell takes its choice of window from
 * limit_risk and its colour from expected_capped_fraction.
 */
#include "commands/statusline/claude_code.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>
#include <utf8proc.h>

#include "commands/statusline/reset_time.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "logging/logging.hpp"
#include "styling/style.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

namespace qv::commands::statusline {
namespace {

using listing::layout::ColumnKind;
using listing::model::StatuslineSegment;

// The value at a pointer of plain member names ("/a/b"); none when a step is missing.
const json::Node* at(const json::Node& root, std::initializer_list<std::string_view> steps) {
  const json::Node* node = &root;
  for (auto step : steps) {
    if (node->kind != json::Node::Kind::Object) return nullptr;
    const json::Node* next = nullptr;
    // The scan stops at the first match, so the earlier of two members with the same name counts.
    for (const auto& m : node->members)
      if (m.first == step) {
        next = &m.second;
        break;
      }
    if (!next) return nullptr;
    node = next;
  }
  return node;
}

std::optional<double> number(const json::Node* n) {
  // Null is accepted so that the result of `at` can be passed straight in; number and integer both
  // turn a missing step into none.
  if (!n) return std::nullopt;
  switch (n->kind) {
    case json::Node::Kind::Integer: return static_cast<double>(n->integer);
    case json::Node::Kind::Unsigned: return static_cast<double>(n->unsigned_value);
    case json::Node::Kind::Float: return std::strtod(n->text.c_str(), nullptr);
    default: return std::nullopt;
  }
}

// Only an integer that fits 64 signed bits.
std::optional<int64_t> integer(const json::Node* n) {
  if (!n) return std::nullopt;
  if (n->kind == json::Node::Kind::Integer) return n->integer;
  // An unsigned value above INT64_MAX gives none, because the cast would turn it into a negative
  // time.
  if (n->kind == json::Node::Kind::Unsigned && n->unsigned_value <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(n->unsigned_value);
  return std::nullopt;
}

bool is_alnum(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

// The character ending right before `at` / starting at `at`.
std::optional<char32_t> char_before(std::string_view s, size_t at) {
  if (at == 0) return std::nullopt;
  // Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte, so a letter of several
  // bytes is decoded whole: for "é" (C3 A9) and `at` 2, start goes from 1 to 0.
  size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto cps = utils::code_points(s.substr(start, at - start));
  return cps.empty() ? std::nullopt : std::optional<char32_t>(cps.back());
}
std::optional<char32_t> char_at(std::string_view s, size_t at) {
  if (at >= s.size()) return std::nullopt;
  // Takes the lead byte and its continuation bytes, four bytes at most, the longest UTF-8
  // sequence.
  size_t len = 1;
  while (at + len < s.size() && len < 4 && (static_cast<unsigned char>(s[at + len]) & 0xC0) == 0x80) ++len;
  auto cps = utils::code_points(s.substr(at, len));
  return cps.empty() ? std::nullopt : std::optional<char32_t>(cps.front());
}

// The first character of a component (a whole character).
std::string first_char(std::string_view s) {
  size_t len = 1;
  while (len < s.size() && (static_cast<unsigned char>(s[len]) & 0xC0) == 0x80) ++len;
  return std::string(s.substr(0, len));
}

std::string fixed(double v, int places) { return fmt::format("{:.{}f}", v, places); }

}  // namespace

std::optional<StatuslineContext> parse_record(std::string_view text) {
  if (!utils::is_valid_utf8(text)) return std::nullopt;
  auto root = json::parse(text);
  if (!root) return std::nullopt;
  const json::Node* dir = at(*root, {"workspace", "current_dir"});
  // The directory is the one required field; a missing model, percentage or window only leaves its
  // own cell out.
  if (!dir || dir->kind != json::Node::Kind::String) return std::nullopt;
  StatuslineContext ctx;
  ctx.current_dir = dir->text;
  if (const auto* m = at(*root, {"model", "display_name"}); m && m->kind == json::Node::Kind::String)
    ctx.model = m->text;
  ctx.context_used = number(at(*root, {"context_window", "used_percentage"}));
  if (const auto* limits = at(*root, {"rate_limits"}))
    logging::log(logging::Level::Debug, kLogTarget, "rate_limits input: {}", json::compact(json::to_value(*limits)));
  else
    logging::log(logging::Level::Debug, kLogTarget, "rate_limits input: absent");
  for (const auto& spec : RATE_LIMIT_WINDOWS) {
    auto used = number(at(*root, {"rate_limits", spec.name, "used_percentage"}));
    auto resets = integer(at(*root, {"rate_limits", spec.name, "resets_at"}));
    // A window needs both numbers to be projected, so one without either is dropped and the other
    // window is still read.
    if (!used || !resets) continue;
    // The prior is a pointer into the constant table, which lives as long as the program, so
    // contexts can be copied and moved freely. Pushing in table order is what pace_cell's tie rule
    // relies on.
    ctx.windows.push_back({spec.name, &spec.prior, *used, *resets, spec.window_secs});
  }
  return ctx;
}

std::optional<StatuslineContext> read_record() {
  // Reading from a terminal would block until the user typed an end of input.
  if (isatty(0)) return std::nullopt;
  auto text = utils::read_stdin_text();
  if (!text) {
    logging::log(logging::Level::Debug, kLogTarget, "Claude Code record on stdin not read: {}",
                 text.error().full_message());
    return std::nullopt;
  }
  return parse_record(*text);
}

std::string format_dir(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& home) {
  std::filesystem::path rest = dir;
  bool home_relative = false;
  if (home && !home->empty()) {
    // The comparison goes component by component, so "/home/ab" is not taken as the parent of
    // "/home/abc".
    auto d = dir.begin();
    auto h = home->begin();
    for (; h != home->end() && d != dir.end() && *h == *d; ++h, ++d) {
    }
    // Trailing separators give an empty last component; they do not count.
    while (h != home->end() && h->empty()) ++h;
    // All of `home` matched: what is left of `dir` becomes a relative path, empty when `dir` is
    // the home directory itself, which then shows as "~".
    if (h == home->end()) {
      home_relative = true;
      rest.clear();
      for (; d != dir.end(); ++d) rest /= *d;
    }
  }
  std::vector<std::string> parts;
  for (const auto& c : rest) {
    const std::string& s = c.native();
    // The root is dropped here and put back as the leading "/" at the end.
    if (s.empty() || s == "/" || s == "." || s == ".." || !utils::is_valid_utf8(s)) continue;
    parts.push_back(s);
  }
  std::string joined;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += '/';
    // With home "/home/u", "/home/u/code/app" leaves "code" and "app" and gives "~/c/app".
    joined += i + 1 < parts.size() ? first_char(parts[i]) : parts[i];
  }
  if (home_relative) return parts.empty() ? "~" : "~/" + joined;
  if (rest.has_root_directory()) return "/" + joined;
  return joined;
}

bool names_branch(std::string_view dir_text, std::string_view name) {
  // An empty name would match everywhere, and the search below would not advance past it.
  if (name.empty()) return false;
  size_t slash = dir_text.rfind('/');
  std::string_view piece = slash == std::string_view::npos ? dir_text : dir_text.substr(slash + 1);
  for (size_t at = piece.find(name); at != std::string_view::npos; at = piece.find(name, at + name.size())) {
    auto before = char_before(piece, at);
    auto after = char_at(piece, at + name.size());
    // In the piece "app.fix-login" the name "fix" stands between "." and "-" and counts; in
    // "app.prefix" the "e" before it rules it out and the search goes on.
    if ((!before || !is_alnum(*before)) && (!after || !is_alnum(*after))) return true;
  }
  return false;
}

std::string context_text(double p) {
  // NaN must be replaced before the cast to int, which is undefined for it. The moon follows the
  // clamped, truncated value and the text the rounded original, so 77.6 shows 🌔 with 78%, and 120
  // shows 🌑 with 120%.
  double clamped = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 100.0);
  int n = static_cast<int>(clamped);
  const char* moon = n <= 51 ? "🌕" : n <= 77 ? "🌔" : n <= 90 ? "🌓" : n <= 97 ? "🌒" : "🌑";
  return fmt::format("{} {}%", moon, fixed(std::nearbyint(p), 0));
}

std::optional<StatuslineSegment> pace_cell(const std::vector<RateLimitWindow>& windows, int64_t now, bool use_24h) {
  std::optional<Risk> best;
  for (const auto& w : windows) {
    Risk r = limit_risk(now, w);
    if (!r.window) continue;
    // With equal probabilities the later window wins, so the seven-day one is preferred to the
    // five-hour one.
    if (!best || r.probability >= best->probability) best = r;
  }
  if (!best) return std::nullopt;
  const RateLimitWindow& w = *best->window;
  auto gone = elapsed_secs(now, w);
  if (!gone) return std::nullopt;
  double u = w.used_percentage;
  // The floor of 0.001 keeps the division below finite right after a window has started.
  double e = std::clamp(static_cast<double>(*gone) / static_cast<double>(w.window_secs), 0.001, 1.0);
  // 60% used with 9000 of 18000 seconds gone gives 0.6 / 0.5, shown as "1.2×"; above 90% used the
  // plain percentage is shown instead.
  std::string value = u > 90 ? fixed(u, 0) + "%" : fixed((u / 100.0) / e, 1) + "\u00d7";
  std::string text = value + "(" + format_window_span(w, use_24h) + ")";
  // The square root weighs longer windows more: the factor is 1 for 18000 seconds and about 5.8
  // for 604800. An expected capped share of 0.06 thus stays dim for the short window but costs
  // about 0.35 and turns yellow for the long one.
  double cost = expected_capped_fraction(u / 100.0, e, *w.prior) *
                std::sqrt(static_cast<double>(w.window_secs) / 18000.0);
  const styling::Style yellow = styling::Style().fg(styling::colors::yellow), dimmed = styling::Style().dim();
  if (cost >= 0.3) text = styling::wrap(yellow, text);
  else if (cost >= 0.1) text = yellow.escape() + dimmed.escape() + text + yellow.closing() + dimmed.closing();
  else text = styling::wrap(dimmed, text);
  return StatuslineSegment{std::move(text), kAgentCell, 3};
}

}  // namespace qv::commands::statusline
