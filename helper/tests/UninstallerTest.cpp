// The real helper removing its installation below a test system root.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QProcess>

#include <sys/prctl.h>

#include "helper/Uninstaller.h"
#include "helper/messages/HelperRoutes.h"
#include "helper/tests/HelperFixture.h"

using namespace plix::helper;
using plix::helper::testing::helperBinary;

namespace {

// Judges an uninstall by comparing sorted listings of a whole temporary tree, so a leftover file
// and one removed by mistake both fail. The command-line test starts the helper binary with
// PLIX_SYSTEM_ROOT set to that tree and reads its exit code and standard error. The route test
// instead lets a running helper receive the request, then follows two processes by their exit
// statuses and their log. In both, the listing to compare with has to be taken before the files of
// the install are put in place.
const QString kLabel = "de.tarvimox.plix.helper";

// Every path below the root, with a file's bytes, so that a run can be compared with another.
QStringList snapshot(const QString& root) {
    QStringList entries;
    // Hidden and System are needed for completeness: without System, Qt leaves out sockets such as
    // the helper's.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.endsWith("/helper.log")) continue;
        // Entries keep the slash after the root, as in "/etc/hostname 123", so callers can filter
        // them by prefix such as "/run/".
        QString entry = path.mid(root.size());
        // Regular files also carry a hash of their content, so a rewritten file shows up;
        // directories and sockets count by path alone.
        if (it.fileInfo().isFile())
            entry += " " + QString::number(qHash(QString::fromStdString(plix::testing::readFile(path.toStdString()))));
        entries.append(entry);
    }
    // QDirIterator promises no order, and the lists are compared element by element.
    entries.sort();
    return entries;
}

// The system before an install, and the files an install puts in place.
struct TestSystem {
    QString root = QString::fromStdString(plix::testing::makeTempDir("uninstall"));
    QString installed = root + "/usr/local/libexec/" + kLabel;
    QStringList before;

    TestSystem() {
        // These folders belong to the system, not to the install, so an uninstall has to leave
        // them. QFile::copy would also fail without its target folder.
        for (const char* folder : {"/etc/systemd/system", "/usr/local/libexec", "/run"}) QDir().mkpath(root + folder);
        plix::testing::writeFile((root + "/etc/hostname").toStdString(), "kept\n");
        before = snapshot(root);
    }
    void install() {
        // QFile::copy keeps the permissions, so the copy can be executed, and it refuses an
        // existing target, so install() works once per TestSystem.
        EXPECT_TRUE(QFile::copy(helperBinary(), installed));
        plix::testing::writeFile((root + "/etc/systemd/system/" + kLabel + ".service").toStdString(), "[Service]\n");
        plix::testing::writeFile((root + "/etc/systemd/system/" + kLabel + ".socket").toStdString(), "[Socket]\n");
        // This folder is missing from the earlier listing, so removing only the file in it would
        // fail the comparison.
        QDir().mkpath(root + "/etc/" + kLabel);
        plix::testing::writeFile((root + "/etc/" + kLabel + "/authorized-clients.plist").toStdString(), "<plist/>");
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PLIX_SYSTEM_ROOT", root);
        // systemd passes activated sockets through these two variables; values inherited from the
        // test's own environment must not reach the helper.
        env.remove("LISTEN_PID");
        env.remove("LISTEN_FDS");
        return env;
    }
    struct Run {
        int exitCode;
        QString log;
    };
    Run run(const QString& executable, const QStringList& arguments) const {
        QProcess helper;
        helper.setProcessEnvironment(environment());
        helper.start(executable, arguments);
        EXPECT_TRUE(helper.waitForFinished(30000));
        return {helper.exitCode(), QString::fromUtf8(helper.readAllStandardError())};
    }
};

}  // namespace

TEST(HelperUninstall, FromTheCommandLineRemovesExactlyTheInstallAfterItsPidIsGone) {
    TestSystem system;
    system.install();
    const QStringList installedState = snapshot(system.root);

    struct Case {
        QStringList arguments;
        QString error;
    };
    // One case per way to be wrong: no digits, digits with a tail (12x must not pass as 12), one
    // more than the largest signed 32-bit number, a negative number and zero.
    const Case refused[] = {
        {{"uninstall", "abc"}, "notProcessId(invalidArgument: abc)"},
        {{"uninstall", "12x"}, "notProcessId(invalidArgument: 12x)"},
        {{"uninstall", "2147483648"}, "notProcessId(invalidArgument: 2147483648)"},
        {{"uninstall", "-1"}, "notProcessId(invalidArgument: -1)"},
        {{"uninstall", "0"}, "notProcessId(invalidArgument: 0)"},
    };
    for (const auto& c : refused) {
        auto run = system.run(system.installed, c.arguments);
        EXPECT_NE(run.exitCode, 0);
        EXPECT_TRUE(run.log.contains(c.error)) << run.log.toStdString();
    }
    // A copy outside the installed location removes nothing.
    auto elsewhere = system.run(helperBinary(), {"uninstall"});
    EXPECT_NE(elsewhere.exitCode, 0);
    EXPECT_TRUE(elsewhere.log.contains("notRunningFromBlessedLocation(location: " +
                                       QFileInfo(helperBinary()).canonicalFilePath()))
        << elsewhere.log.toStdString();
    // One comparison covers the five refused arguments and the copy run from elsewhere: none may
    // have changed a file.
    EXPECT_EQ(snapshot(system.root), installedState);

    QProcess ended;
    ended.start("/bin/true");
    ASSERT_TRUE(ended.waitForFinished(30000));
    // QProcess reports 0 when its process is no longer running, and 0 would be refused as an
    // argument, so the fixed number is used then.
    const qint64 gone = ended.processId() > 0 ? ended.processId() : 4194304;
    auto run = system.run(system.installed, {"uninstall", "+" + QString::number(gone)});
    EXPECT_EQ(run.exitCode, 0) << run.log.toStdString();
    // The process is gone already, so no waiting step may be logged, yet the end of the wait is
    // still reported once.
    EXPECT_FALSE(run.log.contains(" waited 50ms for PID "));
    EXPECT_EQ(run.log.count(" done waiting for PID "), 1);
    for (const char* line : {"unloaded from launchctl", "property list deleted", "helper tool deleted",
                             "uninstall completed, exiting..."}) {
        EXPECT_TRUE(run.log.contains(line)) << line;
    }
    EXPECT_EQ(snapshot(system.root), system.before);
}

TEST(HelperUninstall, ProcessNumbersThatCouldNeverEndAreRefused) {
    struct Case {
        QString text;
        bool accepted;
    };
    // 2147483647 is the largest number accepted. 1 is init, which does not end while the system
    // runs, and the caller's own PID would make it wait for itself. Spaces and a bare sign are
    // refused too.
    const Case cases[] = {
        {"4242", true}, {"+4242", true}, {"2147483647", true}, {"1", false},   {"-4242", false},
        {"", false},    {"+", false},    {" 42", false},       {"42 ", false}, {QString::number(::getpid()), false}};
    for (const auto& c : cases)
        EXPECT_EQ(Uninstaller::parseProcessId(c.text).has_value(), c.accepted) << c.text.toStdString();
    // The last argument chooses between starting the copy through systemd-run, which gives it a
    // unit of its own, and running the same command directly.
    EXPECT_EQ(Uninstaller::secondCopyCommandLine("/usr/local/libexec/h", 77, true),
              (QStringList{"/usr/bin/systemd-run", "--collect", "--quiet", "/usr/local/libexec/h", "uninstall", "77"}));
    EXPECT_EQ(Uninstaller::secondCopyCommandLine("/usr/local/libexec/h", 77, false),
              (QStringList{"/usr/local/libexec/h", "uninstall", "77"}));
}

class HelperUninstallRoute : public plix::helper::testing::HelperProcessFixture {};

TEST_F(HelperUninstallRoute, TheServingHelperHandsTheWorkToASecondCopyAndExits) {
    // The second copy outlives the first; as its subreaper the test can wait for it. Only for this test: the
    // orphans of the tests after it go to init again, not to this process as zombies nobody waits for.
    struct Subreaper {
        Subreaper() : set(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) {}
        ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
        // Kept as a member because a constructor cannot use ASSERT_TRUE; the test body checks it
        // before any process is started.
        const bool set;
    } subreaper;
    ASSERT_TRUE(subreaper.set);
    QDir().mkpath(root + "/etc/systemd/system");
    QDir().mkpath(root + "/usr/local/libexec");
    const QStringList before = snapshot(root);
    const QString installed = root + "/usr/local/libexec/" + kLabel;
    ASSERT_TRUE(QFile::copy(helperBinary(), installed));
    plix::testing::writeFile((root + "/etc/systemd/system/" + kLabel + ".service").toStdString(), "[Service]\n");
    plix::testing::writeFile((root + "/etc/systemd/system/" + kLabel + ".socket").toStdString(), "[Socket]\n");
    // Started from the installed path, because a helper running from anywhere else refuses to
    // uninstall.
    startHelper(installed);
    ASSERT_TRUE(client().send(setPortRoute, SetPortCommandMessage{{1}}));
    const QStringList served = snapshot(root);  // the socket and the record of clients were there before

    (void)client().send(uninstallRoute);
    int status = 0;
    // The first helper is reaped by its PID; the second copy becomes this process's child only
    // once its parent has ended.
    ASSERT_EQ(::waitpid(helperPid, &status, 0), helperPid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const pid_t first = helperPid;
    // The PID is reaped and may be reused, so the fixture must not keep it.
    helperPid = -1;
    // Any child will do here: the one expected is the orphaned second copy. Without the subreaper
    // setting it would go to init and this call would fail.
    const pid_t second = ::waitpid(-1, &status, 0);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    const QString log = helperLog();
    EXPECT_TRUE(log.contains(QString("uninstall requested, PID %1\n").arg(first)));
    EXPECT_TRUE(log.contains("about to exit...\n"));
    EXPECT_TRUE(log.contains(QString("run with arguments: [\"uninstall\", \"%1\"]").arg(first)));
    EXPECT_TRUE(log.contains(QString("PID %1 done waiting for PID %2").arg(second).arg(first)));
    EXPECT_TRUE(log.contains("uninstall completed, exiting...")) << log.toStdString();
    // The record of authorized clients is the install's (the fixture wrote it), the socket the running helper's.
    QStringList expected;
    for (const QString& entry : before) {
        // The prefix has no closing slash, so it drops the folder's own entry as well as the file
        // inside it.
        if (!entry.startsWith("/etc/" + kLabel)) expected.append(entry);
    }
    for (const QString& entry : served) {
        if (entry.startsWith("/run/")) expected.append(entry);
    }
    // An entry below /run that existed before the install is added by both loops, while a snapshot
    // lists it once.
    expected.removeDuplicates();
    expected.sort();
    EXPECT_EQ(snapshot(root).join("\n").toStdString(), expected.join("\n").toStdString());
}
