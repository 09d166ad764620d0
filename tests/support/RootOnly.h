#pragma once
// Skips of root-only tests. Such a test skips where it cannot run (not root, a missing tool), but a run as root under
// CI (CI=true) is where it must run, so there its skip is a failure instead of a quietly green result.
#include <gtest/gtest.h>

namespace plix::testing {

bool rootRunUnderCi();
// CI=true: every program of scripts/install-deps.sh is there, so a test may not skip for want of one.
bool ciRun();

}  // namespace plix::testing

// Use as GTEST_SKIP(): PLIX_SKIP_ROOT_ONLY() << "needs root: …";
#define PLIX_SKIP_ROOT_ONLY()                                                                                         \
    return GTEST_MESSAGE_(::plix::testing::rootRunUnderCi() ? "A root-only test may not skip when root runs CI" : "", \
                          ::plix::testing::rootRunUnderCi() ? ::testing::TestPartResult::kFatalFailure                \
                                                            : ::testing::TestPartResult::kSkip)

// Use as GTEST_SKIP() where a program of scripts/install-deps.sh is missing: PLIX_SKIP_MISSING_PROGRAM() << "nginx is
// needed (scripts/install-deps.sh)"; under CI the skip is a failure.
#define PLIX_SKIP_MISSING_PROGRAM()                                                       \
    return GTEST_MESSAGE_(                                                                \
        ::plix::testing::ciRun() ? "A program the tests need is missing under CI: " : "", \
        ::plix::testing::ciRun() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip)
