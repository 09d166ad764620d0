#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/support/TempHome.h"

#ifdef PLIX_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Qt tests get an application object (offscreen for widgets), so event loops, timers and signals work.
int main(int argc, char** argv) {
    plix::testing::isolateHome();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TestApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
