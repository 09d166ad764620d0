#pragma once
// The build dashboard as its page reaches it: the real orchestrator behind the running internal API server, a
// recorded sidecar, and a widget socket on "__plix-build__" that keeps every message it receives.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QWebSocket>

#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/StudioTokens.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/StudioServer.h"
#include "app/studio/session/DevtoolsSession.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/LoopbackPort.h"

namespace plix::dashboardtest {

using Json = platform::json::Value;

// The dashboard page's socket, on the main thread's event loop: the Studio window's (with its powers) or a page's
// frame of it (without).
class FakeWidget {
public:
    bool open(quint16 port, bool powers = true) {
        // The Studio's own origin, the only one tokens are minted for.
        const QString origin = studioOrigin(localServedOrigins());
        QUrl address(QStringLiteral("ws://127.0.0.1:%1/ai/ws").arg(port));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("site"), buildSiteKey);
        query.addQueryItem(QStringLiteral("token"), apitest::mintStudioToken(buildSiteKey, origin, powers));
        address.setQuery(query);
        // A program of the user's own on the API port: no Origin, which a browser always sends.
        QNetworkRequest request(address);
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const Json message = Json::parse(text.toStdString(), nullptr, false);
            if (!message.is_discarded()) received.append(message);
        });
        socket_.open(request);
        return plix::testing::waitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, 20000);
    }
    void send(const Json& message) { socket_.sendTextMessage(QString::fromStdString(message.dump())); }
    QList<Json> ofType(const std::string& type) const {
        QList<Json> found;
        for (const Json& message : received)
            if (message.value("type", "") == type) found.append(message);
        return found;
    }
    // The latest message of that type for the site, once one came.
    std::optional<Json> forSite(const std::string& type, const std::string& site) const {
        std::optional<Json> found;
        for (const Json& message : ofType(type))
            if (message.value("site", "") == site) found = message;
        return found;
    }
    bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
        return plix::testing::waitUntil(condition, milliseconds);
    }
    QList<Json> received;

private:
    QWebSocket socket_;
};

class Dashboard : public ::testing::Test {
protected:
    void SetUp() override {
        // The host's own client stays closed: the sidecar here is the recorder below.
        setDevtoolsSwitchCacheForTesting(false);
        DevtoolsOrchestrator::Options options;
        options.port = plix::testing::freeLoopbackPort();
        if (hostedSessions)
            options.makeSession = makeDevtoolsSession;
        else
            options.makeSession = [](const QString& key, std::weak_ptr<DevtoolsOrchestrator>) {
                return std::make_shared<hosttest::RecordingSession>(key);
            };
        options.sendToSidecar = [this](const Json& message) {
            std::lock_guard guard(lock_);
            toSidecar_.append(message);
            return true;
        };
        host = DevtoolsOrchestrator::create(std::move(options));
        server = hosttest::startStudioServer(host);
        ASSERT_EQ(server->status(), ServiceStatus::active);
    }
    void TearDown() override {
        server->stop();
        // The work a closing socket queued holds the host while it runs: the host must not end on its own queue.
        host->queue().drain();
        host.reset();
    }
    QList<Json> toSidecar() {
        std::lock_guard guard(lock_);
        return toSidecar_;
    }
    bool sidecarGot(const Json& message) {
        return plix::testing::waitUntil([&] { return toSidecar().contains(message); }, 20000);
    }
    void onQueue(const std::function<void()>& work) {
        ASSERT_TRUE(host->queue().syncFor(work, std::chrono::seconds(10)));
    }
    std::unique_ptr<FakeWidget> widget(bool powers = true) {
        auto page = std::make_unique<FakeWidget>();
        EXPECT_TRUE(page->open(server->port(), powers));
        return page;
    }

    // The application's own sessions instead of recording ones.
    bool hostedSessions = false;
    apitest::RestoredSettings restoredSettings;
    std::shared_ptr<DevtoolsOrchestrator> host;
    std::unique_ptr<InternalAPIServer> server;

private:
    std::mutex lock_;
    QList<Json> toSidecar_;
};

// A parked site's folder, last changed at that time (seconds since 1970).
inline void makeSiteFolder(const QString& folder, qint64 modified) {
    ASSERT_TRUE(QDir().mkpath(folder)) << folder.toStdString();
    const struct timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder).constData(), times, 0), 0) << folder.toStdString();
}

inline QStringList names(const Json& projects) {
    QStringList out;
    for (const Json& project : projects.value("projects", Json::array()))
        out.append(QString::fromStdString(project.value("name", "")));
    return out;
}

}  // namespace plix::dashboardtest
