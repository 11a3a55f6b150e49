/*
 * Turns filter text into directives and answers which level a target may log at. Parsing drops
 * what it cannot read, so a filter built from a variable without a usable piece falls back to one
 * bare directive at the baseline. Lookups scan the directives on each call, and a separate cap is
 * read from the same text.
 */
#include "log_pipeline/filter.hpp"

#include <algorithm>
#include <cstdlib>

#include "utils/text.hpp"

namespace qv::log_pipeline {

std::optional<FilterLevel> parse_filter_level(std::string_view word) {
  static constexpr std::pair<std::string_view, FilterLevel> names[] = {
      {"off", FilterLevel::Off},   {"error", FilterLevel::Error}, {"warn", FilterLevel::Warn},
      {"info", FilterLevel::Info}, {"debug", FilterLevel::Debug}, {"trace", FilterLevel::Trace}};
  for (const auto& [name, level] : names)
    if (utils::ascii_ieq(word, name)) return level;
  return std::nullopt;
}

std::vector<Directive> parse_directives(std::string_view text) {
  std::vector<Directive> out;
  for (auto piece : utils::split(text, ',')) {
    piece = utils::trim(piece);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_filter_level(piece)) out.push_back({std::nullopt, *level});
      continue;
    }
    auto target = utils::trim(piece.substr(0, eq));
    auto level = parse_filter_level(utils::trim(piece.substr(eq + 1)));
    // A piece such as "=debug" or "quorvel=loud" is dropped whole, and its neighbours still count.
    if (target.empty() || !level) continue;
    out.push_back({std::string(target), *level});
  }
  return out;
}

LevelFilter LevelFilter::build(FilterLevel baseline, const std::optional<std::string>& variable) {
  if (variable) {
    auto directives = parse_directives(*variable);
    // One directive, even "off", displaces the baseline entirely: with "quorvel=debug" alone, a
    // target outside that prefix matches nothing and gets Off.
    if (!directives.empty()) return LevelFilter(std::move(directives));
  }
  return LevelFilter({Directive{std::nullopt, baseline}});
}

FilterLevel LevelFilter::max_level_for(std::string_view target) const {
  // The directive with the longest matching target prefix decides (a bare level matches
  // every target with length zero); among equals the later one wins.
  const Directive* best = nullptr;
  size_t best_len = 0;
  for (const auto& d : directives_) {
    size_t len = 0;
    if (d.target) {
      if (target.substr(0, d.target->size()) != *d.target) continue;
      // The extra one ranks a prefix match above a bare level's zero. With "info,quorvel=debug",
      // target "quorvel::shell_exec" scores 8 against 0 and gets Debug.
      len = d.target->size() + 1;
    }
    if (best == nullptr || len >= best_len) {
      best = &d;
      best_len = len;
    }
  }
  return best ? best->level : FilterLevel::Off;
}

FilterLevel LevelFilter::max_level() const {
  FilterLevel out = FilterLevel::Off;
  for (const auto& d : directives_) out = std::max(out, d.level);
  return out;
}

FilterLevel plain_record_cap(unsigned verbosity, const std::optional<std::string>& variable) {
  FilterLevel baseline = verbosity == 0 ? FilterLevel::Warn : verbosity == 1 ? FilterLevel::Info : FilterLevel::Debug;
  if (!variable) return baseline;
  // Stays empty until a level parses, which keeps an explicit "off" (cap Off) apart from text
  // without levels (baseline).
  std::optional<FilterLevel> most;
  for (auto piece : utils::split(*variable, ',')) {
    auto eq = piece.rfind('=');
    if (eq != std::string_view::npos) piece = piece.substr(eq + 1);
    // Targets play no part here: "warn,quorvel=trace" gives Trace.
    if (auto level = parse_filter_level(utils::trim(piece))) most = most ? std::max(*most, *level) : *level;
  }
  return most.value_or(baseline);
}

std::optional<std::string> filter_variable() {
  const char* value = std::getenv(std::string(FILTER_VARIABLE).c_str());
  if (value == nullptr || !utils::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace qv::log_pipeline
