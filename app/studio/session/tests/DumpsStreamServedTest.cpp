// The dumps stream end to end: real nginx and php-fpm 8.2 serve parked sites with the dump loader and the built
// extension in the php.ini the internal API server's start writes, the loader posts each request's dumps to that
// server, whose Studio host is a real orchestrator linked to the devtools sidecar companion, and widgets on its
// sockets subscribe, clear and switch the preserve setting.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "app/api/tests/DumpsPage.h"
#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/studio/session/tests/WidgetSessions.h"
#include "tests/integration/WebStackFiles.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"

namespace plix::sessiontest {
namespace {

class DumpsStreamServed : public StudioSessions {
protected:
    void SetUp() override {
        nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin"});
        fpm = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin"});
        php = QStandardPaths::findExecutable("php8.2", {"/usr/bin"});
        if (nginx.isEmpty() || fpm.isEmpty() || php.isEmpty())
            PLIX_SKIP_MISSING_PROGRAM() << "nginx, php-fpm8.2 and php8.2 are needed (scripts/install-deps.sh)";
        plix::testing::useResourcesWithBuiltExtension();
        base = Paths::shared().baseDir;
        QDir(base + "/config").removeRecursively();
        port = plix::testing::freeLoopbackPort(SOCK_STREAM);
        plix::testing::useSitesHttpPort(port);
        if (HasFatalFailure()) return;
        plix::testing::writeLaunchConfiguration();
        QDir().mkpath(base + "/bin");
        QFile::link(php, base + "/bin/php82");
        QFile::link(fpm, base + "/bin/php82-fpm");
        PlixConfig::update([](PlixConfig& config) { config.dumps = true; });

        // The parked folders, the host and the server; its start writes the php.ini with the loader.
        StudioSessions::SetUp();
        if (HasFatalFailure()) return;
        PlixConfig::update([&](PlixConfig& config) { config.apiPort = server->port(); });
        shop = parked1 + "/shop";
        for (const QString& site : {shop, parked1 + "/other"}) {
            QDir().mkpath(site);
            plix::testing::writeFile((site + "/index.php").toStdString(),
                                     "<?php\nif (isset($_GET['n'])) dump(['n' => $_GET['n']]);\necho 'ok';\n");
        }

        ASSERT_TRUE(QFile::link(base + "/plix82.sock", base + "/plix.sock"));
        QStringList fpmArguments{"-F", "-y", base + "/config/fpm/8.2-fpm.conf", "-c", base + "/config/php/82/php.ini"};
        if (::geteuid() == 0) fpmArguments << "-R";  // the pool's user is root here
        for (QProcess* process : {&fpmProcess, &webProcess}) process->setProcessChannelMode(QProcess::MergedChannels);
        fpmProcess.start(fpm, fpmArguments);
        ASSERT_TRUE(waitFor([&] { return QFileInfo(base + "/plix82.sock").exists(); }))
            << fpmProcess.readAll().toStdString();
        webProcess.start(nginx, {"-e", base + "/Log/nginx-error.log", "-g", "daemon off; env HOME;", "-c",
                                 base + "/config/nginx/nginx.conf"});
        // The probe dumps nothing: a dump of its own could reach the cases' pages after they opened, later than its
        // answer under load.
        ASSERT_TRUE(waitFor([&] { return page("other").status == 200; })) << webProcess.readAll().toStdString();
    }
    void TearDown() override {
        for (QProcess* process : {&webProcess, &fpmProcess}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(10000)) process->kill(), process->waitForFinished(5000);
        }
        if (server) StudioSessions::TearDown();
        QObject::disconnect(dumpsStatus);
        *preserveLogsServer = nullptr;
        AppState::shared().setPreservePayloads(false);
        qunsetenv("PLIX_RESOURCES_DIR");
    }

    // A request of the site's page; with n, its dump of that n.
    sidecartest::HttpAnswer page(const std::string& site, std::optional<int> n = std::nullopt) {
        return sidecartest::httpRequest(port, "GET", n ? "/?n=" + std::to_string(*n) : "/", {},
                                        {{"Host", site + ".test"}});
    }
    // The "n" of each dump a widget was sent, by the message that carried it.
    static QStringList dumped(Widget& w) {
        QStringList out;
        for (const Json& m : w.messages()) {
            const std::string type = m.value("type", "");
            if (type == "dumps.payload") out.append("payload " + n(m["dump"]));
            if (type == "dumps.snapshot") {
                QStringList ns;
                for (const Json& dump : m["dumps"]) ns.append(n(dump));
                out.append("snapshot [" + ns.join(',') + "]");
            }
            if (type == "dumps.activity" || type == "dumps.cleared") out.append(QString::fromStdString(type));
        }
        return out;
    }
    static QString n(const Json& dump) {
        const Json& value = dump["data"]["value"]["n"];
        return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QStringLiteral("?");
    }
    static QString lastOf(Widget& w) { return dumped(w).value(dumped(w).size() - 1); }

    // The server the Dumps pages hear of the preserve setting from, while a case sets it: the host outlives the case.
    const std::shared_ptr<InternalAPIServer*> preserveLogsServer = std::make_shared<InternalAPIServer*>(nullptr);
    void configure(DevtoolsOrchestrator::Options& options) override {
        options.desktop.preserveLogs = [server = preserveLogsServer] {
            if (*server) (*server)->preserveLogs();
        };
    }

    QString nginx, fpm, php, base, shop;
    int port = 0;
    QProcess fpmProcess, webProcess;
    QMetaObject::Connection dumpsStatus;
};

TEST_F(DumpsStreamServed, ThePagesDumpsReachTheSubscribedWidgetsWithSnapshotClearAndThePreserveSetting) {
    // As the application links them: the setting's change has every session push the status, and the Dumps pages
    // hear of it from the server.
    DumpCaptureSettings::note({true, 0, false});
    dumpsStatus = QObject::connect(&AppState::shared(), &AppState::dumpCaptureChanged, [&] {
        DumpCaptureSettings::note({true, 0, AppState::shared().preservePayloads()});
        orchestrator->broadcastDumpsStatus();
    });
    *preserveLogsServer = server.get();
    AppState::shared().setPreservePayloads(false);
    apitest::DumpsPage dumpsWindow(server->port(), server->dumpsToken());

    auto watcher = widget("shop"), idle = widget("shop"), stranger = widget("other");
    for (Widget* w : {watcher.get(), idle.get(), stranger.get()})
        ASSERT_TRUE(waitFor([&] { return w->count("dumps.status") == 1; }));
    watcher->send(Json{{"type", "dumps.subscribe"}});
    ASSERT_TRUE(waitFor([&] { return dumped(*watcher) == QStringList{"snapshot []"}; }))
        << dumped(*watcher).join(" | ").toStdString();

    // A request of the site: its dump reaches the subscriber; the other page of the site hears that dumps came, the
    // other site's page hears nothing.
    ASSERT_EQ(page("shop", 1).body, "ok");
    ASSERT_TRUE(waitFor([&] { return lastOf(*watcher) == "payload 1"; })) << dumped(*watcher).join(" | ").toStdString();
    EXPECT_EQ(dumped(*watcher), (QStringList{"snapshot []", "dumps.activity", "payload 1"}));
    Json first;
    for (const Json& m : watcher->messages())
        if (m.value("type", "") == "dumps.payload") first = m["dump"];
    EXPECT_EQ(first["site_path"], QFileInfo(shop).canonicalFilePath().toStdString());
    EXPECT_EQ(first["payload_type"], "dump");
    EXPECT_TRUE(first["id"].is_string());
    ASSERT_TRUE(waitFor([&] { return dumped(*idle) == QStringList{"dumps.activity"}; }));
    ASSERT_EQ(page("other", 7).body, "ok");
    ASSERT_TRUE(waitFor([&] { return dumped(*stranger) == QStringList{"dumps.activity"}; }))
        << "its own dump only announced: " << dumped(*stranger).join(" | ").toStdString();
    EXPECT_EQ(dumped(*idle), QStringList{"dumps.activity"});
    EXPECT_EQ(dumped(*watcher).size(), 3) << "the other site's dump is not the site's";

    // A page that subscribes later gets what the Studio holds, the same records.
    auto late = widget("shop");
    late->send(Json{{"type", "dumps.subscribe"}});
    ASSERT_TRUE(waitFor([&] { return dumped(*late) == QStringList{"snapshot [1]"}; }))
        << dumped(*late).join(" | ").toStdString();
    for (const Json& m : late->messages()) {
        if (m.value("type", "") == "dumps.snapshot") {
            EXPECT_EQ(m["dumps"][0], first);
        }
    }

    // Without the preserve setting a new request starts the Studio's dumps afresh; with it they add up. The setting
    // is the application's: its change reaches every subscriber's status and the Dumps window.
    ASSERT_EQ(page("shop", 2).body, "ok");
    ASSERT_TRUE(waitFor([&] { return lastOf(*late) == "payload 2"; }));
    auto snapshotNow = [&] {
        auto w = widget("shop");
        w->send(Json{{"type", "dumps.subscribe"}});
        EXPECT_TRUE(waitFor([&] { return w->count("dumps.snapshot") == 1; }));
        const QString snapshot = dumped(*w).value(0);
        w->send(Json{{"type", "dumps.unsubscribe"}});
        return snapshot;
    };
    EXPECT_EQ(snapshotNow(), "snapshot [2]");
    watcher->forget();
    late->send(Json{{"type", "dumps.preserve.set"}, {"value", true}});
    ASSERT_TRUE(waitFor([&] { return AppState::shared().preservePayloads() && watcher->count("dumps.status") == 1; }));
    // Other messages (the project's file list, say) may come in between: the status is looked for by its type.
    EXPECT_EQ(watcher->first("dumps.status"),
              (Json{{"type", "dumps.status"}, {"enabled", true}, {"minQueryDuration", 0.0}, {"preserveLogs", true}}));
    ASSERT_TRUE(waitFor([&] {
        const auto frames = dumpsWindow.taken();
        return std::count(frames.begin(), frames.end(), "preserveLogs") == 1;
    }));
    ASSERT_EQ(page("shop", 3).body, "ok");
    ASSERT_TRUE(waitFor([&] { return lastOf(*watcher) == "payload 3"; }));
    EXPECT_EQ(snapshotNow(), "snapshot [2,3]");
    EXPECT_EQ(idle->count("dumps.status"), 1) << "only subscribers hear of the setting";

    // A clear empties the Studio's view for every page of the site, told to the subscribers; the Dumps window keeps
    // its payloads and later dumps show again.
    const qsizetype kept = server->payloads().storedPayloads().size();
    EXPECT_GE(kept, 2);
    idle->send(Json{{"type", "dumps.clear"}});
    ASSERT_TRUE(waitFor([&] { return lastOf(*watcher) == "dumps.cleared" && lastOf(*late) == "dumps.cleared"; }));
    EXPECT_EQ(snapshotNow(), "snapshot []");
    EXPECT_EQ(idle->count("dumps.cleared"), 0);
    EXPECT_EQ(server->payloads().storedPayloads().size(), kept);
    ASSERT_EQ(page("shop", 4).body, "ok");
    ASSERT_TRUE(waitFor([&] { return lastOf(*watcher) == "payload 4"; }));
    EXPECT_EQ(snapshotNow(), "snapshot [4]");
}

}  // namespace
}  // namespace plix::sessiontest
