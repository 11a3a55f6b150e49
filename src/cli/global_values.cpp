/*
 * Folds the scan's root values into one record: a repeated single option keeps its last value,
 * overrides accumulate.
 */
#include "cli/global_values.hpp"

namespace qv::cli {

GlobalValues global_values(const parser::WordScan& scan) {
  GlobalValues out;
  for (const auto& [id, value] : scan.root_values) {
    if (id == "directory") out.directory = value;
    else if (id == "config") out.config = value;
    else if (id == "config_override") out.config_set.push_back(value);
  }
  return out;
}

}  // namespace qv::cli
