// The e2e binary's own home is a directory that holds nothing of any test. Tests build what
// qv prints with qv's own path forms, which show a path below the home as "~/…"; the qv they
// run has its sandbox's home, so a temporary root below the tester's home must not be
// shortened on the tests' side either. Set before main, so it is the start-up environment
// that each case gets back.

#include <cstdlib>

namespace {

const bool kHomeAside = ::setenv("HOME", "/nonexistent/qv-e2e-tests-home", 1) == 0;

}  // namespace
