#pragma once
// Parked sites "shop" (a git repository with one commit on main) and "blog" (one without a commit) served by real
// nginx and php-fpm 8.2 as root in a network of the test's own; the internal API server carries a real Studio host
// linked to the devtools sidecar companion, and the product's command-line tool from the build sits in the bin
// folder. Widgets are sockets of that server.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>

#include <optional>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/sites/previews/tests/ServedSites.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/studio/host/tests/StudioServer.h"
#include "app/studio/session/DevtoolsSession.h"
#include "app/studio/session/tests/WidgetSocket.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace plix::workspacetest {

using Json = platform::json::Value;
using sidecartest::waitFor;

// Git's output; none when it failed, with its error in error.
inline std::optional<QString> tryGit(const QString& folder, const QStringList& arguments, QString* error = nullptr) {
    QProcess run;
    run.start("git", QStringList{"-C", folder, "-c", "user.name=t", "-c", "user.email=t@t"} + arguments);
    run.waitForFinished(30000);
    if (error) *error = QString::fromUtf8(run.readAllStandardError());
    if (run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(run.readAllStandardOutput());
}

inline QString git(const QString& folder, const QStringList& arguments) {
    QString error;
    const std::optional<QString> output = tryGit(folder, arguments, &error);
    EXPECT_TRUE(output) << error.toStdString();
    return output.value_or(QString());
}

inline std::string page(const QString&) { return "<?php echo 'Served from ' . __DIR__ . \"\\n\";\n"; }

// A widget's socket on the server for the site, kept in widgets, once its session is ready.
inline sessiontest::Widget& openWidget(std::vector<std::unique_ptr<sessiontest::Widget>>& widgets, int port,
                                       const QString& site, int mint) {
    widgets.push_back(std::make_unique<sessiontest::Widget>(port, site, sessiontest::mintStudioToken(site, mint)));
    EXPECT_TRUE(widgets.back()->opened());
    EXPECT_TRUE(waitFor([&] { return widgets.back()->count("session.ready") == 1; }, 30000)) << site.toStdString();
    return *widgets.back();
}

class ServedWorkspaces : public sidecartest::SidecarFixture {
protected:
    void SetUp() override {
        previewtest::serveSites({"shop", "blog"}, page, "Served from", served);
        if (HasFatalFailure() || IsSkipped()) return;
        shopFolder = served.sitesFolder + "shop";
        git(shopFolder, {"init", "-q", "-b", "main"});
        git(shopFolder, {"add", "."});
        git(shopFolder, {"commit", "-q", "-m", "first"});
        git(served.sitesFolder + "blog", {"init", "-q", "-b", "main"});

        SidecarFixture::SetUp();
        DevtoolsOrchestrator::Options options;
        options.port = port;
        options.token = QString::fromStdString(token);
        options.makeSession = makeDevtoolsSession;
        orchestrator = DevtoolsOrchestrator::create(std::move(options));
        server = hosttest::startStudioServer(orchestrator);
        ASSERT_EQ(server->status(), ServiceStatus::active);
        // The tool reports its workspace events and leases to this server.
        PlixConfig::update([&](PlixConfig& c) { c.apiPort = server->port(); });
        ASSERT_TRUE(QFile::link(PLIX_TOOL, Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix"));
    }
    void TearDown() override {
        widgets.clear();
        if (server) server->stop();
        // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
        if (orchestrator) new std::shared_ptr<DevtoolsOrchestrator>(std::move(orchestrator));
        SidecarFixture::TearDown();
    }

    sessiontest::Widget& widget(const QString& site) { return openWidget(widgets, server->port(), site, ++minted); }
    static Json last(sessiontest::Widget& widget, const std::string& type) {
        Json found;
        for (const Json& message : widget.messages())
            if (message.value("type", "") == type) found = message;
        return found;
    }
    std::optional<QString> worktreeOf(const QString& site) {
        std::optional<QString> id;
        std::atomic<bool> done{false};
        orchestrator->queue().async([&] {
            if (auto session = orchestrator->existingSession(site)) id = session->worktreeId;
            done = true;
        });
        EXPECT_TRUE(waitFor([&] { return done.load(); }));
        return id;
    }
    // The inspector's notice of that failure, once it has come.
    static std::optional<QVariantMap> failureFor(QSignalSpy& spy, const QString& site, const std::string& message,
                                                 const QString& name = "PlixWorkspaceCreateFailed",
                                                 const QString& key = "site") {
        std::optional<QVariantMap> found;
        waitFor([&] {
            for (const QList<QVariant>& posting : std::as_const(spy)) {
                const QVariantMap info = posting.value(1).toMap();
                if (posting.value(0).toString() == name && info.value(key) == site &&
                    info.value("message") == QString::fromStdString(message))
                    found = info;
            }
            return found.has_value();
        });
        return found;
    }

    previewtest::ServedSites served;
    QString shopFolder;
    std::shared_ptr<DevtoolsOrchestrator> orchestrator;
    std::unique_ptr<InternalAPIServer> server;
    std::vector<std::unique_ptr<sessiontest::Widget>> widgets;
    int minted = 0;
};

}  // namespace plix::workspacetest
