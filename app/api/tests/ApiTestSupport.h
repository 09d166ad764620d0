#pragma once
// curl against the running server while the main thread keeps serving the handlers that wait for it.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "tests/support/SpinningProcess.h"
#include "tests/support/TempHome.h"
#include "platform/json/JsonEncoder.h"
#include "app/insights/InsightsPipeline.h"

namespace plix::apitest {

struct HttpResult {
    int status = 0;
    QString headers;  // lower-case, "name: value" lines
    QByteArray body;
};

inline HttpResult curl(const QStringList& arguments) {
    // curl gives up on its own first; the wait's limit only catches a child that hangs past that.
    QByteArray out = plix::testing::runSpinning("curl", QStringList{"-sS", "-i", "--max-time", "20"} + arguments, 40000)
                         .standardOutput;
    HttpResult result;
    // Interim "100 Continue" heads come first.
    for (;;) {
        qsizetype end = out.indexOf("\r\n\r\n");
        if (end < 0) return result;
        QByteArray head = out.left(end);
        out = out.mid(end + 4);
        QList<QByteArray> lines = head.split('\n');
        int status = lines.value(0).split(' ').value(1).toInt();
        if (status == 100) continue;
        result.status = status;
        for (qsizetype i = 1; i < lines.size(); ++i)
            result.headers += QString::fromUtf8(lines[i]).trimmed().toLower() + '\n';
        result.body = out;
        return result;
    }
}

// The process-wide settings these tests change (the site tool's configuration with its domain, its workspace
// registry, Plix's own), put back when the test ends.
struct RestoredSettings : plix::testing::RestoredFiles {
    RestoredSettings()
        : RestoredFiles({(TessikConfig::folder() + "config.json").toStdString(),
                         WorkspaceRegistry::filePath().toStdString(), PlixConfig::filePath().toStdString()}) {}
};

// A site folder in the site tool's "Sites" folder, so that the web server counts the name as a site's.
inline void makeSite(const QString& name) { QDir().mkpath(TessikConfig::folder() + "Sites/" + name); }

// The workspace registry holds these workspaces ("<branch>.<site>" names) and no other.
inline void registerWorkspaces(const QStringList& names) {
    QList<SiteWorkspace> records;
    for (const QString& name : names) {
        const QString branch = name.section(QLatin1Char('.'), 0, 0);
        const QString parent = name.section(QLatin1Char('.'), 1);
        SiteWorkspace record;
        record.name = branch;
        record.site = name;
        record.url = "http://" + name + ".test";
        record.path = "/worktrees/" + name;
        record.parentSite = parent;
        record.parentPath = "/sites/" + parent;
        record.branch = branch;
        record.createdBy = "cli";
        records << record;
    }
    ASSERT_TRUE(WorkspaceRegistry::save(records));
}

// Waits, turning the event loop, until the condition holds or the time is up.
inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A test with the internal API server running on the port of the configuration (0 in these tests: a free one), the
// helper link left out. startServer takes what the test sets on the server before it starts.
class RunningServer : public ::testing::Test {
protected:
    using Json = platform::json::Value;
    // Before the server, which hands it every batch until it is gone.
    InsightsPipeline pipeline;
    std::unique_ptr<InternalAPIServer> server;

    void startServer(const std::function<void(InternalAPIServer&)>& configure = {}) {
        server = std::make_unique<InternalAPIServer>(pipeline, nullptr);
        server->sendPortToHelper = [](quint16) {};
        if (configure) configure(*server);
        server->start();
        ASSERT_EQ(server->status(), ServiceStatus::active);
    }
    void TearDown() override {
        if (server) server->stop();
    }

    QString url(const QString& path) const { return "http://127.0.0.1:" + QString::number(server->port()) + path; }
    HttpResult get(const QString& path) { return curl({url(path)}); }
    HttpResult post(const QString& path, const QString& body, const QStringList& extra = {}) {
        return curl(extra + QStringList{"-H", "Content-Type: application/json", "--data-binary", body, url(path)});
    }
    static Json body(const HttpResult& result) { return Json::parse(result.body.toStdString(), nullptr, false); }
};

}  // namespace plix::apitest
