#pragma once
// Widgets as the Studio meets them: Beast clients with tokens minted from the running server's key file open their
// sockets on the internal API server, whose Studio host is a real orchestrator linked to the devtools sidecar
// companion; the site folders are real git repositories in parked folders.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <QJsonObject>
#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <atomic>
#include <atomic>
#include <csignal>
#include <mutex>
#include <thread>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/DevtoolsSession.h"
#include "app/studio/session/tests/WidgetSocket.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "tests/support/TempHome.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix::sessiontest {

using plix::sidecartest::waitFor;
using Json = platform::json::Value;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

// A folder with a repository of one commit.
inline QString makeRepository(const QString& folder) {
    QDir().mkpath(folder);
    git(folder, {"init", "-q", "-b", "main"});
    plix::testing::writeFile((folder + "/index.php").toStdString(), "<?php echo 1;\n");
    git(folder, {"add", "."});
    git(folder, {"commit", "-q", "-m", "first"});
    return folder;
}

class StudioSessions : public plix::sidecartest::SidecarFixture {
protected:
    void SetUp() override {
        agentProgram = CODING_AGENT;
        SidecarFixture::SetUp();
        parked1 = QString::fromStdString(plix::testing::makeTempDir("parked1"));
        parked2 = QString::fromStdString(plix::testing::makeTempDir("parked2"));
        TessikConfig config = TessikConfig::defaults();
        config.paths = {parked1, parked2};
        plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
        PlixConfig::update([](PlixConfig& c) { c.apiPort = 0; });
        DevtoolsOrchestrator::Options options;
        options.port = port;
        options.token = QString::fromStdString(token);
        options.makeSession = makeDevtoolsSession;
        // The host outlives the case (below): it reads the staged notice through a holder of its own.
        options.pendingToolUpdateMessage = [staged = pendingToolUpdateHolder] {
            const std::optional<QJsonObject>* notice = staged->load();
            return notice ? *notice : std::nullopt;
        };
        // The Insights tool reads what the server hands its pipeline, as in the application.
        options.insights = &plix::testing::unreadInsightsPipeline().store;
        configure(options);
        orchestrator = DevtoolsOrchestrator::create(std::move(options));
        server = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(),
                                                     std::make_shared<DevtoolsStudioHost>(*orchestrator));
        server->sendPortToHelper = [](quint16) {};
        server->studioEnabled = [] { return true; };
        server->start();
        ASSERT_EQ(server->status(), ServiceStatus::active);
    }
    // What a fixture adds to the host's options; the host outlives the case, and so does what they hold.
    virtual void configure(DevtoolsOrchestrator::Options&) {}
    void TearDown() override {
        server->stop();
        // Its client would connect again to the port, which a later test's sidecar may take: it wants none now.
        orchestrator->client().disconnect();
        // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
        new std::shared_ptr<DevtoolsOrchestrator>(std::move(orchestrator));
        SidecarFixture::TearDown();
    }

    QString mint(const QString& site, bool powers = true) { return mintStudioToken(site, ++minted, powers); }
    // powers: the token's, as minted for a Studio window the user opened; without, as for the page's frame.
    std::unique_ptr<Widget> widget(const QString& site, bool smallBuffer = false, bool powers = true) {
        auto w = std::make_unique<Widget>(server->port(), site, mint(site, powers), smallBuffer);
        EXPECT_TRUE(w->opened());
        return w;
    }
    std::shared_ptr<DevtoolsSession> session(const QString& site) {
        std::shared_ptr<DevtoolsSessionOperations> found;
        auto done = std::make_shared<std::atomic<bool>>(false);
        orchestrator->queue().async([&, done] {
            found = orchestrator->existingSession(site);
            *done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done->load(); }));
        return std::dynamic_pointer_cast<DevtoolsSession>(found);
    }
    // The types a widget received up to and including the first of that type.
    static QStringList upTo(const QStringList& types, const QString& last) {
        return types.mid(0, types.indexOf(last) + 1);
    }

    int minted = 0;  // tokens are single-use: two of one second differ by this
    QString parked1, parked2;
    // The staged tool update an attaching page hears of; none while null. Read on the host's queue.
    // The staged tool update a page hears of when it attaches, while a case sets one.
    std::shared_ptr<std::atomic<const std::optional<QJsonObject>*>> pendingToolUpdateHolder =
        std::make_shared<std::atomic<const std::optional<QJsonObject>*>>(nullptr);
    std::atomic<const std::optional<QJsonObject>*>& pendingToolUpdate = *pendingToolUpdateHolder;
    std::shared_ptr<DevtoolsOrchestrator> orchestrator;
    std::unique_ptr<InternalAPIServer> server;
};

// The text a widget's terminal has shown so far, for one terminal id.
inline QString terminalText(Widget& w, const std::string& terminalId) {
    QString shown;
    for (const Json& m : w.messages())
        if (m.value("type", "") == "term.data" && m.value("terminalId", "") == terminalId)
            shown += QString::fromStdString(m.value("data", ""));
    return shown;
}

}  // namespace plix::sessiontest
