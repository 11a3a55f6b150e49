#include "config/state_keys.hpp"

namespace qv::config {

std::optional<std::pair<std::string, std::string>> parse_vars_key(std::string_view key) {
  constexpr std::string_view prefix = "quorvel.state.";
  constexpr std::string_view vars = ".vars.";
  if (!key.starts_with(prefix)) return std::nullopt;
  std::string_view rest = key.substr(prefix.size());
  size_t cut = rest.rfind(vars);
  if (cut == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, cut)), std::string(rest.substr(cut + vars.size())));
}

std::optional<std::pair<std::string, std::string>> parse_branch_key(std::string_view key) {
  constexpr std::string_view prefix = "branch.";
  if (!key.starts_with(prefix)) return std::nullopt;
  std::string_view rest = key.substr(prefix.size());
  size_t cut = rest.rfind('.');
  if (cut == std::string_view::npos) return std::nullopt;
  return std::make_pair(std::string(rest.substr(0, cut)), std::string(rest.substr(cut + 1)));
}

}  // namespace qv::config
