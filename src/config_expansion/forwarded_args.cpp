/*
 * Turns forwarded tokens into one JSON text that keeps their boundaries: the tokens `a b` and `c`
 * give `["a b","c"]`.
 */
#include "config_expansion/forwarded_args.hpp"

#include <nlohmann/json.hpp>

#include "json/writer.hpp"

namespace qv::config_expansion {

Result<std::string> encode_forwarded_args(const std::vector<std::string>& args) {
  auto text = qv::json::write(nlohmann::json(args), qv::json::Layout::Compact);
  if (!text) return std::move(text).error().context("Failed to encode forwarded args");
  return text;
}

}  // namespace qv::config_expansion
