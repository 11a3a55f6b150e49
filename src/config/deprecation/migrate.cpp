#include "config/deprecation/migrate.hpp"

namespace qv::config::deprecation {

Result<std::string> check_and_migrate(const std::filesystem::path&, std::string_view text, bool, ConfigKind, bool,
                                      bool) {
  return std::string(text);
}

std::string migrate_content(std::string_view text) { return std::string(text); }

bool migrate_document(toml::Document&, bool, std::vector<MigrationNote>&) { return false; }

std::string rename_template_vars(std::string_view text) { return std::string(text); }

void warn_user_config_keys(std::string_view, const std::filesystem::path&, ConfigKind) {}

void warn_project_config_keys(std::string_view, const std::filesystem::path&) {}

}  // namespace qv::config::deprecation
