/*
 * Holds the process-wide configuration overrides in two cells, both rebuilt on a test reset.
 */
#include "config_loading/overrides.hpp"

#include "utils/test_reset.hpp"

namespace qv::config {

sync::OnceCell<std::filesystem::path> CONFIG_PATH_OVERRIDE;
sync::OnceCell<std::vector<std::string>> CONFIG_SET_OVERRIDES;

namespace {
// Nothing reads this flag; its initialiser registers the hook during static initialisation.
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] {
  utils::reconstruct_for_tests(CONFIG_PATH_OVERRIDE);
  utils::reconstruct_for_tests(CONFIG_SET_OVERRIDES);
});
}  // namespace

}  // namespace qv::config
