#pragma once
// Runs tests of this binary in a child process on a private Xvfb display, for widgets that must really show.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "tests/support/EndsWithParent.h"
#include "tests/support/RootOnly.h"

namespace plix::testing {

// filter names the gtest patterns the child runs (hidden from the offscreen run); expected is how many must pass.
inline void runOnXvfb(const QString& filter, int expected = 1) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        PLIX_SKIP_ROOT_ONLY() << "Xvfb is needed (scripts/install-deps.sh)";
    QProcess xvfb;
    endWithParent(xvfb);
    xvfb.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    QString display;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            xvfb.waitForReadyRead(100);
            display += xvfb.readAll();
            return display.contains('\n');
        },
        20000));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("DISPLAY", ":" + display.trimmed());
    QProcess child;
    endWithParent(child);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + filter});
    // The child runs several desktop cases; on a loaded machine they took over two minutes. Under ctest's 300 s, so a
    // hung child still ends here with its output shown.
    const bool finished = child.waitForFinished(240000);
    if (!finished) {
        child.kill();
        child.waitForFinished();
    }
    const QString output = QString::fromUtf8(child.readAll());
    xvfb.terminate();
    xvfb.waitForFinished(10000);
    ASSERT_TRUE(finished) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] %1 test").arg(expected))) << output.toStdString();
}

}  // namespace plix::testing
