// Both backends for every test of the two fixtures, whichever file holds the test.
#include "tests/payroll_host_fixture.h"

namespace tolvs::testing {

INSTANTIATE_TEST_SUITE_P(Backends, PayrollHostTest, ::testing::Values("sqlite", "postgresql"));
INSTANTIATE_TEST_SUITE_P(Backends, StopModuleTest, ::testing::Values("sqlite", "postgresql"));

}  // namespace tolvs::testing
