#pragma once
// The real helper as root on a socket of a private system root, started the way systemd does, with this test
// executable recorded as its application. Tests that take the application's place derive from it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "helper/ClientRequirement.h"
#include "helper/tests/SocketActivatedHelper.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

class RealHelperTest : public ::testing::Test {
protected:
    static QString ownExecutable() { return QString::fromStdString(plix::testing::ownExecutable()); }

    void SetUp() override {
        if (geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the helper runs as root";
        auto chain = helper::checkRootOwnedChain(ownExecutable());
        ASSERT_TRUE(chain) << "the tests run from a root-owned copy: " << chain.error().toStdString();
        // The helper beside the executable, as in an installed application; the build's templates.
        rootOwnedCopy(PLIX_HELPER_BINARY, "bin/de.tarvimox.plix.helper");
        ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
        systemRoot = QString::fromStdString(makeTempDir("sys"));
        QDir().mkpath(systemRoot + "/run");
        QDir().mkpath(systemRoot + "/etc/de.tarvimox.plix.helper");
        writeFile((systemRoot + "/etc/de.tarvimox.plix.helper/authorized-clients.plist").toStdString(),
                  ("<plist><dict><key>ExecutablePath</key><string>" + ownExecutable() +
                   "</string><key>UserIDs</key><array><integer>0</integer></array></dict></plist>")
                      .toStdString());
        ::setenv("PLIX_SYSTEM_ROOT", systemRoot.toLocal8Bit().constData(), 1);
        const QString binary =
            QFileInfo(QFileInfo(ownExecutable()).absolutePath() + "/de.tarvimox.plix.helper").canonicalFilePath();
        helperPid = helper::testing::startSocketActivatedHelper(binary, systemRoot,
                                                                systemRoot + "/run/de.tarvimox.plix.helper.sock");
        ASSERT_GT(helperPid, 0);
    }

    void TearDown() override {
        if (helperPid > 0) {
            // Whatever the test's outcome, nothing the root helper started outlives it: its children and theirs,
            // found before the helper ends and they pass to another parent.
            QList<int> started;
            const QList<ProcessEntry> table = processTable();
            for (qsizetype found = -1; found != started.size();) {
                found = started.size();
                for (const ProcessEntry& entry : table)
                    if ((entry.parent == helperPid || started.contains(entry.parent)) && !started.contains(entry.pid))
                        started << entry.pid;
            }
            ::kill(helperPid, SIGTERM);
            ::waitpid(helperPid, nullptr, 0);
            for (int pid : started) ::kill(pid, SIGKILL);
        }
    }

    QString helperLog() const { return QString::fromStdString(readFile((systemRoot + "/helper.log").toStdString())); }

    QString systemRoot;
    pid_t helperPid = -1;
};

}  // namespace plix::testing
