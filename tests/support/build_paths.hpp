#pragma once
// Where the build put the programs under test and where the test data lives. The paths are
// compiled into one source only, so the other test objects do not depend on the checkout's
// location and are shared between checkouts by the compiler cache.
namespace qvtest {
const char* built_qv_path();
const char* built_offer_probe_path();
const char* test_data_dir();
}  // namespace qvtest

#define QV_BINARY_PATH (::qvtest::built_qv_path())
#define QV_OFFER_PROBE_PATH (::qvtest::built_offer_probe_path())
#define QV_TEST_DATA_DIR (::qvtest::test_data_dir())
