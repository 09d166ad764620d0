#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "tests/support/EndsWithTheRun.h"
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
    plix::testing::endLeftoversWithTheRun();
    // Thread rules stated in the code are checked under tests in every build, in child programs too.
    setenv("PLIX_THREAD_CHECKS", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    plix::testing::isolateEachTest();
    const int failed = RUN_ALL_TESTS();
    // The results are out: the process ends here, without destroying its statics under threads that fixtures leave
    // running on purpose (an orchestrator whose queue cannot wait for itself); the test folders go all the same.
    std::fflush(nullptr);
    std::quick_exit(failed);
}
