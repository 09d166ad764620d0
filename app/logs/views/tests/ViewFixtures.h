#pragma once
// The log window's views on a model that reads fixture logs through the real reader, a window with the toolbar's
// "Search" field, and a Studio host that records the prompts it is given.
#include <QApplication>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>
#include <QUrl>

#include "app/studio/host/StudioPromptHost.h"
#include "app/foundation/AppState.h"
#include "app/logs/tests/ModelFixture.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/defaults/UserDefaults.h"

namespace plix::testing {

// An exception as the framework writes it: the trace breaks over real lines, the raising file is the site's own.
inline QByteArray exceptionEntry(const QString& site, int second = 1) {
    QByteArray root = site.toUtf8();
    return logLine(second, "ERROR",
                   "Order failed {\"exception\":\"[object] (RuntimeException(code: 0): Order failed at " + root +
                       "/app/Models/Order.php:42)\n[stacktrace]\n#0 " + root + "/vendor/x/y.php(3): f()\n#1 " + root +
                       "/app/Http/Kernel.php(9): g()\n#2 {main}\n\"} ");
}

// Parks the sites' folders so that the model lists them; each named site gets the log files given.
inline QString parkSites(const QStringList& names, const QMap<QString, QByteArray>& logs = {}) {
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    QString parked = sitetest::tempDir("parked") + "/";
    for (const QString& name : names) {
        QDir().mkpath(parked + name);
        const QByteArray text = logs.value(name, logLine(1, "INFO", "x"));
        writeBytes(parked + name + "/storage/logs/app.log", text);
    }
    sitetest::writeConfig({parked});
    return parked;
}

// A main window like the Logs window: a toolbar with the "Search" field, the view as its content, shown and active.
struct LogWindow {
    QMainWindow window;
    QLineEdit* search = new QLineEdit;
    explicit LogWindow(QWidget* content, QSize size = {1000, 700}) {
        auto* toolbar = new QToolBar(&window);
        search->setObjectName("Search");
        toolbar->addWidget(search);
        window.addToolBar(toolbar);
        window.setCentralWidget(content);
        window.resize(size);
        window.show();
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        (void)QTest::qWaitForWindowExposed(&window);
    }
};

// One parked site "shop" listed by the model; open() writes its log and waits for the first page.
class OpenLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        linkDistributionPhp();
        parked = parkSites({"shop"});
        site = parked + "shop";
        f.model.setExcludePatterns({});
        f.model.setGroupDuplicates(true);
        f.model.loadSites();
        ASSERT_TRUE(f.waitUntil([&] { return f.model.sites().size() == 1; }));
    }
    void TearDown() override {
        AppState::shared().setStudioEnabled(false);
        ModelPickerStore::shared().setEntries({});
    }
    void open(const QByteArray& log) {
        writeBytes(site + "/storage/logs/app.log", log);
        f.model.setSelectedSite(site);
        ASSERT_TRUE(f.waitUntil([&] { return !f.model.fetchedLogs().isEmpty() && !f.model.isLoadingEntries(); }));
    }
    ModelFixture f;
    QString parked, site;
};

class RecordingStudioHost : public StudioPromptHost {
public:
    struct Prompt {
        QString site, prompt, agent;
        std::optional<QString> model;
        QString url;
        bool onQueue = false;
    };
    platform::dispatch::SerialQueue hostQueue{QStringLiteral("test.studio-host")};
    QList<Prompt> prompts;

    ~RecordingStudioHost() override { hostQueue.drain(); }
    platform::dispatch::SerialQueue& queue() override { return hostQueue; }
    void sendPromptForSite(const QString& site, const QString& prompt, const QString& agent,
                           const std::optional<QString>& model, const QString& url) override {
        prompts.append({site, prompt, agent, model, url, hostQueue.isCurrent()});
    }
};

// Catches what the views hand to the desktop to open, by scheme.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    explicit UrlCatcher(const QStringList& schemes) : schemes_(schemes) {
        for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "record");
    }
    ~UrlCatcher() override {
        for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
    }
    QList<QUrl> urls;
public slots:
    void record(const QUrl& url) { urls.append(url); }

private:
    QStringList schemes_;
};

}  // namespace plix::testing
