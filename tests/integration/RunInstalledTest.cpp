// make run's second half (scripts/run-installed) on the real build: it stages make install afresh at every run and
// asks the administrator prompt only when the stage differs from what is installed. The prompt is the tests'
// stand-in saying yes, the prefix a root-owned folder of the test, and a mount namespace puts folders of the test
// over the system folders the staging writes to (the polkit actions and the desktop entries).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/support/RootOnly.h"
#include "tests/support/StandInPrompt.h"
#include "tests/support/TempHome.h"

namespace {

class RunInstalled : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            PLIX_SKIP_ROOT_ONLY() << "needs root: the installation is root's and lands in system folders";
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        // The helper trusts only an application whose folders up to / are root's and closed to others.
        QByteArray pattern = "/var/lib/plix-run-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
        work = QString::fromLocal8Bit(pattern);
        ::chmod(pattern.constData(), 0755);
        for (const auto& [folder, system] :
             {std::pair{QString("actions"), QString("/usr/share/polkit-1/actions")},
              std::pair{QString("applications"), QString("/usr/share/applications")},
              std::pair{QString("icons"), QString("/usr/share/icons/hicolor/scalable/apps")}}) {
            ASSERT_TRUE(QDir().mkpath(work + "/" + folder) && QDir().mkpath(system));
            ASSERT_EQ(::mount(QFile::encodeName(work + "/" + folder).constData(), QFile::encodeName(system).constData(),
                              nullptr, MS_BIND, nullptr),
                      0)
                << system.toStdString() << ": " << std::strerror(errno);
        }
        systemRoot = work + "/sys";
        QDir().mkpath(systemRoot);
        environment = QProcessEnvironment::systemEnvironment();
        for (const auto& [key, value] :
             {std::pair{"PREFIX", work + "/opt/plix"},
              {"STAGE", work + "/stage"},
              {"PLIX_PROMPT_COMMAND", QString::fromStdString(plix::testing::standInPrompt())},
              {"PLIX_PROMPT_ANSWER", QString("yes")},
              {"PLIX_PROMPT_LOG", work + "/prompts"},
              {"PLIX_SYSTEM_ROOT", systemRoot},
              {"QT_QPA_PLATFORM", QString("offscreen")}})
            environment.insert(key, value);
        // The started Plix finds this instance running and hands its arguments to it, as a make run beside a running
        // Plix does; so the run ends once the installed copy has started.
        const QString socket = qEnvironmentVariable("XDG_RUNTIME_DIR") + "/plix-instance.sock";
        QFile::remove(socket);
        ASSERT_TRUE(instance.listen(socket)) << instance.errorString().toStdString();
    }

    void TearDown() override {
        plix::testing::killRecordedHelper(systemRoot);
        if (!work.isEmpty()) QDir(work).removeRecursively();
    }

    // One make run after the build: its output, and what the started copy handed to this instance.
    QString makeRun(const QString& argument) {
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral(PLIX_SOURCE_DIR "/scripts/run-installed"), {PLIX_BUILD_DIR, argument});
        EXPECT_TRUE(run.waitForFinished(300000));
        const QString output = QString::fromUtf8(run.readAll());
        EXPECT_EQ(run.exitCode(), 0) << output.toStdString();
        QString handed;
        if (instance.waitForNewConnection(30000)) {
            QLocalSocket* peer = instance.nextPendingConnection();
            while (peer->state() == QLocalSocket::ConnectedState && peer->waitForReadyRead(5000))
                handed += QString::fromUtf8(peer->readAll());
            handed += QString::fromUtf8(peer->readAll());
            delete peer;
        }
        EXPECT_EQ(handed, argument + "\n") << output.toStdString();
        return output;
    }

    int prompts() const {
        return int(QByteArray::fromStdString(plix::testing::readFile((work + "/prompts").toStdString())).count('\n'));
    }

    QString work, systemRoot;
    QProcessEnvironment environment;
    QLocalServer instance;
};

}  // namespace

TEST_F(RunInstalled, ASecondRunWithNothingChangedAsksNothingAndAChangedFileAsksAgain) {
    if (IsSkipped() || HasFatalFailure()) return;
    const QString policy = "/usr/share/polkit-1/actions/de.tarvimox.plix.helper.policy";
    const QString first = makeRun("plix://first");
    EXPECT_TRUE(first.contains("Installing Plix into " + work + "/opt/plix")) << first.toStdString();
    EXPECT_EQ(prompts(), 1);
    ASSERT_TRUE(QFile::exists(policy));
    ASSERT_TRUE(QFile::exists("/usr/share/applications/plix.desktop"));
    EXPECT_TRUE(QFile::exists("/usr/share/icons/hicolor/scalable/apps/plix.svg")) << "the entry's icon";

    // The staging writes the policy and the desktop entry anew at every run: the installed ones are from an hour ago,
    // as after a make run of yesterday.
    for (const QString& file : {policy, QString("/usr/share/applications/plix.desktop")}) {
        const timespec earlier[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file).constData(), earlier, 0), 0) << std::strerror(errno);
    }
    const QString second = makeRun("plix://second");
    EXPECT_FALSE(second.contains("Installing Plix")) << second.toStdString();
    EXPECT_EQ(prompts(), 1);

    // An installed file that no longer matches the build is installed again.
    plix::testing::writeFile(policy.toStdString(),
                             plix::testing::readFile(policy.toStdString()) + "<!-- changed -->\n");
    const QString third = makeRun("plix://third");
    EXPECT_TRUE(third.contains("Installing Plix into")) << third.toStdString();
    EXPECT_EQ(prompts(), 2);
}
