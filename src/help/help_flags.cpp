#include "help/help_flags.hpp"

#include <cstdio>
#include <cstdlib>

namespace qv::help {

std::optional<std::string> help_page_option(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const auto& a = args[i];
    if (a == "--") break;
    for (const char* option : {"--help-page", "--help-description", "--print-schema"}) {
      std::string_view o(option);
      if (a == o || (a.size() > o.size() && a.compare(0, o.size(), o) == 0 && a[o.size()] == '='))
        return std::string(o);
    }
  }
  return std::nullopt;
}

void handle_help_flags(AliasHelpScope, const std::optional<std::string>&, const std::vector<std::string>& args) {
  auto option = help_page_option(args);
  if (!option) return;
  std::fprintf(stderr, "qv: %s is not available yet\n", option->c_str());
  std::exit(1);
}

}  // namespace qv::help
