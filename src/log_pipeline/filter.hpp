#pragma once
// Level filters of the log outputs, built from the filter variable `QV_LOG`.
//
// `QV_LOG` holds comma-separated directives: a level name (`trace`, `debug`, `info`, `warn`,
// `error`, `off`) or `<target prefix>=<level>`, for example "quorvel=debug". When it yields at
// least one directive, they replace the baseline level of every output.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::log_pipeline {

// The name of the filter variable.
inline constexpr std::string_view FILTER_VARIABLE = "QV_LOG";

// Levels of a filter, from quietest to most verbose.
enum class FilterLevel { Off, Error, Warn, Info, Debug, Trace };

std::optional<FilterLevel> parse_filter_level(std::string_view word);

struct Directive {
  std::optional<std::string> target;  // none: applies to every target
  FilterLevel level;
};

// The directives of a filter text; pieces that do not parse are skipped.
std::vector<Directive> parse_directives(std::string_view text);

class LevelFilter {
 public:
  // The filter of one output: the variable's directives when it has any, else the baseline.
  static LevelFilter build(FilterLevel baseline, const std::optional<std::string>& variable);
  explicit LevelFilter(std::vector<Directive> directives) : directives_(std::move(directives)) {}

  // The most verbose level this filter lets through for a target.
  FilterLevel max_level_for(std::string_view target) const;
  // Whether an event of `level` (never Off) on `target` passes.
  bool enabled(std::string_view target, FilterLevel level) const {
    return level != FilterLevel::Off && level <= max_level_for(target);
  }
  // The most verbose level any target could pass.
  FilterLevel max_level() const;

 private:
  std::vector<Directive> directives_;
};

// The cap for records of the plain levelled interface: warn, info or debug by verbosity;
// when the filter variable names levels, the most verbose of them.
FilterLevel plain_record_cap(unsigned verbosity, const std::optional<std::string>& variable);

// The filter variable's value when it is set and valid UTF-8.
std::optional<std::string> filter_variable();

}  // namespace qv::log_pipeline
