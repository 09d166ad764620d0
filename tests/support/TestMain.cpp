#include <gtest/gtest.h>

#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/TestIsolation.h"

// Defined by test executables built with ROOT_OWNED_COPY (tests/support/RootOwnedCopyMarker.cpp).
extern "C" const bool plix_test_runs_from_root_owned_copy __attribute__((weak));

int main(int argc, char** argv) {
    if (&plix_test_runs_from_root_owned_copy != nullptr) {
        if (const int status = plix::testing::runFromRootOwnedCopy(argc, argv); status >= 0) return status;
    }
    plix::testing::isolateHome();
    ::testing::InitGoogleTest(&argc, argv);
    plix::testing::isolateEachTest();
    return RUN_ALL_TESTS();
}
