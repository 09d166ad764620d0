// The update check against a loopback stand-in of the product's update service: the request, the answers it must
// survive (404, 500, no checksum, a wrong checksum, a broken zip, a version that would leave the tools folder),
// versions rejected earlier, and the schedule on a clock moved by hand.
#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <utility>

#include "app/studio/updates/tests/ToolFixture.h"
#include "app/studio/updates/tests/UpdateService.h"
#include "platform/host/Host.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ProcFile.h"

namespace plix::updates {
namespace {

using testing::script;
using testing::ToolBench;
using testing::UpdateService;

class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        for (const BundledTool& tool : bench.tools)
            testing::writeToolArchive(bench.resources + "/" + tool.resourceName + ".zip", tool.resourceName,
                                      script("echo bundled"), bench.key);
        bench.defaults.set("plix_api_base_url", service.address());
        updater = bench.make();
        updater->prepareAllAtLaunch();
    }
    QByteArray archiveOf(const QString& name, const QByteArray& body) { return archiveOf(name, body, bench.key); }
    QByteArray archiveOf(const QString& name, const QByteArray& body, const testing::SigningKey& key) {
        const QString path = testing::tempDir("offer") + "/a.zip";
        testing::writeToolArchive(path, name, script(body), key);
        return testing::readAll(path);
    }
    // One cycle, to its end on the main thread and the activations it started.
    bool cycle() {
        bool failed = false, finished = false;
        auto connection = QObject::connect(updater.get(), &BundledToolUpdater::checkFinished, [&](bool f) {
            failed = f;
            finished = true;
        });
        updater->checkNow();
        EXPECT_TRUE(plix::testing::waitUntil([&] { return finished; }));
        QObject::disconnect(connection);
        for (const BundledTool& tool : bench.tools)
            EXPECT_TRUE(plix::testing::waitUntil([&] { return !updater->isActivating(tool.executableName); }));
        return failed;
    }
    BundledToolState state(const QString& name) { return updater->readState(bench.tool(name)); }
    static QString checkPath(const char* tool, qint64 internal) {
        return QString("/api/resource-update/%1-%2/%3/")
            .arg(tool, QString::fromStdString(platform::host::servicePlatformKey()))
            .arg(internal);
    }
    static QString agentPath(qint64 internal = 0) { return checkPath("opencode", internal); }
    static QString helperPath(qint64 internal = 0) { return checkPath("plix-devtools-helper", internal); }

    ToolBench bench;
    UpdateService service;
    std::unique_ptr<BundledToolUpdater> updater;
};

TEST_F(UpdateCheck, A500ForTheAgentStillStagesTheHelperAndArmsOneRetry) {
    service.answer(agentPath(), 500, "oops");
    service.answer(helperPath(), 200,
                   service.offer("helper.zip", archiveOf("plix-devtools-helper", "echo new"), "0.29.0", 36));
    EXPECT_TRUE(cycle());
    // The request: both tools, one after the other, with the platform's headers; the mail server is never asked.
    const QStringList paths = service.paths();
    ASSERT_EQ(paths, QStringList({agentPath(), helperPath(), "/files/helper.zip"}));
    const auto headers = service.headersOf(0);
    EXPECT_EQ(headers.value("x-plix-platform"), "linux");
    EXPECT_EQ(headers.value("x-os-version"), QString::fromStdString(platform::host::osVersion()));
    EXPECT_FALSE(headers.value("x-plix-version").isEmpty());
    EXPECT_EQ(headers.value("x-plix-device-id"),
              platform::UserDefaults::standard().string("device_id").value_or("none"));
    // No devtools service runs: the staged helper is switched in at once, its internal version stored.
    EXPECT_EQ(state("plix-devtools-helper").active, "0.29.0");
    EXPECT_EQ(state("plix-devtools-helper").remoteInternalVersion, 36);
    EXPECT_EQ(state("plix-devtools-helper").previous, "0.28.5");
    EXPECT_EQ(state("opencode").active, "2.4.3");
    EXPECT_FALSE(QFileInfo::exists(bench.tools_() + "/.staging/plix-devtools-helper-0.29.0.zip"))
        << "the download is deleted";
    EXPECT_TRUE(updater->lastCheckFailed());
    EXPECT_TRUE(plix::testing::waitUntil([&] { return updater->retryArmed(); }));
    const int armed = bench.clock->armed();
    // A second failure while the retry waits arms no second one.
    EXPECT_TRUE(cycle());
    QCoreApplication::processEvents();
    EXPECT_EQ(bench.clock->armed(), armed);
    EXPECT_EQ(service.paths().mid(3), QStringList({agentPath(), helperPath(36)}))
        << "the next request carries the new number";
}

// A build that names a release key installs a download only when that key signed it; what it carries is still
// signed by the build's own key, and seeding takes it.
TEST_F(UpdateCheck, WithAReleaseKeyOnlyDownloadsItSignedAreInstalled) {
    testing::SigningKey release;
    bench.updateKeys = release.trusted();
    updater.reset();
    updater = bench.make();
    updater->prepareAllAtLaunch();
    EXPECT_EQ(state("plix-devtools-helper").active, "0.28.5") << "the carried archive is seeded";
    service.answer(helperPath(), 200,
                   service.offer("build.zip", archiveOf("plix-devtools-helper", "echo build"), "0.29.0", 36));
    EXPECT_TRUE(cycle());
    EXPECT_EQ(state("plix-devtools-helper").active, "0.28.5");
    EXPECT_EQ(bench.versionFolders("plix-devtools-helper"), QStringList{"0.28.5"});
    service.forget();
    service.answer(
        helperPath(), 200,
        service.offer("release.zip", archiveOf("plix-devtools-helper", "echo release", release), "0.29.0", 36));
    cycle();
    EXPECT_EQ(state("plix-devtools-helper").active, "0.29.0");
    EXPECT_EQ(bench.versionFolders("plix-devtools-helper"), (QStringList{"0.28.5", "0.29.0"}));
}

TEST_F(UpdateCheck, AnswersThatCannotBeTrustedStageNothingAndNothingOutsideIsTouched) {
    const QByteArray good = archiveOf("opencode", "echo new agent");
    testing::writeBytes(bench.base + "/x/keep", "mine");
    struct Case {
        const char* why;
        unsigned status;
        QByteArray body;
        bool fails;
        bool downloads;
    };
    const QList<Case> cases = {
        {"404: nothing to do", 404, "", false, false},
        {"no update", 200, R"({"updateAvailable":false,"version":"2.5.0","checksum":"sha256:00"})", false, false},
        {"not JSON", 200, "<html>", true, false},
        {"no version", 200, R"({"updateAvailable":true})", true, false},
        {"no checksum", 200, service.offer("a.zip", good, "2.5.0", 21, QString()), true, false},
        {"a checksum of other bytes", 200, service.offer("b.zip", good, "2.5.0", 21, "sha256:" + QString(64, 'a')),
         true, true},
        {"a broken zip", 200, service.offer("c.zip", "PK broken", "2.5.0", 21), true, true},
        {"a version leaving the tools folder", 200,
         QByteArray(
             R"({"updateAvailable":"yes","version":"../../../x","internalVersion":"21","checksum":"sha256:00","downloadUrl":")") +
             service.address().toUtf8() + "/files/a.zip\"}",
         true, false},
        {"an http download elsewhere", 200,
         R"({"updateAvailable":1,"version":"2.5.0","checksum":"sha256:00","downloadUrl":"http://198.51.100.7/a.zip"})",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        service.forget();
        service.answer(agentPath(), c.status, c.body);
        const bool failed = cycle();
        EXPECT_EQ(failed, c.fails);
        const QStringList paths = service.paths();
        EXPECT_EQ(paths.size() > 2 && paths.at(1).startsWith("/files/"), c.downloads) << paths.join(' ').toStdString();
        EXPECT_EQ(state("opencode").active, "2.4.3");
        EXPECT_FALSE(state("opencode").pending);
        EXPECT_EQ(bench.versionFolders("opencode"), QStringList{"2.4.3"});
        EXPECT_EQ(QDir(bench.tools_() + "/.staging").entryList(QDir::Files | QDir::Hidden), QStringList());
    }
    EXPECT_EQ(testing::readAll(bench.base + "/x/keep"), "mine");
    EXPECT_EQ(QDir(bench.base).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"bin", "x"}));
}

TEST_F(UpdateCheck, ARejectedVersionIsNeverFetchedAndTheActiveOneOnlyMovesTheInternalNumber) {
    BundledToolState agent = state("opencode");
    agent.rejected = {"2.5.0"};
    updater->persistState(bench.tool("opencode"), agent);
    service.answer(agentPath(), 200, service.offer("a.zip", archiveOf("opencode", "echo bad"), "2.5.0", 21));
    // The helper's answer names the active version, its internal number as a string.
    service.answer(helperPath(), 200, R"({"updateAvailable":true,"version":"0.28.5","internalVersion":"42"})");
    EXPECT_FALSE(cycle());
    EXPECT_EQ(service.paths(), QStringList({agentPath(), helperPath()})) << "nothing downloaded";
    EXPECT_EQ(state("opencode").active, "2.4.3");
    EXPECT_EQ(state("plix-devtools-helper").remoteInternalVersion, 42);
    EXPECT_EQ(state("plix-devtools-helper").active, "0.28.5");
    EXPECT_FALSE(updater->retryArmed());
}

// The requests run in a child that ends with them: a check over https leaves no TLS library in this process, and
// what failed there (a server that speaks no TLS) is still the check's failure, with its retry.
TEST_F(UpdateCheck, AnHttpsCheckRunsItsTlsInAChildAndStillReportsItsFailure) {
    ASSERT_FALSE(plix::testing::mapsTlsLibrary());
    bench.defaults.set("plix_api_base_url", QString(service.address()).replace("http://", "https://"));
    EXPECT_TRUE(cycle()) << "a handshake with a plain HTTP server is no answer";
    EXPECT_TRUE(updater->lastCheckFailed());
    EXPECT_TRUE(plix::testing::waitUntil([&] { return updater->retryArmed(); }));
    EXPECT_EQ(state("opencode").active, "2.4.3");
    EXPECT_FALSE(plix::testing::mapsTlsLibrary()) << "the TLS library was loaded by the application";
}

// What the child refuses: a redirect away from https and this machine (the device identifier would go along in the
// clear), an answer over its limit, and a server that stops sending, also after a redirect; the answer says why, and
// the far side of the refused redirect hears nothing.
TEST_F(UpdateCheck, TheFetchChildRefusesAPlainRedirectAnOversizedAnswerAndAStall) {
    // A listener on an address of this machine that is no loopback one, where there is such an address.
    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    };
    std::optional<QString> elsewhere;
    Descriptor farSide;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) == 0) {
        for (const ifaddrs* entry = interfaces; entry && farSide.fd < 0; entry = entry->ifa_next) {
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK))
                continue;
            sockaddr_in address = *reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            address.sin_port = 0;
            Descriptor listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
            socklen_t size = sizeof address;
            if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                ::listen(listener.fd, 4) == 0 &&
                ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
                elsewhere = QString("http://%1:%2/resource").arg(text).arg(ntohs(address.sin_port));
                std::swap(farSide.fd, listener.fd);
            }
        }
        ::freeifaddrs(interfaces);
    }
    const QString away = elsewhere.value_or("http://plix-redirect.invalid/resource");
    int stalledPort = 0;
    const Descriptor stalled{plix::testing::listenOnLoopback(stalledPort)};
    const QString stalledAddress = QString("http://127.0.0.1:%1/").arg(stalledPort);
    for (const auto& [path, to] : {std::pair{"/moved", away}, std::pair{"/moved-to-a-stall", stalledAddress}}) {
        platform::http::Response moved = platform::http::Response::empty(302);
        moved.headers = {{"Location", to.toStdString()}};
        std::lock_guard lock(service.shared->mutex);
        service.shared->answers[path] = moved;
    }
    service.answer("/large", 200, QByteArray(2048, 'x'));

    const struct {
        const char* what;
        ChildRequest request;
        QString error;
    } cases[] = {
        {"a redirect to plain http elsewhere",
         {.url = service.address() + "/moved", .headers = {{"X-Plix-Device-ID", "device-secret"}}, .limit = 1 << 20},
         "refused redirect to " + away},
        {"an answer over the limit",
         {.url = service.address() + "/large", .limit = 1024},
         "the answer is larger than the limit"},
        {"a server that never answers",
         {.url = stalledAddress, .transferTimeoutMs = 500, .limit = 1 << 20},
         "no data came for 500 ms"},
        {"a redirect to a server that never answers",
         {.url = service.address() + "/moved-to-a-stall", .transferTimeoutMs = 500, .limit = 1 << 20},
         "no data came for 500 ms"},
    };
    for (const auto& c : cases) {
        const auto answer = fetchInChild(c.request);
        ASSERT_TRUE(answer) << c.what << ": " << answer.error().toStdString();
        EXPECT_EQ(answer->networkError.value_or("<none>"), c.error) << c.what;
        EXPECT_TRUE(answer->body.isEmpty()) << c.what;
    }
    if (farSide.fd >= 0) {
        pollfd waiting{farSide.fd, POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 0), 0) << "the refused redirect's address was connected to";
    }
}

TEST_F(UpdateCheck, TheScheduleChecksAfterStartRetriesAfter600sAndAWakeChecksOnlyAfterSixHours) {
    service.answer(agentPath(), 500, "down");
    auto finishedCycles = std::make_shared<int>(0);
    QObject::connect(updater.get(), &BundledToolUpdater::checkFinished, [finishedCycles](bool) { ++*finishedCycles; });
    auto requests = [&] { return service.paths().count(agentPath()); };

    // Switched off within the first 90 s: the first check still fires, and does nothing.
    updater->start();
    bench.defaults.set("check_devtools_updates", false);
    bench.clock->advance(90);
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(), 0);
    EXPECT_FALSE(updater->checkInFlight());

    bench.defaults.set("check_devtools_updates", true);
    updater->start();
    bench.clock->advance(89);
    EXPECT_EQ(requests(), 0);
    bench.clock->advance(1);
    ASSERT_TRUE(plix::testing::waitUntil([&] { return *finishedCycles == 1; }));
    EXPECT_EQ(requests(), 1);
    ASSERT_TRUE(plix::testing::waitUntil([&] { return updater->retryArmed(); }));
    // The retry after 600 s asks again, since the cycle failed.
    bench.clock->advance(599);
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(), 1);
    bench.clock->advance(1);
    ASSERT_TRUE(plix::testing::waitUntil([&] { return *finishedCycles == 2; }));
    EXPECT_EQ(requests(), 2);

    // Waking 5 hours after the last check only retries activations; 7 hours after, it checks.
    service.answer(agentPath(), 404, "");
    bench.clock->time = *updater->lastCheck() + 5 * 3600;
    updater->handleWake();
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(), 2);
    bench.clock->time = *updater->lastCheck() + 7 * 3600;
    updater->handleWake();
    ASSERT_TRUE(plix::testing::waitUntil([&] { return *finishedCycles == 3; }));
    EXPECT_EQ(requests(), 3);
    EXPECT_FALSE(updater->lastCheckFailed());

    // Stopped: the daily timer and the retry are gone.
    updater->stop();
    EXPECT_FALSE(updater->isRunning());
    bench.clock->advance(2 * 86400);
    QCoreApplication::processEvents();
    EXPECT_EQ(requests(), 3);
}

}  // namespace
}  // namespace plix::updates
