// The real helper checking candidates for its own replacement and replacing itself with the right one.
#include <gtest/gtest.h>

#include <QUrl>

#include <sstream>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "helper/messages/HelperRoutes.h"
#include "helper/tests/HelperFixture.h"

using namespace plix::helper;
using plix::helper::testing::builtProgram;
using plix::helper::testing::helperBinary;

namespace {

class HelperSelfUpdate : public plix::helper::testing::HelperProcessFixture {
protected:
    void SetUp() override {
        HelperProcessFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        QDir().mkpath(root + "/usr/local/libexec");
        installed = root + "/usr/local/libexec/de.tarvimox.plix.helper";
        ASSERT_TRUE(QFile::copy(helperBinary(), installed));
        startHelper(installed);
    }

    // The route has no reply; its outcome shows in the log as the count-th line of its kind.
    bool offer(const QString& candidate, const QString& expectedLine, int count = 1) {
        auto sent = client().send(updateRoute, HelperUpdateLocation{QUrl::fromLocalFile(candidate)});
        EXPECT_TRUE(sent) << describe(sent.error());
        for (int i = 0; i < 2000; ++i) {
            if (helperLog().count(expectedLine) >= count) return true;
            ::usleep(10000);
        }
        ADD_FAILURE() << helperLog().toStdString();
        return false;
    }
    QByteArray bytes(const QString& path) const {
        return QByteArray::fromStdString(plix::testing::readFile(path.toStdString()));
    }

    QString installed;
};

}  // namespace

TEST_F(HelperSelfUpdate, RefusesWrongCandidatesAndReplacesItselfWithANewerGenuineCopy) {
    const QByteArray original = bytes(installed);
    const QString released = "1.0.0 (1.0.0)";

    EXPECT_TRUE(offer(helperBinary(),
                      "update failed: not a newer version. current: " + released + ", other: " + released + "."));
    EXPECT_TRUE(offer(builtProgram(PLIX_HELPER_NEWER_LAUNCHD), "update failed: launchd property list has changed"));
    EXPECT_TRUE(offer(builtProgram(PLIX_HELPER_NEWER_IDENTITY), "update failed: security requirements not met"));
    // The right copy, but from a folder that others may write to: it could be swapped after the check.
    const QString exposed = QString::fromStdString(plix::testing::makeTempDir("exposed")) + "/helper";
    ASSERT_TRUE(QFile::copy(PLIX_HELPER_NEWER, exposed));
    ASSERT_EQ(::chmod(QFileInfo(exposed).absolutePath().toLocal8Bit().constData(), 0777), 0);
    EXPECT_TRUE(offer(exposed, "update failed: security requirements not met", 2));
    EXPECT_EQ(bytes(installed), original);
    ASSERT_TRUE(client().send(setPortRoute, SetPortCommandMessage{{1}}));  // still serving

    (void)client().send(updateRoute, HelperUpdateLocation{QUrl::fromLocalFile(builtProgram(PLIX_HELPER_NEWER))});
    int status = 0;
    ASSERT_EQ(::waitpid(helperPid, &status, 0), helperPid);
    helperPid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(helperLog().contains("update succeeded: current version " + released + " exiting..."));
    EXPECT_EQ(bytes(installed), bytes(PLIX_HELPER_NEWER));
    struct stat info {};
    ASSERT_EQ(::stat(installed.toLocal8Bit().constData(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    QDir folder(QFileInfo(installed).absolutePath());
    EXPECT_EQ(folder.entryList(QDir::Files), QStringList{"de.tarvimox.plix.helper"});  // no temporary file left
}

namespace {

// Field 7 of /proc/<pid>/stat: the controlling terminal, 0 for none.
long controllingTerminal(pid_t pid) {
    const std::string stat = plix::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string state;
    long parent = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> parent >> group >> session >> terminal;
    return terminal;
}

}  // namespace

// A requester names the candidate: a terminal there once became the helper's controlling terminal (and its hang-up
// ended the helper), a FIFO without a writer held the request forever.
TEST_F(HelperSelfUpdate, ATerminalOrAFifoIsRefusedWithoutWaitingOrTakingTheTerminal) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    const QString fifo = QString::fromStdString(plix::testing::makeTempDir("fifo")) + "/candidate";
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    ASSERT_TRUE(client().send(setPortRoute, SetPortCommandMessage{{1}}));  // serving
    ASSERT_EQ(controllingTerminal(helperPid), 0);

    EXPECT_TRUE(offer(terminal, terminal + ": not a regular file"));
    EXPECT_TRUE(offer(fifo, fifo + ": not a regular file"));
    EXPECT_EQ(controllingTerminal(helperPid), 0);

    // The terminal's end and a hang-up of its own leave the helper serving.
    ::close(master);
    ASSERT_EQ(::kill(helperPid, SIGHUP), 0);
    auto served = client().send(setPortRoute, SetPortCommandMessage{{1}});
    EXPECT_TRUE(served) << describe(served.error());
    EXPECT_EQ(::waitpid(helperPid, nullptr, WNOHANG), 0);
}
