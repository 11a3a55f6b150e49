/*
 * Exposes build-time path macros as functions; the build must define all three.
 */
#include "support/build_paths.hpp"

namespace qvtest {
const char* built_qv_path() { return QV_BUILT_QV; }
const char* built_offer_probe_path() { return QV_BUILT_OFFER_PROBE; }
const char* test_data_dir() { return QV_BUILT_TEST_DATA_DIR; }
}  // namespace qvtest
