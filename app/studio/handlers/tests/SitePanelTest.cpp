// The site panel's handlers driven through a session with a recording sink, on temporary parked folders, with the
// real product's tool in <base>/bin and the real app-server manager.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QUuid>

#include <sys/stat.h>

#include <QCryptographicHash>

#include <mutex>

#include "app/services/ServiceConnection.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/base/TessikConfig.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/StoredService.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/handlers/DevtoolsSitePanel.h"
#include "app/php/PhpUpdates.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/http/HttpServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/DistributionServers.h"
#include "companions/plix/tests/DatabaseTestServer.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// Replies compare as plain JSON: their key order is not fixed.
using Json = nlohmann::json;

// Creates missing parent folders first, so a test can write a site's or the configuration's file
// without preparing its folder.
void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    testing::writeFile(path.toStdString(), text.toStdString());
}
// Returns the raw bytes, so that .env files can be compared byte for byte.
QByteArray read(const QString& path) { return QByteArray::fromStdString(testing::readFile(path.toStdString())); }
QString toolPath() { return Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix"; }
// QFile::link does not replace an existing file, so the old link has to go first. The tool is a
// link, not a copy: rewriting the program it points to changes what the next action runs.
void installTool(const QString& program) {
    QFile::remove(toolPath());
    ASSERT_TRUE(QFile::link(program, toolPath()));
}

// Stands in for the Studio side of a session. It supplies the queue and the app-server manager,
// and records broadcasts and tracked events instead of acting on them. The lock guards both
// records, because they are written from other threads than the one the test reads them on.
struct RecordingHost : DevtoolsSessionHost {
    platform::dispatch::SerialQueue studio{"de.tarvimox.plix.test-studio"};
    // Set by the fixture's SetUp before a session is opened; appServers() dereferences it without
    // a check.
    std::shared_ptr<AppServerManager> manager;
    std::mutex lock;
    int broadcasts = 0;
    QList<std::pair<QString, QMap<QString, QString>>> events;
    platform::dispatch::SerialQueue& queue() override { return studio; }
    void broadcastSiteInfo() override {
        std::lock_guard guard(lock);
        ++broadcasts;
    }
    AppServerManager& appServers() override { return *manager; }
    void track(const QString& event, const QMap<QString, QString>& properties) override {
        std::lock_guard guard(lock);
        events.push_back({event, properties});
    }
};

// Gives each test one parked folder, a fresh configuration and a recording host. The usual order
// is site() to make the folder, open() to create the session for it, then exchange() or
// untilResult() to send messages and collect the replies.
struct SitePanel : ::testing::Test {
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::shared_ptr<DevtoolsSitePanel> session;
    // Guards sent, which the session's sink fills while the test thread polls it.
    std::mutex lock;
    // Collects the messages of all sessions a test opens, in the order sent. It is not emptied
    // between requests; the helpers return only what was added since their own start.
    std::vector<Json> sent;
    QString parked;

    void SetUp() override {
        parked = QString::fromStdString(testing::makeTempDir("parked"));
        TessikConfig config = TessikConfig::defaults();
        config.paths = {parked};
        // The configuration folder is shared by the tests of a process. Certificates and other
        // site state from an earlier test would otherwise still apply here, since several tests
        // use the same site names.
        QDir(TessikConfig::folder()).removeRecursively();
        QDir().mkpath(TessikConfig::folder());
        write(TessikConfig::folder() + "config.json", config.encode());
        // The manager looks sites up in the same single parked folder as the configuration, so
        // both agree on which sites exist.
        host->manager =
            AppServerManager::create([this](const QString& name) { return AppServerSite::lookup(name, {parked}); });
        installTool(PLIX_TOOL);
        // The service list is a process-wide object, so services stored by an earlier test have to
        // be cleared.
        setStored({});
    }
    void TearDown() override {
        // Lets message handlers already queued finish first, so that none of them is still using
        // the session or the manager while the processes are being stopped.
        host->studio.drain();
        QList<std::shared_ptr<DevProcessSession>> all;
        // The manager's state is used on its own queue. The session list is copied out there, so
        // the waiting below can happen outside the queue.
        host->manager->queue().syncFor(
            [&] {
                host->manager->stopAll(true);
                all = host->manager->allSessions();
            },
            std::chrono::seconds(60));
        for (const auto& app : all) {
            // Stopping is only requested above; a process is gone once its snapshot has no pid.
            // Draining the session's queue afterwards lets its last blocks run before the objects
            // are released.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !app->snapshot().pid; }, 60000));
            app->queue().drain();
        }
    }
    void setStored(const QList<StoredService>& stored) {
        // The view model is changed on the main thread, and the call returns only when that is
        // done, so the next request sees the new list.
        platform::dispatch::mainSync([&] { ServiceViewModel::shared().setStoredServices(stored); });
    }
    // Replaces the current session, so anything set on the old one, such as serviceInstaller, is
    // lost. The sink parses each text at once and would throw on invalid JSON. It captures the
    // fixture, which must outlive the session.
    void open(const QString& site) {
        session = DevtoolsSitePanel::create(site, host, [this](const QString& text) {
            std::lock_guard guard(lock);
            sent.push_back(Json::parse(text.toStdString()));
        });
    }
    // Hands the message to the session on the Studio queue and waits, turning the main loop, until `count`
    // messages have been sent since.
    std::vector<Json> exchange(const Json& message, size_t count) {
        size_t before;
        {
            // The count has to be taken before the message is queued. A fast reply could otherwise
            // arrive first and be counted as an old message.
            std::lock_guard guard(lock);
            before = sent.size();
        }
        // The message goes through text into the platform's JSON type, which is not the type the
        // tests compare with. The session must report it as handled, whether the action later
        // succeeds or is refused.
        host->studio.async(
            [this, message] { EXPECT_TRUE(session->handleBrowserMessage(*platform::json::parse(message.dump()))); });
        // Polls while processing events instead of blocking, so that work handed to the main
        // thread in the meantime can still run.
        const bool arrived = QTest::qWaitFor(
            [&] {
                std::lock_guard guard(lock);
                return sent.size() >= before + count;
            },
            120000);
        // The wait ends at the first moment enough messages exist. Draining lets the running
        // handler finish, so messages beyond the expected count are returned as well and a check
        // of the exact size can catch them.
        host->studio.drain();
        std::lock_guard guard(lock);
        EXPECT_TRUE(arrived) << message.dump() << " answered " << sent.size() - before;
        // After a timeout the list is shorter than asked for, and the failure above has already
        // printed the request and the number of replies.
        return std::vector<Json>(sent.begin() + std::min(before, sent.size()), sent.end());
    }
    // The same, until a "site.action.result" has been sent.
    std::vector<Json> untilResult(const Json& message) {
        // For requests with an unknown number of progress messages, where no count could be given
        // in advance.
        size_t before;
        {
            std::lock_guard guard(lock);
            before = sent.size();
        }
        host->studio.async([this, message] { session->handleBrowserMessage(*platform::json::parse(message.dump())); });
        const bool arrived = QTest::qWaitFor(
            [&] {
                std::lock_guard guard(lock);
                // Scans only the messages sent since the call, because a result of an earlier
                // request in the same test would end the wait at once.
                for (size_t i = before; i < sent.size(); ++i)
                    if (sent[i]["type"] == "site.action.result") return true;
                return false;
            },
            120000);
        host->studio.drain();
        std::lock_guard guard(lock);
        EXPECT_TRUE(arrived) << message.dump();
        return std::vector<Json>(sent.begin() + before, sent.end());
    }
    // Sends a new request each time, so the reply shows the files as they are now. With no reply,
    // at(0) throws and fails the test.
    Json siteInfo() { return exchange(Json{{"type", "site.info.request"}}, 1).at(0); }
    // Makes an empty folder, which is enough to be a site: "blog" is served as blog.test. The
    // returned path ends in a slash, so callers append file names directly.
    QString site(const QString& name) {
        QDir().mkpath(parked + "/" + name);
        return parked + "/" + name + "/";
    }
};

// Shortens messages to their type, plus the state where there is one, as in
// "service.install.progress:started". Comparing the lists checks number and order together.
std::vector<std::string> types(const std::vector<Json>& messages) {
    std::vector<std::string> out;
    for (const Json& m : messages)
        out.push_back(m["type"].get<std::string>() + (m.contains("state") ? ":" + m["state"].get<std::string>() : ""));
    return out;
}

TEST_F(SitePanel, SiteInfoOfFrameworkPlainUnknownAndAppServerSites) {
    const QString blog = site("blog");
    write(blog + "composer.json", R"({"require":{"quandor/tuln":"^1"}})");
    // The queue, the database name and the wired services are all read from this file. The
    // database path is reported as written, not made absolute.
    write(blog + ".env", "QUEUE_CONNECTION=redis\nDB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n");
    open("blog");
    Json info = siteInfo();
    ASSERT_EQ(info["type"], "site.info");
    Json record = info["site"];
    EXPECT_EQ(record["host"], "blog.test");
    EXPECT_EQ(record["url"], "http://blog.test");
    // The path is reported with its trailing slash.
    EXPECT_EQ(record["path"], blog.toStdString());
    EXPECT_EQ(record["hasTuln"], true);
    EXPECT_EQ(record["hasQueue"], true);
    EXPECT_EQ(record["appServer"], false);
    EXPECT_EQ(record["appServerCommand"], Json(nullptr));
    EXPECT_EQ(record["appServerState"], Json(nullptr));
    EXPECT_EQ(record["databaseName"], "database/database.sqlite");
    // SQLite is a native option, with no server behind it, so it is recognised although no service
    // is stored.
    EXPECT_EQ(record["services"]["database"]["current"], Json::parse(R"({"kind":"native","id":"sqlite"})"));
    EXPECT_EQ(record["availablePhpVersions"].size(), 8u);

    // A plain folder: nothing to run, nothing wired; and the answer changes as soon as the files do.
    const QString plain = site("plain");
    open("plain");
    record = siteInfo()["site"];
    EXPECT_EQ(record["hasTuln"], false);
    // The folder has no .env yet, so there is no queue connection. Adding one below is enough to
    // turn this to true, without a framework and without reopening the session.
    EXPECT_EQ(record["hasQueue"], false);
    EXPECT_EQ(record["databaseName"], Json(nullptr));
    for (const char* category : {"database", "queue", "cache", "broadcasting"})
        EXPECT_EQ(record["services"][category]["current"], Json::parse(R"({"kind":"unmanaged"})")) << category;
    write(plain + ".env", "QUEUE_CONNECTION=database\n");
    EXPECT_EQ(siteInfo()["site"]["hasQueue"], true) << "nothing is cached";

    // A session can be opened for any name; the lookup decides at the request. The name ".." does
    // exist on disk, as the parent of the parked folder, and still must not become a site.
    for (const char* name : {"nothing", "..", "a/b"}) {
        open(name);
        EXPECT_EQ(siteInfo(), Json::parse(R"({"type":"site.info","site":null})")) << name;
    }

    // An app-server site: the command as written and the state of the manager's session.
    const QString app = site("api");
    // The block style "|-" strips the final newline, which is why the expected command has none.
    // The {{port}} placeholder is reported unfilled, since the record shows the command as the
    // project wrote it.
    write(app + "plix.yml", "app_server:\n  command: |-\n    php8.2 -S 127.0.0.1:{{port}} -t .\n");
    write(app + ".env", "QUEUE_CONNECTION=redis\n");
    open("api");
    record = siteInfo()["site"];
    EXPECT_EQ(record["appServer"], true);
    // The .env names a redis queue, as the blog's did, but for an app-server site no queue is
    // offered.
    EXPECT_EQ(record["hasQueue"], false);
    EXPECT_EQ(record["appServerCommand"], "php8.2 -S 127.0.0.1:{{port}} -t .");
    // No process session has been asked for yet, and the state is nevertheless given as a word
    // rather than null.
    EXPECT_EQ(record["appServerState"], "stopped");
    std::shared_ptr<DevProcessSession> appSession;
    // Set before the session is created below. The fixed PATH lets the command find php8.2
    // independently of the environment the tests are run in.
    host->manager->baseEnvironment = [] {
        return QMap<QString, QString>{{"PATH", "/usr/bin:/bin"}, {"HOME", QDir::homePath()}};
    };
    // Sessions are looked up on the manager's queue. The pointer is kept outside, so the test can
    // start the process and poll its snapshot.
    host->manager->queue().syncFor([&] { appSession = host->manager->session("api"); }, std::chrono::seconds(30));
    ASSERT_TRUE(appSession);
    appSession->start();
    // start() returns before the server is up, so the state is polled. On a timeout the process's
    // own output becomes the failure text.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return appSession->snapshot().state == DevProcessSession::State::running; }, 60000))
        << appSession->snapshot().output.join('|').toStdString();
    EXPECT_EQ(siteInfo()["site"]["appServerState"], "running");
}

TEST_F(SitePanel, SecureAndIsolateThroughTheRealTool) {
    site("shop");
    open("shop");
    // A successful action sends two messages, the new site record first and the result second, so
    // the page already has the new state when it learns of the success.
    std::vector<Json> answer = exchange(Json{{"type", "site.action"}, {"action", "secure"}}, 2);
    ASSERT_EQ(types(answer), (std::vector<std::string>{"site.info", "site.action.result"}));
    EXPECT_EQ(answer[1], Json::parse(R"({"type":"site.action.result","action":"secure","success":true})"));
    EXPECT_TRUE(QFileInfo::exists(TessikConfig::folder() + "Certificates/shop.test.crt"));
    EXPECT_EQ(answer[0]["site"]["url"], "https://shop.test");
    EXPECT_EQ(answer[0]["site"]["secured"], true);

    // An installed version is isolated at once, without an install.
    write(Paths::shared().baseDir + "/bin/php83", "#!/bin/sh\n");
    // Empty scripts are enough for the version to count as installed: this action does not need
    // them to be a working PHP. The command-line and the FPM program are both put in place.
    write(Paths::shared().baseDir + "/bin/php83-fpm", "#!/bin/sh\n");
    answer = exchange(Json{{"type", "site.action"}, {"action", "isolate"}, {"version", "8.3"}}, 2);
    ASSERT_EQ(types(answer), (std::vector<std::string>{"site.info", "site.action.result"}));
    EXPECT_EQ(answer[1]["success"], true) << answer[1].dump();
    // The two fields are written differently: the isolated version has no dot, "83", while the
    // version in use is "8.3".
    EXPECT_EQ(answer[0]["site"]["isolatedPhpVersion"], "83");
    EXPECT_EQ(answer[0]["site"]["phpVersion"], "8.3");
    answer = exchange(Json{{"type", "site.action"}, {"action", "unisolate"}}, 2);
    EXPECT_EQ(answer[1]["success"], true) << answer[1].dump();
    // Without isolation the field is null, not an empty string.
    EXPECT_EQ(answer[0]["site"]["isolatedPhpVersion"], Json(nullptr));

    // Refusals that run nothing.
    const struct {
        // A version given as the number 8.3 counts as missing, since only a string is accepted. A
        // patch version such as 8.3.1 is unknown, and action names are case-sensitive, so "Secure"
        // is not "secure".
        Json request;
        const char* error;
    } refusals[] = {
        {Json{{"type", "site.action"}, {"action", "isolate"}, {"version", 8.3}}, "Missing PHP version"},
        {Json{{"type", "site.action"}, {"action", "isolate"}}, "Missing PHP version"},
        {Json{{"type", "site.action"}, {"action", "isolate"}, {"version", "8.3.1"}}, "Unknown PHP version: 8.3.1"},
        {Json{{"type", "site.action"}, {"action", "Secure"}}, "Unknown action: Secure"},
        {Json{{"type", "site.action"}}, "Unknown action: "},
    };
    for (const auto& refusal : refusals) {
        answer = exchange(refusal.request, 1);
        // Exactly one message: a refusal sends no new site record, because nothing has changed.
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0]["success"], false);
        EXPECT_EQ(answer[0]["error"], refusal.error) << refusal.request.dump();
    }
    {
        // The last refusal named no action, and the last tracked event has none either, so refused
        // requests are recorded too. The host's own lock is needed here, not the fixture's.
        std::lock_guard guard(host->lock);
        ASSERT_FALSE(host->events.empty());
        EXPECT_EQ(host->events.back().second.value("action"), "");
    }

    // A tool that fails: its error line, not a success with a stale snapshot.
    const QString fake = QString::fromStdString(testing::makeTempDir("faketool")) + "/plix";
    // Writes an ordinary line to standard output and the error to standard error. The reply
    // carries only the error, without its "ERROR" prefix.
    write(fake, "#!/bin/sh\necho 'Securing shop...'\necho 'ERROR The certificate authority is locked.' >&2\nexit 3\n");
    ::chmod(QFile::encodeName(fake).constData(), 0755);
    installTool(fake);
    // Only the result is awaited; on a failure no site record precedes it.
    answer = exchange(Json{{"type", "site.action"}, {"action", "unsecure"}}, 1);
    EXPECT_EQ(
        answer.at(0),
        Json::parse(
            R"({"type":"site.action.result","action":"unsecure","success":false,"error":"The certificate authority is locked."})"));
    // One that exits 0 but leaves no marker fails the check afterwards.
    write(fake, "#!/bin/sh\nexit 0\n");
    // The link still leads to the rewritten script, so it need not be installed again. Exit status
    // 0 alone is not taken as success: the site is looked at again and must really be isolated.
    answer = exchange(Json{{"type", "site.action"}, {"action", "isolate"}, {"version", "8.3"}}, 1);
    EXPECT_EQ(answer.at(0)["success"], false);
    EXPECT_EQ(answer.at(0)["error"], "shop.test was not isolated to PHP 83");

    // A site removed before the request.
    QDir(parked + "/shop").removeRecursively();
    // The session was opened while the folder existed. The site is looked up again for each
    // request, so its removal is noticed before the tool's result could matter.
    answer = exchange(Json{{"type", "site.action"}, {"action", "secure"}}, 1);
    EXPECT_EQ(answer.at(0)["error"], "Site not found");
}

// A missing version is installed from a loopback download host (serving the distribution's own 8.2 binaries) with
// its progress, and only then is the site isolated to it.
TEST_F(SitePanel, IsolatingToAMissingVersionInstallsItFirst) {
    // Both programs are read into memory and offered as downloads, so the install handles real
    // binaries without leaving the machine.
    QFile cliFile("/usr/bin/php8.2"), fpmFile("/usr/sbin/php-fpm8.2");
    if (!cliFile.open(QIODevice::ReadOnly) || !fpmFile.open(QIODevice::ReadOnly))
        PLIX_SKIP_MISSING_PROGRAM() << "php8.2 and php-fpm8.2 are needed (scripts/install-deps.sh)";
    const QByteArray cli = cliFile.readAll(), fpm = fpmFile.readAll();
    // Shared between the test and the server's handler. The handler holds its own reference, so
    // the bodies live as long as it does, and the lock covers requests served on other threads.
    struct Answers {
        std::mutex lock;
        std::map<std::string, std::string> bodies;
    };
    auto answers = std::make_shared<Answers>();
    const std::string arch = phpBuildArchitecture().toStdString();
    // Each binary is published under the version's path, such as /8.2/php82- followed by the
    // architecture, and its SHA-256 in hex under the same name with ".sha256" added.
    for (auto [name, bytes] : {std::pair{"/8.2/php82-" + arch, cli}, std::pair{"/8.2/php82-fpm-" + arch, fpm}}) {
        answers->bodies[name] = bytes.toStdString();
        answers->bodies[name + ".sha256"] =
            QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();
    }
    platform::http::HttpServer server;
    // No routes are registered, so every request ends up here. A path that was not published gets
    // a 404, which would make the install fail instead of finding another source.
    server.router().unmatched = [answers](platform::http::Request& request) {
        std::lock_guard guard(answers->lock);
        auto it = answers->bodies.find(request.path);
        if (it == answers->bodies.end()) return platform::http::Response::empty(404);
        platform::http::Response response;
        response.status = 200;
        response.body = it->second;
        return response;
    };
    // Port 0 lets the system choose a free port; the address below is built from the port actually
    // bound.
    ASSERT_TRUE(server.start(0));
    // No distribution PHP to link: the download host is the only source.
    const QString root = QString::fromStdString(testing::makeTempDir("root"));
    ::setenv("PLIX_SYSTEM_ROOT", root.toUtf8().constData(), 1);
    ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(*server.boundPort());
    // Both settings point to the loopback server, the one for downloads and the one for update
    // queries, so neither reaches a public host.
    platform::UserDefaults::standard().set(phpDownloadHostDefaultsKey, address);
    platform::UserDefaults::standard().set(phpUpdateApiDefaultsKey, address);
    // Removes what an earlier run or test may have left in the shared base folder. With both
    // programs present the version would be isolated at once, without an install.
    QFile::remove(Paths::shared().baseDir + "/bin/php82");
    QFile::remove(Paths::shared().baseDir + "/bin/php82-fpm");

    site("shop");
    open("shop");
    // The number of progress messages depends on the download, so the wait is for the result
    // rather than for a count.
    std::vector<Json> answer = untilResult(Json{{"type", "site.action"}, {"action", "isolate"}, {"version", "8.2"}});
    ::unsetenv("PLIX_SYSTEM_ROOT");
    // The shortest possible sequence is started, complete, site.info and result. The size has to
    // be checked before the indexing below.
    ASSERT_GE(answer.size(), 4u);
    EXPECT_EQ(answer.front(), Json::parse(R"({"type":"php.install.progress","version":"8.2","state":"started"})"));
    // Counts past the progress messages, beginning after "started". With two of them i ends at 3,
    // and complete, site.info and result follow at 3, 4 and 5, so the size must be 6, or i + 3.
    size_t i = 1;
    // The fraction of the download in progress: the command-line binary's, then the FPM binary's.
    for (; i < answer.size() && answer[i]["state"] == "progress"; ++i) {
        EXPECT_GE(answer[i]["progress"].get<double>(), 0.0);
        EXPECT_LE(answer[i]["progress"].get<double>(), 1.0);
    }
    EXPECT_GT(i, 1u) << "at least one progress notice";
    ASSERT_EQ(answer.size(), i + 3);
    EXPECT_EQ(answer[i], Json::parse(R"({"type":"php.install.progress","version":"8.2","state":"complete"})"));
    EXPECT_EQ(answer[i + 1]["type"], "site.info");
    EXPECT_EQ(answer[i + 1]["site"]["isolatedPhpVersion"], "82");
    EXPECT_EQ(answer[i + 2], Json::parse(R"({"type":"site.action.result","action":"isolate","success":true})"));
    std::lock_guard guard(host->lock);
    EXPECT_EQ(host->broadcasts, 1) << "every session learns of the new version";
}

// Builds a service record without any server behind it. The id is random, so a test has to keep
// the returned value and take the id from it.
StoredService stored(const char* type, int port) {
    StoredService service;
    service.id = QUuid::createUuid();
    service.type = {type};
    service.name = type;
    service.port = QString::number(port);
    return service;
}

TEST_F(SitePanel, ServiceChoicesWriteExactLinesAndGiveTheProjectsValuesBack) {
    const QString blog = site("blog");
    // The project has its own queue and redis host values but no redis port and no cache keys.
    // Giving the values back therefore has to restore changed lines and also remove added ones.
    const QByteArray original = "APP_NAME=Blog\nQUEUE_CONNECTION=sync\nREDIS_HOST=redis.internal\n";
    write(blog + ".env", original);
    // An unusual port, so that REDIS_PORT=6390 below can only have come from this service.
    const StoredService redis = stored("redis", 6390);
    const StoredService maria = stored("mariadb", 3390);
    setStored({redis, maria});
    open("blog");

    std::vector<Json> answer = exchange(Json{{"type", "site.service.set"},
                                             {"category", "queue"},
                                             {"kind", "service"},
                                             {"serviceId", redis.idText().toStdString()}},
                                        2);
    ASSERT_EQ(types(answer), (std::vector<std::string>{"site.info", "site.action.result"}));
    EXPECT_EQ(
        answer[1],
        Json::parse(R"({"type":"site.action.result","action":"site.service.set","category":"queue","success":true})"));
    EXPECT_EQ(answer[0]["site"]["services"]["queue"]["current"]["id"], redis.idText().toStdString());
    const QString written = QString::fromUtf8(read(blog + ".env"));
    // The newline on either side makes this match a whole line, not part of a longer key or value.
    EXPECT_TRUE(written.contains("\nQUEUE_CONNECTION=redis\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\nREDIS_PORT=6390\n")) << written.toStdString();
    EXPECT_TRUE(written.contains("\nREDIS_HOST=127.0.0.1\n")) << written.toStdString();
    // The first change leaves a backup beside .env.
    EXPECT_TRUE(QFileInfo::exists(blog + ".env.plix-services.bak"));

    // A native choice needs no stored service. The cache has two keys for the same setting, and
    // both are written, one directly after the other.
    answer = exchange(
        Json{{"type", "site.service.set"}, {"category", "cache"}, {"kind", "native"}, {"nativeId", "file"}}, 2);
    EXPECT_EQ(answer[1]["success"], true);
    EXPECT_TRUE(read(blog + ".env").contains("\nCACHE_DRIVER=file\nCACHE_STORE=file\n"))
        << read(blog + ".env").toStdString();

    // The categories share the REDIS_ keys: given back in the reverse order of the changes.
    for (const char* category : {"cache", "queue"}) {
        // The cache was changed last and is given back first. Undoing the queue then finds the
        // file as its own change left it.
        answer = exchange(Json{{"type", "site.service.set"}, {"category", category}, {"kind", "unmanage"}}, 2);
        EXPECT_EQ(answer[1]["success"], true) << category;
    }
    EXPECT_EQ(read(blog + ".env").toStdString(), original.toStdString()) << "byte for byte";

    // Taken once, because the id appears in a refusal below where the service exists but is of the
    // wrong type.
    const std::string redisId = redis.idText().toStdString();
    const struct {
        // Holds only what differs between the cases; the loop adds the message type. Ids are
        // compared exactly, so the lower-case form of a known id is not found. The last database
        // name contains a line break, which would put a second setting, APP_DEBUG=true, into .env.
        Json request;
        // The category is repeated in the reply only when it is a known one, so the answer for
        // "Database" lacks it.
        Json reply;
    } refusals[] = {
        {Json{{"category", "Database"}, {"kind", "unmanage"}},
         Json{{"success", false}, {"error", "Unknown category: Database"}}},
        {Json{{"category", "queue"}, {"kind", "native"}},
         Json{{"category", "queue"}, {"success", false}, {"error", "Unknown native option for category queue"}}},
        {Json{{"category", "queue"}, {"kind", "native"}, {"nativeId", "sqlite"}},
         Json{{"category", "queue"}, {"success", false}, {"error", "Unknown native option for category queue"}}},
        {Json{{"category", "database"}, {"kind", "service"}},
         Json{{"category", "database"}, {"success", false}, {"error", "Missing serviceId"}}},
        {Json{{"category", "database"}, {"kind", "service"}, {"serviceId", redis.idText().toLower().toStdString()}},
         Json{{"category", "database"}, {"success", false}, {"error", "Service not found"}}},
        {Json{{"category", "database"}, {"kind", "service"}, {"serviceId", redisId}},
         Json{{"category", "database"}, {"success", false}, {"error", "Service does not belong to this category"}}},
        {Json{{"category", "cache"}, {"kind", "choose"}},
         Json{{"category", "cache"}, {"success", false}, {"error", "Unknown selection kind: choose"}}},
        {Json{{"category", "database"},
              {"kind", "service"},
              {"serviceId", maria.idText().toStdString()},
              {"database", "shop\nAPP_DEBUG=true"}},
         Json{
             {"category", "database"},
             {"success", false},
             {"error",
              "A database name has 1 to 64 letters, digits, \"_\", \"$\" or \"-\" and does not begin with \"$\" or \"-\""}}},
    };
    for (const auto& refusal : refusals) {
        Json request = refusal.request;
        request["type"] = "site.service.set";
        Json expected = refusal.reply;
        expected["type"] = "site.action.result";
        expected["action"] = "site.service.set";
        answer = exchange(request, 1);
        // Compares whole objects, so a reply with an additional or missing key fails as well as
        // one with the wrong text.
        EXPECT_EQ(answer.at(0), expected) << request.dump();
    }
    // None of the refusals may have touched the file, not even to write back the same settings in
    // another form.
    EXPECT_EQ(read(blog + ".env").toStdString(), original.toStdString());
    // Changing only the database goes through another message, which must refuse a line break in
    // the name in the same way.
    answer = exchange(Json{{"type", "site.database.set"}, {"database", "a\nb"}}, 1);
    EXPECT_EQ(answer.at(0)["success"], false);
    EXPECT_EQ(read(blog + ".env").toStdString(), original.toStdString());

    // A read-only .env is refused with the kind's text.
    ::chmod(QFile::encodeName(blog + ".env").constData(), 0444);
    answer = exchange(
        Json{{"type", "site.service.set"}, {"category", "queue"}, {"kind", "native"}, {"nativeId", "database"}}, 1);
    EXPECT_EQ(answer.at(0)["error"], "Failed to update .env");
}

// Mind the order: the parameters are user, then database, but the template has the database at %3
// and the user at %4. The two-argument arg() fills both in one pass, so a percent sign in the
// first value is not taken for a marker.
QByteArray serverEnv(const char* connection, const testing::DatabaseTestServer& server, const char* user,
                     const char* database) {
    return QStringLiteral(
               "APP_NAME=Shop\nDB_CONNECTION=%1\nDB_HOST=127.0.0.1\nDB_PORT=%2\nDB_DATABASE=%3\nDB_USERNAME=%4\nDB_PASSWORD=secret\n")
        .arg(connection)
        .arg(server.port())
        .arg(database, user)
        .toUtf8();
}

// Looks for an exact name in a "site.databases" reply. The servers also list databases of their
// own, so the whole list is not compared.
bool listed(const Json& reply, const char* name) {
    for (const Json& entry : reply["databases"])
        if (entry == name) return true;
    return false;
}

// Listing, creating and switching databases through the real tool on a real MariaDB and PostgreSQL.
TEST_F(SitePanel, DatabasesOnRealServers) {
    // Without MariaDB the whole test is skipped. PostgreSQL is checked only at the end, with a
    // plain return, so that the MariaDB results still count when it is not installed.
    if (!testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_MISSING_PROGRAM() << "mariadb-server is needed (scripts/install-deps.sh)";
    testing::DatabaseTestServer maria;
    ASSERT_TRUE(maria.start(false)) << maria.log().toStdString();
    const QString shop = site("shop");
    write(shop + ".env", serverEnv("mysql", maria, "root", "old"));
    open("shop");

    // With "create" the database is made on the server named in .env and the site is switched to
    // it, in one request. The list requested next comes from the server and shows that it really
    // exists.
    std::vector<Json> answer =
        exchange(Json{{"type", "site.database.set"}, {"database", "shop_live"}, {"create", true}}, 2);
    ASSERT_EQ(types(answer), (std::vector<std::string>{"site.info", "site.action.result"}));
    EXPECT_EQ(answer[1], Json::parse(R"({"type":"site.action.result","action":"site.database.set","success":true})"));
    EXPECT_EQ(answer[0]["site"]["databaseName"], "shop_live");
    answer = exchange(Json{{"type", "site.databases.request"}}, 1);
    EXPECT_TRUE(listed(answer.at(0), "shop_live")) << answer.at(0).dump();
    // The reply repeats a service id only if the request gave one; this request was about the
    // site's own server.
    EXPECT_FALSE(answer.at(0).contains("serviceId"));

    // A stored service: the database is made under the trimmed name and the service's keys written with it.
    StoredService service = stored("mariadb", maria.port());
    // Root signs in with the service's password, as on Plix's own servers; the site gets a login of its own.
    ASSERT_TRUE(maria.setRootPassword(servicePassword(service))) << maria.log().toStdString();
    // Stored only after the root password has been set, so that the service's own password already
    // works on the server when the request uses it.
    setStored({service});
    const std::string id = service.idText().toStdString();
    answer = exchange(Json{{"type", "site.service.set"},
                           {"category", "database"},
                           {"kind", "service"},
                           {"serviceId", id},
                           {"database", "  fresh_db \n"}},
                      2);
    // The name was sent as "  fresh_db \n". Spaces and the line break at its ends are trimmed,
    // whereas a line break inside a name is refused.
    ASSERT_EQ(types(answer), (std::vector<std::string>{"site.info", "site.action.result"}));
    EXPECT_EQ(answer[1]["success"], true) << answer[1].dump();
    EXPECT_TRUE(read(shop + ".env").contains("\nDB_DATABASE=fresh_db\n")) << read(shop + ".env").toStdString();
    // The login is derived from the database name: fresh_db gives plix_fresh_db. The site thus no
    // longer signs in as root.
    EXPECT_TRUE(read(shop + ".env").contains("\nDB_USERNAME=plix_fresh_db\n")) << read(shop + ".env").toStdString();
    EXPECT_EQ(answer[0]["site"]["services"]["database"]["current"]["id"], id);
    answer = exchange(Json{{"type", "site.databases.request"}, {"serviceId", id}}, 1);
    EXPECT_TRUE(listed(answer.at(0), "fresh_db")) << answer.at(0).dump();
    EXPECT_EQ(answer.at(0)["serviceId"], id);
    // Another database of that server comes with its own login.
    answer = exchange(Json{{"type", "site.database.set"}, {"database", "second_db"}, {"create", false}}, 2);
    EXPECT_EQ(answer.at(1)["success"], true) << answer.at(1).dump();
    EXPECT_TRUE(read(shop + ".env").contains("\nDB_USERNAME=plix_second_db\n")) << read(shop + ".env").toStdString();
    // An unknown service id still gets a reply of the usual type, with an empty list, the error
    // text and the id that was asked for.
    answer = exchange(Json{{"type", "site.databases.request"}, {"serviceId", "nope"}}, 1);
    EXPECT_EQ(
        answer.at(0),
        Json::parse(R"({"type":"site.databases","databases":[],"error":"Service not found","serviceId":"nope"})"));

    // A stopped server: the tool's own words, and .env as it was.
    maria.stop();
    // Taken after the server has stopped and before the request, so the comparison below covers
    // exactly this one failed change.
    const QByteArray before = read(shop + ".env");
    answer = exchange(Json{{"type", "site.database.set"}, {"database", "again"}, {"create", true}}, 1);
    EXPECT_EQ(answer.at(0)["success"], false);
    // Only part of the text is compared, because the rest of the tool's message is not fixed here.
    EXPECT_NE(answer.at(0)["error"].get<std::string>().find("Could not connect"), std::string::npos)
        << answer.at(0).dump();
    EXPECT_EQ(read(shop + ".env"), before);

    if (!testing::hasDistributionBuild("postgresql")) return;
    testing::DatabaseTestServer postgres;
    ASSERT_TRUE(postgres.start(true)) << postgres.log().toStdString();
    const QString reports = site("reports");
    // The site starts on the "postgres" database, which gives the tool something to connect to
    // while it creates "analytics".
    write(reports + ".env", serverEnv("pgsql", postgres, "plix", "postgres"));
    open("reports");
    answer = exchange(Json{{"type", "site.database.set"}, {"database", "analytics"}, {"create", true}}, 2);
    EXPECT_EQ(answer.at(1)["success"], true) << answer.at(1).dump();
    EXPECT_EQ(answer.at(0)["site"]["databaseName"], "analytics");
    answer = exchange(Json{{"type", "site.databases.request"}}, 1);
    EXPECT_TRUE(listed(answer.at(0), "analytics")) << answer.at(0).dump();
}

TEST_F(SitePanel, ServiceInstallsReportProgressAndWireTheSite) {
    const QString blog = site("blog");
    write(blog + ".env", "APP_NAME=Blog\n");
    open("blog");
    const StoredService installed = stored("redis", 6391);
    // Replaces the real installer, so nothing is downloaded or started. It has to be set after
    // open(), which creates the session, and it uses local variables by reference, so it must not
    // run after the test has ended.
    session->serviceInstaller =
        [&](const QString& type, const std::optional<QString>&, std::optional<quint16>,
            std::function<void(std::optional<StoredService>, std::optional<QString>)> completion,
            std::function<void(double)> progress) {
            EXPECT_EQ(type, "redis");
            progress(0.5);
            progress(1.0);
            // The service is stored before completion is called, so the site record built
            // afterwards can match the new .env values to it.
            setStored({installed});
            completion(installed, std::nullopt);
        };
    // Six messages: started, the two progress values, complete, then the site record and the
    // result. The installer reports 0.5 and 1.0, and both are passed on.
    std::vector<Json> answer =
        exchange(Json{{"type", "site.service.install"}, {"category", "cache"}, {"serviceType", "redis"}}, 6);
    ASSERT_EQ(types(answer),
              (std::vector<std::string>{"service.install.progress:started", "service.install.progress:progress",
                                        "service.install.progress:progress", "service.install.progress:complete",
                                        "site.info", "site.action.result"}));
    EXPECT_EQ(answer[1]["progress"], 0.5);
    EXPECT_EQ(answer[5]["serviceId"], installed.idText().toStdString());
    EXPECT_EQ(answer[5]["success"], true);
    EXPECT_TRUE(read(blog + ".env").contains("CACHE_STORE=redis"));
    {
        // One finished install gives one broadcast, however many progress messages there were.
        std::lock_guard guard(host->lock);
        EXPECT_EQ(host->broadcasts, 1);
    }

    // A read-only .env: the service stays installed, the result says .env was not updated.
    ::chmod(QFile::encodeName(blog + ".env").constData(), 0444);
    // One message fewer than before. The install itself completes, but the result is a failure
    // because the site could not be wired to the service.
    answer = exchange(Json{{"type", "site.service.install"}, {"category", "queue"}, {"serviceType", "redis"}}, 5);
    EXPECT_EQ(answer.back()["error"], "Service installed but failed to update .env");
    EXPECT_EQ(answer.back()["success"], false);

    // Refused before the site is looked up; an installer failure answers with its text.
    answer = exchange(Json{{"type", "site.service.install"}, {"category", "Cache"}, {"serviceType", "redis"}}, 1);
    EXPECT_EQ(answer.at(0)["error"], "Unknown category: Cache");
    // Unlike a refused "site.service.set", this reply repeats the category even though it is
    // unknown.
    EXPECT_EQ(answer.at(0)["category"], "Cache");
    // Redis is a known type, but not a database, so the request is refused before the installer is
    // called and no "started" message is sent.
    answer = exchange(Json{{"type", "site.service.install"}, {"category", "database"}, {"serviceType", "redis"}}, 1);
    EXPECT_EQ(answer.at(0)["error"], "Service does not belong to this category");
    // Reports failure through completion: no service, but a text. It sends no progress.
    session->serviceInstaller = [](const QString&, const std::optional<QString>&, std::optional<quint16>,
                                   std::function<void(std::optional<StoredService>, std::optional<QString>)> completion,
                                   std::function<void(double)>) {
        completion(std::nullopt, QString("Port 6379 is already in use"));
    };
    // After "started" comes "failed" in place of "complete", then the result with the installer's
    // text. The .env is still read-only here, but with no service installed there is nothing to
    // write to it.
    answer = exchange(Json{{"type", "site.service.install"}, {"category", "queue"}, {"serviceType", "valkey"}}, 3);
    ASSERT_EQ(types(answer), (std::vector<std::string>{"service.install.progress:started",
                                                       "service.install.progress:failed", "site.action.result"}));
    EXPECT_EQ(answer[2]["error"], "Port 6379 is already in use");
}

}  // namespace
}  // namespace plix
