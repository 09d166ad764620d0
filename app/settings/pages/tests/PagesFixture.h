#pragma once
// What the page tests share: a service list of their own with a "Mails" service that counts its restarts, and
// the settings files put back after each test.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/inotify.h>
#include <unistd.h>

#include "app/foundation/PlixConfig.h"
#include "app/services/ServicesManager.h"
#include "tests/support/TempHome.h"
#include "app/services/tests/SharedServicesForTests.h"

namespace plix::testing {

class CountingService : public Service {
public:
    explicit CountingService(const QString& name) : Service(name) {}
    void restart(bool force) override {
        ++restarts;
        forced = forced || force;
        if (onRestart) onRestart();
    }
    int restarts = 0;
    bool forced = false;
    std::function<void()> onRestart;
};

class OwnServices : public ServicesManager {
public:
    OwnServices() : ServicesManager(plix::testing::sharedServicesParts().parts()) {}
};

// Records the addresses the desktop was asked to open, in place of a browser.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    OpenedLinks() {
        for (const char* scheme : {"https", "http"}) QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~OpenedLinks() override {
        for (const char* scheme : {"https", "http"}) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

struct RestoredConfig : RestoredFiles {
    RestoredConfig() : RestoredFiles({PlixConfig::filePath().toStdString()}) {}
};

// Counts the writes of the configuration file: each save moves a finished file into its place.
class ConfigWrites {
public:
    ConfigWrites() {
        const QFileInfo file(PlixConfig::filePath());
        QDir().mkpath(file.absolutePath());
        name_ = file.fileName().toStdString();
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, file.absolutePath().toLocal8Bit().constData(), IN_MOVED_TO | IN_CLOSE_WRITE);
    }
    ~ConfigWrites() { ::close(fd_); }
    // The writes since the last call.
    int take() {
        int writes = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len > 0 && name_ == event->name) ++writes;
                at += sizeof(inotify_event) + event->len;
            }
        return writes;
    }

private:
    std::string name_;
    int fd_;
};

}  // namespace plix::testing
