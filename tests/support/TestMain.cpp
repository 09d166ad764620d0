#include <gtest/gtest.h>

#include "tests/support/TempHome.h"

int main(int argc, char** argv) {
    plix::testing::isolateHome();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
