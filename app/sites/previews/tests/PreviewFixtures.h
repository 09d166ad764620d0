/*
 * Plays websites on the loopback address and gives tests site records that point at them, plus a
 * way to block on a callback. A test registers routes on a FixtureServer, starts it, and then
 * takes addresses from url() for siteAt. Counts of what was requested are kept under one mutex, so
 * handlers may run on another thread than the test. The web engine is set up during static
 * initialisation, ahead of main.
 */
#pragma once
// What the site-picture tests share: a loopback web server of ours whose routes play the sites, site records
// pointing at it, and the web engine's needs before the application object exists.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>

#include "app/sites/SiteConfiguration.h"
#include "app/sites/TessikSite.h"
#include "app/sites/previews/SitePreviewBrowser.h"
#include "platform/http/HttpServer.h"
#include "tests/support/TempHome.h"

extern "C" inline const char* __asan_default_options() { return "new_delete_type_mismatch=0:detect_leaks=0"; }

namespace plix::previewtest {

inline const bool webEngineReady = [] {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Chromium refuses to start as root with its sandbox on, so the variable must be set before
    // the engine launches its processes.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    installSitePreviewBrowser();
    return true;
}();

// A loopback server: each route answers with a fixed response, and every request's path is counted.
class FixtureServer {
public:
    FixtureServer() : server_(std::make_shared<platform::http::Router>()) {
        server_.router().unmatched = [](platform::http::Request&) {
            auto r = platform::http::Response::empty(404);
            r.headers = {{"Content-Type", "text/html"}};
            r.body = "<html><body>Not here</body></html>";
            return r;
        };
    }
    // Stopping here matters because the handlers use the mutex and the counts, which are declared
    // after the server and so are destroyed before it.
    ~FixtureServer() { server_.stop(); }

    void route(const std::string& path, std::function<platform::http::Response(platform::http::Request&)> handler) {
        server_.router().add("GET", path, [this, path, handler](platform::http::Request& request) {
            {
                // The lock ends before the handler runs, so a slow handler holds up no other count
                // and may itself call hits() or order().
                std::lock_guard lock(mutex_);
                ++hits_[path];
                order_.push_back(path);
            }
            return handler(request);
        });
    }
    void page(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8") {
        route(path, [body, type](platform::http::Request&) {
            platform::http::Response r;
            r.headers = {{"Content-Type", type}};
            r.body = body;
            return r;
        });
    }
    void redirect(const std::string& path, std::string to) {
        route(path, [to](platform::http::Request&) {
            auto r = platform::http::Response::empty(302);
            r.headers = {{"Location", to}};
            return r;
        });
    }
    // Port 0 lets the system pick a free port; port() tells which, and gives 0 until the server is
    // bound, so url() is of use only after a start.
    bool start() { return server_.start(0).has_value(); }
    bool startOn(int port) { return server_.start(quint16(port)).has_value(); }
    int port() const { return int(server_.boundPort().value_or(0)); }
    QString url(const QString& path = QStringLiteral("/")) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
    }
    int hits(const std::string& path) {
        std::lock_guard lock(mutex_);
        return hits_[path];
    }
    std::vector<std::string> order() {
        std::lock_guard lock(mutex_);
        return order_;
    }

private:
    platform::http::HttpServer server_;
    std::mutex mutex_;
    std::map<std::string, int> hits_;
    std::vector<std::string> order_;
};

// A site record at that address; the path tells sites with one address apart.
inline std::shared_ptr<TessikSite> siteAt(const QString& url, const QString& name = QStringLiteral("fixture"),
                                          QString path = {}) {
    // Each call without a path gets a fresh folder, so two records with the same address still
    // differ.
    if (path.isEmpty()) path = QString::fromStdString(testing::makeTempDir("site")) + u'/';
    return std::make_shared<TessikSite>(std::make_shared<SiteConfiguration>(path), name, QString(), url, path,
                                        QString());
}

// Waits for a callback that answers once.
template <typename T>
struct Answer {
    std::optional<T> value;
    bool answered = false;
    auto callback() {
        // Captures this, so the Answer must stay in place until the callback has run.
        return [this](T v) {
            value = std::move(v);
            answered = true;
        };
    }
    // Runs the event loop while waiting, so callbacks due on this thread can arrive; gives false
    // at the time-out.
    bool wait(int ms = 60000) {
        return QTest::qWaitFor([this] { return answered; }, ms);
    }
};

}  // namespace plix::previewtest
