#include "config/loading/overrides.hpp"

#include "utils/test_reset.hpp"

namespace qv::config {

sync::OnceCell<std::filesystem::path> CONFIG_PATH_OVERRIDE;
sync::OnceCell<std::vector<std::string>> CONFIG_SET_OVERRIDES;
sync::OnceCell<bool> SUPPRESS_CONFIG_WARNINGS;

namespace {
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] {
  utils::reconstruct_for_tests(CONFIG_PATH_OVERRIDE);
  utils::reconstruct_for_tests(CONFIG_SET_OVERRIDES);
  utils::reconstruct_for_tests(SUPPRESS_CONFIG_WARNINGS);
});
}  // namespace

}  // namespace qv::config
