#pragma once
// What the Insights window's tests share: the web engine made ready before the application object exists, a
// running internal API server whose port the configuration names, pages on its "/ws" socket, a listener of this
// user's standing in for the server on the port the configuration names, and script results of a web view waited
// for.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWebEnginePage>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/DumpsPage.h"
#include "app/dumps/views/InsightsServerLink.h"
#include "app/dumps/views/web/DumpWebView.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/mail/PersistenceController.h"
#include "platform/defaults/UserDefaults.h"
#include "app/insights/tests/TestInsightsPipeline.h"
#include "tests/support/LoopbackPort.h"

extern "C" inline const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }

namespace plix::dumptest {

inline const bool webEngineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    installDumpWebViews();
    return true;
}();

// A listener of this user's on a port of the kernel's choice, which the configuration names as the API's: the page
// is given the port and the token only while this user's server holds it.
struct OwnApiListener {
    int port = 0;
    int fd = plix::testing::listenOnLoopback(port);
    OwnApiListener() {
        PlixConfig::update([this](PlixConfig& config) { config.apiPort = port; });
    }
    ~OwnApiListener() { close(); }
    OwnApiListener(const OwnApiListener&) = delete;
    OwnApiListener& operator=(const OwnApiListener&) = delete;
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Listens on the same port again; false when it cannot.
    bool listenAgain() {
        close();
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int reuse = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(quint16(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 4) == 0;
    }
};

// The result of a script in the page, waited for.
inline QVariant evaluate(QWebEnginePage* page, const QString& script, int timeoutMs = 20000) {
    QVariant result;
    bool done = false;
    page->runJavaScript(script, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    apitest::waitFor([&] { return done; }, timeoutMs);
    return result;
}

// A started server on a port of the kernel's choice, written into the configuration as the page reads it, and the
// window's link to it.
struct RunningServer {
    apitest::RestoredSettings restoredSettings;
    std::unique_ptr<InternalAPIServer> server;
    std::unique_ptr<ServerInsightsLink> link;

    RunningServer() {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        server = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(), nullptr);
        server->sendPortToHelper = [](quint16) {};
        server->start();
        const quint16 port = server->port();
        PlixConfig::update([port](PlixConfig& config) { config.apiPort = port; });
        link = std::make_unique<ServerInsightsLink>(*server, PersistenceController::shared());
    }
    ~RunningServer() {
        link.reset();
        server->stop();
    }
    QString url(const QString& path) const { return "http://127.0.0.1:" + QString::number(server->port()) + path; }
    std::unique_ptr<apitest::DumpsPage> page() const {
        return std::make_unique<apitest::DumpsPage>(server->port(), server->dumpsToken());
    }
    apitest::HttpResult postBatch(const std::string& body) const {
        return apitest::curl(
            {"-H", "Content-Type: application/json", "--data-binary", QString::fromStdString(body), url("/payloads")});
    }
};

// The frames a page received that start with the prefix.
inline std::vector<std::string> framesStarting(apitest::DumpsPage& page, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& frame : page.taken())
        if (frame.rfind(prefix, 0) == 0) found.push_back(frame);
    return found;
}

}  // namespace plix::dumptest
