// The first start's set-up page as a new user meets it, as root with the real helper: Debian's php8.2 binaries served
// as the default version by a loopback download host, Node.js from the fake mirror, then the start-up steps for real:
// nginx, dnsmasq and the version's pools run and a parked folder answers at <folder>.test.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <algorithm>
#include <cstring>

#include "app/api/InternalAPIServer.h"
#include "app/insights/InsightsPipeline.h"
#include "app/base/Paths.h"
#include "app/php/records/NodeInstallation.h"
#include "app/process/ShellStartup.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ToolCopier.h"
#include "app/onboarding/OnboardingSetup.h"
#include "app/php/PhpUpdates.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServicesManager.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/FakeNodeMirror.h"
#include "tests/integration/RealHelper.h"
#include "tests/integration/WebStackFiles.h"
#include "tests/support/AnsweringHttpServer.h"
#include "tests/support/LoopbackPort.h"

using namespace plix;
using Phase = OnboardingSetupManager::Phase;

namespace {

QString base() { return Paths::shared().baseDir; }

// An unreadable file gives empty bytes, not an error.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns standard output only. A program that cannot start gives an empty string, which the
// polling callers take as "not yet"; one still running after ten seconds is killed when the
// QProcess is destroyed.
QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The services' log lines while it lives; they still reach the output too.
class ServiceLogLines {
public:
    // Qt takes a plain function as message handler, so the object is reached through a static
    // pointer, set before the handler is installed. Only one instance may live at a time: a second
    // would take over the pointer and clear it on its way out.
    ServiceLogLines() {
        lines_ = &lines;
        previous_ = qInstallMessageHandler(&ServiceLogLines::record);
    }
    // The handler goes first and the pointer after it, both before the list itself is destroyed.
    ~ServiceLogLines() {
        qInstallMessageHandler(previous_);
        lines_ = nullptr;
    }
    // Compares whole lines, so "Process FPM-8.5 started" does not count "Process FPM-8.5 (Debug)
    // started".
    qsizetype count(const QString& line) const { return lines.count(line); }
    qsizetype countStartingWith(const QString& start) const {
        return std::count_if(lines.begin(), lines.end(), [&](const QString& line) { return line.startsWith(start); });
    }
    QString text() const { return lines.join('\n'); }
    QStringList lines;

private:
    // Keeps the lines of the plix.services category and hands every message on to the earlier
    // handler, if there was one. The category may be null, hence the check before strcmp.
    static void record(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (lines_ && context.category && std::strcmp(context.category, "plix.services") == 0) lines_->append(message);
        if (previous_) previous_(type, context, message);
    }
    static inline QStringList* lines_ = nullptr;
    static inline QtMessageHandler previous_ = nullptr;
};

class SetupRun : public plix::testing::RealHelperTest {
protected:
    // The programs are looked for before the base class sets anything up.
    void SetUp() override {
        for (const char* program : {"/usr/sbin/nginx", "/usr/sbin/dnsmasq", "/usr/sbin/php-fpm8.2", "/usr/bin/php8.2"})
            if (!QFileInfo::exists(program)) PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        if (QStandardPaths::findExecutable("dig").isEmpty() || QStandardPaths::findExecutable("curl").isEmpty())
            PLIX_SKIP_ROOT_ONLY() << "dig and curl are needed (scripts/install-deps.sh)";
        RealHelperTest::SetUp();
    }
};

}  // namespace

TEST_F(SetupRun, PhpFromTheHostNodeFromTheMirrorThenTheStackServesAParkedFolder) {
    if (IsSkipped()) return;
    // The bootstrap's configuration files for the preferred version, on ports of this run.
    plix::testing::WebStackPorts ports;
    plix::testing::writeLaunchConfigurationOnTestPorts(ports, "8.5");
    if (HasFatalFailure()) return;
    const int httpPort = ports.http, dnsPort = ports.dns;
    // Done before the API server below is constructed, with a port that was free when asked for.
    PlixConfig::update([&](PlixConfig& config) {
        config.studio = false;
        config.apiPort = plix::testing::freeLoopbackPort(SOCK_STREAM);
    });

    // The download host serves Debian's 8.2 build as the default version 8.5.
    plix::testing::AnsweringHttpServer host;
    const std::string arch = phpBuildArchitecture().toStdString();
    // The 8.2 programs are offered under 8.5 names, each with a .sha256 answer computed from the
    // same bytes. This is why the services below are called FPM-8.5 while the page reports PHP
    // 8.2.
    for (auto [path, file] : {std::pair{"/8.5/php85-" + arch, "/usr/bin/php8.2"},
                              std::pair{"/8.5/php85-fpm-" + arch, "/usr/sbin/php-fpm8.2"}}) {
        const QByteArray bytes = bytesOf(file);
        host.answer(path, 200, bytes.toStdString());
        host.answer(path + ".sha256", 200,
                    QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString());
    }
    plix::testing::FakeNodeMirror mirror(plix::testing::makeTempDir("mirror"));
    // The index lists a single version, marked as long-term support, and the same version is
    // published, so the Node.js path checked later can name v22.11.0.
    plix::testing::writeFile(mirror.root() + "/index.json", "[\n{\"version\":\"v22.11.0\",\"lts\":\"Jod\"}\n]\n");
    mirror.publish("v22.11.0", "10.9.0");
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(phpDownloadHostDefaultsKey, host.address);
    // Nothing normally listens on port 1 of the loopback address, so update requests are refused
    // at once and stay off the network.
    defaults.set(phpUpdateApiDefaultsKey, QStringLiteral("http://127.0.0.1:1"));
    defaults.set(NodeInstallation::nodeMirrorDefaultsKey, QString::fromStdString(mirror.url()));
    // A fixed shell makes the run independent of the login shell of the user running it.
    ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };

    // Recording begins before the view exists, so that the counts below include the first start of
    // each service.
    ServiceLogLines logged;
    QList<Phase> phases;
    int finished = 0;
    InsightsPipeline insights;
    InternalAPIServer api(insights, nullptr);
    OnboardingSetupView view(
        api, [] { ToolCopier::linkBundledBinaries([] {}); }, [&] { ++finished; });
    // Connected before the view is shown; otherwise the first phase could pass unrecorded and the
    // exact list below would not match.
    QObject::connect(&view.manager(), &OnboardingSetupManager::phaseChanged, [&](Phase p) { phases << p; });
    view.show();
    // qWaitFor keeps processing events while it waits, so signals and network replies on this
    // thread can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.manager().phase() == Phase::done; }, 240000))
        << helperLog().toStdString();
    // The whole list is compared, so a repeated, missing or reordered phase fails too.
    EXPECT_EQ(phases,
              (QList<Phase>{Phase::downloadingPHP, Phase::downloadingNode, Phase::startingServices, Phase::done}));
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(QFileInfo(NodeInstallation::nvmFolder() + "/versions/node/v22.11.0/bin/node").isExecutable());
    EXPECT_EQ(defaults.string("activeVersion"), "8.5");

    auto& manager = ServicesManager::shared();
    // Looks the service up by name at each call and treats a missing one as inactive, so the wait
    // below simply goes on until it appears.
    auto status = [&](const QString& name) {
        Service* service = manager.firstServiceNamed(name);
        return service ? service->status() : ServiceStatus::inactive;
    };
    // An active status alone does not show that PHP can be reached, so the socket must accept a
    // connection as well.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return status("Nginx") == ServiceStatus::active && status("DNSMasq") == ServiceStatus::active &&
                   status("FPM-8.5") == ServiceStatus::active && isUnixSocketAccepting(base() + "/plix.sock");
        },
        60000))
        << helperLog().toStdString();
    // Each pool started once, and only the installed version's: the set-up names no other version's pool.
    EXPECT_EQ(logged.count("Process FPM-8.5 started"), 1) << logged.text().toStdString();
    // The debug pool may come up after the main one, so its line is waited for; the exact count is
    // checked after the page has been served.
    EXPECT_TRUE(QTest::qWaitFor([&] { return logged.count("Process FPM-8.5 (Debug) started") >= 1; }, 30000));
    EXPECT_EQ(logged.countStartingWith("Could not find service"), 0) << logged.text().toStdString();
    EXPECT_EQ(logged.countStartingWith("Found existing PID file"), 0) << logged.text().toStdString();
    // The prefix lets both the main and the debug pool of 8.5 through, while a line about another
    // version's pool fails.
    for (const QString& line : logged.lines)
        EXPECT_FALSE(line.startsWith("Process FPM-") && !line.startsWith("Process FPM-8.5")) << line.toStdString();

    QString answer;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // One try of one second keeps each attempt short; the surrounding wait repeats it
            // until dnsmasq answers.
            answer = output(
                "dig", {"@127.0.0.1", "-p", QString::number(dnsPort), "blog.test", "+short", "+time=1", "+tries=1"});
            return !answer.isEmpty();
        },
        30000));
    const QStringList curl{"-s",
                           "--max-time",
                           "10",
                           "--resolve",
                           QString("blog.test:%1:%2").arg(httpPort).arg(answer),
                           QString("http://blog.test:%1/").arg(httpPort)};
    QString page;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (page = output("curl", curl)) == "Hello from blog on PHP 8.2"; }, 30000))
        << page.toStdString() << helperLog().toStdString();

    // Still once each after the page has been served.
    EXPECT_EQ(logged.count("Process FPM-8.5 started"), 1) << logged.text().toStdString();
    // The earlier wait accepted one or more starts; exactly one here shows that serving the page
    // did not start the pool again.
    EXPECT_EQ(logged.count("Process FPM-8.5 (Debug) started"), 1) << logged.text().toStdString();

    api.stop();
    manager.stopAll();
    // Stopping is not finished when stopAll returns, so the statuses are polled until no service
    // is active.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (Service* service : manager.services())
                if (service->status() == ServiceStatus::active) return false;
            return true;
        },
        30000));
    // Checks the port itself, since a status only records what the manager believes about nginx.
    EXPECT_TRUE(QTest::qWaitFor([&] { return isLocalPortFree(std::uint16_t(httpPort)); }, 30000));
}
