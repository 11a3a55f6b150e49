#pragma once
// The values of `-C`, `--config` and `--config-set` that a tolerant reading of the words
// found, for start-up's first parse and for completion.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/parser/parse.hpp"

namespace qv::cli {

struct GlobalValues {
  std::optional<std::filesystem::path> directory, config;
  std::vector<std::string> config_set;  // in command-line order
};

GlobalValues global_values(const parser::WordScan& scan);

}  // namespace qv::cli
