// The main of every test program. A run that skipped tests and failed none exits with
// CW_TEST_SKIPPED, which ctest shows as skipped; a run with a failure still fails,
// whatever else it skipped (GoogleTest's own skip marker in the output cannot tell).
#include <gtest/gtest.h>

constexpr int CW_TEST_SKIPPED = 77;

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (RUN_ALL_TESTS() != 0) return 1;
    return testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? CW_TEST_SKIPPED : 0;
}
