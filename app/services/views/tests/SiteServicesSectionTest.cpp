// A site's Services section on real widgets, on fixture sites (a framework application, a Rust app server, a plain
// folder): what it offers per kind, a failed write in the section's own words, a missing cache installed from the
// distribution's Redis and wired in, a stored Redis for the queue rewriting the .env byte for byte, and a stored
// MariaDB opening the database picker, which lists its databases through the real product tool. The servers refuse
// or should not run as root: as root those tests run again as "nobody".
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QLabel>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include "app/base/Paths.h"
#include "app/services/ExtraService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceConnection.h"
#include "app/services/views/site/SiteServicesInspectorSection.h"
#include "app/services/views/tests/ServicesViewsFixture.h"
#include "app/sites/TessikSite.h"
#include "app/sites/inspector/blocks/InspectorComponents.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/support/RecordingSettingsNavigator.h"

using namespace plix;
using plix::testing::storedRecord;
using plix::testing::waitUntil;
using Category = SiteServiceCategory;

namespace {

QString folder(const char* name) { return QString::fromStdString(plix::testing::makeTempDir(name)) + "/"; }
void write(const QString& path, const QByteArray& bytes) {
    plix::testing::writeFile(path.toStdString(), bytes.toStdString());
}
QByteArray read(const QString& path) { return QByteArray::fromStdString(plix::testing::readFile(path.toStdString())); }

std::shared_ptr<TessikSite> site(const QString& path) {
    return std::make_shared<TessikSite>(nullptr, "shop", "", "http://shop.test", path, "8.2");
}
QString frameworkSite(const QByteArray& env) {
    const QString path = folder("shop");
    write(path + "tolvane", "#!/usr/bin/env php\n");
    if (!env.isNull()) write(path + ".env", env);
    return path;
}

// What the sections are given to open the settings panes.
plix::testing::RecordingSettingsNavigator& settings() {
    static plix::testing::RecordingSettingsNavigator navigator;
    return navigator;
}

// The section shown and its first reading done.
std::unique_ptr<SiteServicesInspectorSection> shown(const QString& path, ServiceViewModel& model) {
    auto section = std::make_unique<SiteServicesInspectorSection>(site(path), settings(), &model);
    section->resize(320, 420);
    section->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(section.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !section->isBusy(); }, 20000));
    return section;
}

QString labelOf(SiteServicesInspectorSection& section, Category category) {
    QPushButton* button = section.menuButton(category);
    return button ? button->property("label").toString() : QString();
}

QString errorText(SiteServicesInspectorSection& section) { return section.shownErrorText(); }

// The product tool, where the unprivileged run can reach it (the build may lie in a folder closed to others).
QString reachableTool() {
    if (const char* copy = ::getenv("PLIX_TEST_REACHABLE_TOOL")) return QString::fromLocal8Bit(copy);
    if (::geteuid() != 0) return PLIX_TOOL;
    const QString dir = QString::fromStdString(plix::testing::makeTempDir("tool"));
    const QString copy = dir + "/plix";
    QFile::copy(PLIX_TOOL, copy);
    ::chmod(dir.toLocal8Bit().constData(), 0755);
    ::chmod(copy.toLocal8Bit().constData(), 0755);
    // Up the folders the copy lies in, others may pass (the private temporary folder is the test's own).
    for (QString up = QFileInfo(dir).path(); up != "/" && up.startsWith("/tmp/"); up = QFileInfo(up).path())
        ::chmod(up.toLocal8Bit().constData(), 0711);
    ::setenv("PLIX_TEST_REACHABLE_TOOL", copy.toLocal8Bit().constData(), 1);
    return copy;
}

void installTool() {
    const QString tool = Paths::ensuredFolder("bin", Paths::shared().baseDir) + "plix";
    QFile::remove(tool);
    ASSERT_TRUE(QFile::copy(reachableTool(), tool));
    ::chmod(tool.toLocal8Bit().constData(), 0755);
}

}  // namespace

TEST(SiteServicesSection, APlainFolderOnlyExplainsAndReadsNothing) {
    auto model = plix::testing::modelOf({});
    // A .env that would answer if it were read.
    const QString path = folder("plain");
    write(path + ".env", "CACHE_STORE=file\nDB_CONNECTION=sqlite\nDB_DATABASE=/tmp/x.sqlite\n");
    auto section = shown(path, *model);
    EXPECT_FALSE(section->isSupported());
    EXPECT_TRUE(section->selections().isEmpty());
    EXPECT_EQ(section->databaseCredentials(), std::nullopt);
    auto* text = section->findChild<QLabel*>("unsupportedText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Per-site service switching is available for Quandor apps, on PHP or Rust.");
    EXPECT_EQ(section->menuButton(Category::cache), nullptr);
    settings().opened.clear();
    auto* manage = section->findChild<InspectorActionButton*>();
    ASSERT_NE(manage, nullptr);
    EXPECT_EQ(manage->title(), "Manage Services");
    EXPECT_EQ(manage->systemImage(), "gearshape");
    manage->click();
    EXPECT_EQ(settings().opened, QStringList{"services"});
    plix::testing::saveScreenshot(*section, "SiteServicesSectionPlain");
}

TEST(SiteServicesSection, ARustAppServerOffersItsOwnOptions) {
    auto model =
        plix::testing::modelOf({storedRecord("redis", "Cache", "6379"), storedRecord("mongodb", "Docs", "27017")});
    const QString path = folder("rust");
    write(path + "Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    write(path + ".env", "CACHE_STORE=memory\nBROADCAST_CONNECTION=discard\n");
    auto section = shown(path, *model);
    EXPECT_FALSE(section->isQuandor());
    EXPECT_EQ(section->dialect(), SiteEnvDialect::quandorRust);
    ASSERT_TRUE(section->isSupported());
    EXPECT_EQ(labelOf(*section, Category::cache), "Memory");
    EXPECT_EQ(labelOf(*section, Category::broadcasting), "None");
    EXPECT_EQ(labelOf(*section, Category::queue), "Not managed by Plix");
    EXPECT_EQ(section->menuEntries(Category::cache).mid(0, 5),
              (QStringList{"Memory", "Database", "None", "-", "Cache"}));
    EXPECT_EQ(section->menuEntries(Category::broadcasting).mid(0, 2), (QStringList{"Log", "None"}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->menuButton(Category::cache)->isVisible(); }));
    // MongoDB serves a framework site on PHP only.
    EXPECT_FALSE(section->menuEntries(Category::database).contains("Docs"));
    plix::testing::saveScreenshot(*section, "SiteServicesSectionRust");
}

TEST(SiteServicesSection, ChoicesOnAFrameworkSite) {
    auto model = plix::testing::modelOf({});
    const QByteArray env =
        "APP_NAME=Shop\nCACHE_STORE=file\nCACHE_DRIVER=file\nDB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n";
    const QString path = frameworkSite(env);
    auto section = shown(path, *model);
    EXPECT_EQ(labelOf(*section, Category::cache), "File");
    EXPECT_EQ(labelOf(*section, Category::database), "SQLite");
    // Short labels show whole too.
    for (Category category : {Category::cache, Category::database})
        EXPECT_EQ(section->menuButton(category)->text(), labelOf(*section, category));
    // The relative name under the database row; the client gets it inside the site.
    EXPECT_EQ(section->shownDatabaseName(), "database/database.sqlite");
    EXPECT_NE(section->findChild<QPushButton*>("openDatabase"), nullptr);
    EXPECT_EQ(section->findChild<QPushButton*>("changeDatabase"), nullptr)
        << "no Change… without a stored database service";

    // The entry in use: nothing is written, nothing queued.
    ASSERT_TRUE(section->chooseMenuEntry(Category::cache, "File"));
    EXPECT_FALSE(section->isBusy());
    EXPECT_EQ(read(path + ".env"), env);

    // Another native option is written at once.
    ASSERT_TRUE(section->chooseMenuEntry(Category::cache, "Array"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->isBusy(); }, 20000));
    EXPECT_EQ(read(path + ".env"),
              QByteArray(env).replace("CACHE_STORE=file\nCACHE_DRIVER=file", "CACHE_STORE=array\nCACHE_DRIVER=array"));
    EXPECT_EQ(labelOf(*section, Category::cache), "Array");
    EXPECT_EQ(errorText(*section), "");

    // Two quick choices in two categories: both land, neither rewrite loses the other's lines.
    ASSERT_TRUE(section->chooseMenuEntry(Category::queue, "Database"));
    ASSERT_TRUE(section->chooseMenuEntry(Category::cache, "File"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->isBusy(); }, 20000));
    EXPECT_EQ(read(path + ".env"), env + "QUEUE_CONNECTION=database\n");
    EXPECT_EQ(labelOf(*section, Category::queue), "Database");
    EXPECT_EQ(labelOf(*section, Category::cache), "File");
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->menuButton(Category::cache)->isVisible(); }));
    plix::testing::saveScreenshot(*section, "SiteServicesSectionFramework");
}

TEST(SiteServicesSection, AFailedWriteShowsItsMessage) {
    auto model = plix::testing::modelOf({});
    // A .env that is no regular file is never written: the section reads it as not managed and says so on a change.
    const QString path = frameworkSite(QByteArray());
    ASSERT_TRUE(QDir().mkpath(path + ".env"));
    auto section = shown(path, *model);
    for (Category category : allSiteServiceCategories()) EXPECT_EQ(labelOf(*section, category), "Not managed by Plix");
    EXPECT_EQ(errorText(*section), "");
    // The buttons show their whole labels at the inspector's width; at the section's smallest, a label is whole or
    // cut in the middle, and every button stays inside the section.
    const int smallest = section->minimumSizeHint().width();
    for (const int width : {320, smallest, 320}) {
        section->resize(width, section->height());
        ASSERT_TRUE(QTest::qWaitFor([&] { return section->width() == width; })) << width;
        QCoreApplication::sendPostedEvents();
        for (Category category : allSiteServiceCategories()) {
            QPushButton* button = section->menuButton(category);
            ASSERT_NE(button, nullptr);
            const QString label = labelOf(*section, category), text = button->text();
            if (width == 320) {
                EXPECT_EQ(text, label);
            } else {
                EXPECT_TRUE(text == label || (text.contains(QChar(0x2026)) && text.size() < label.size()))
                    << text.toStdString();
            }
            EXPECT_LE(button->mapTo(section.get(), QPoint(button->width(), 0)).x(), section->width()) << width;
        }
    }
    ASSERT_TRUE(section->chooseMenuEntry(Category::cache, "File"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->isBusy(); }, 20000));
    EXPECT_EQ(errorText(*section), "Couldn't update Cache.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return section->findChild<QLabel*>("errorMessage")->isVisible(); }));
    plix::testing::saveScreenshot(*section, "SiteServicesSectionFailed");
    // A new choice clears the message first.
    section->changeDatabase();
    EXPECT_EQ(errorText(*section), "");
    ASSERT_NE(section->pickerSheet(), nullptr);
    section->pickerSheet()->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !section->databasePicker(); }));
}

TEST(SiteServicesSectionOnRealServers, AMissingCacheInstalledFromTheDistributionAndAStoredRedisForTheQueue) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("redis"))
        PLIX_SKIP_ROOT_ONLY() << "redis-server is needed (scripts/install-deps.sh)";
    auto model = plix::testing::modelOf({});
    // The distribution's Redis on a free port of its own: a desktop may run its own Redis on 6379.
    const QString freePort = QString::number(plix::testing::freeLoopbackPort());
    for (AvailableService* entry : model->availableServices())
        if (entry->type == "redis") entry->defaultPort = freePort;
    const QByteArray env =
        "APP_NAME=Shop\n# the cache\r\nCACHE_STORE=file  \nCACHE_DRIVER=file\nQUEUE_CONNECTION=sync\nAPP_KEY=\"base64:k==\" # keep\n";
    const QString path = frameworkSite(env);
    auto section = shown(path, *model);
    const QStringList cacheMenu = section->menuEntries(Category::cache);
    ASSERT_TRUE(cacheMenu.contains("Install Redis\u2026")) << cacheMenu.join(",").toStdString();

    ASSERT_TRUE(section->chooseMenuEntry(Category::cache, "Install Redis\u2026"));
    // While it installs the row shows the progress; the other rows stay usable.
    EXPECT_TRUE(section->installing().contains(Category::cache));
    EXPECT_EQ(section->menuButton(Category::cache), nullptr);
    EXPECT_NE(section->findChild<QProgressBar*>("installProgress"), nullptr);
    EXPECT_NE(section->menuButton(Category::queue), nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !section->installing().contains(Category::cache) && !section->isBusy(); }, 120000))
        << errorText(*section).toStdString();
    EXPECT_EQ(errorText(*section), "");
    ASSERT_EQ(model->storedServices().size(), 1);
    const StoredService redis = model->storedServices()[0];
    const std::unique_ptr<const StoredService, void (*)(const StoredService*)> stopAtEnd(
        &redis, [](const StoredService* record) {
            ServicesManager::shared().removeServiceWithPid(record->idText());
            waitUntil([&] { return isLocalPortFree(std::uint16_t(record->port.toUInt())); }, 30000);
        });
    EXPECT_EQ(redis.port, freePort);
    EXPECT_EQ(labelOf(*section, Category::cache), redis.name);
    ASSERT_TRUE(plix::testing::answersPing(redis, redis.port));
    const QByteArray password = servicePassword(redis).toUtf8(), port = redis.port.toUtf8();
    const QByteArray cached =
        "APP_NAME=Shop\n# the cache\r\nCACHE_STORE=redis\nCACHE_DRIVER=redis\nQUEUE_CONNECTION=sync\n"
        "APP_KEY=\"base64:k==\" # keep\nREDIS_HOST=127.0.0.1\nREDIS_PASSWORD=" +
        password + "\nREDIS_PORT=" + port + "\n";
    EXPECT_EQ(read(path + ".env"), cached);
    plix::testing::saveScreenshot(*section, "SiteServicesSectionInstalled");

    // The stored Redis for the queue: written at once, every other line as it was.
    EXPECT_FALSE(section->menuEntries(Category::queue).contains("Install Redis\u2026"))
        << "a stored Redis is not offered again";
    ASSERT_TRUE(section->chooseMenuEntry(Category::queue, redis.name));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->isBusy(); }, 20000));
    EXPECT_EQ(read(path + ".env"), QByteArray(cached).replace("QUEUE_CONNECTION=sync", "QUEUE_CONNECTION=redis"));
    EXPECT_EQ(labelOf(*section, Category::queue), redis.name);
    EXPECT_EQ(errorText(*section), "");
}

TEST(SiteServicesSectionOnRealServers, AStoredMariaDbOpensThePickerAndTheDatabaseOpensWithoutAPasswordInAnAddress) {
    if (::geteuid() == 0) reachableTool();
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_ROOT_ONLY() << "mariadb-server is needed (scripts/install-deps.sh)";
    installTool();
    StoredService mariadb =
        storedRecord("mariadb", "MariaDB", QString::number(plix::testing::freeLoopbackPort()), "10.11");
    ASSERT_TRUE(plix::testing::linkDistributionBuild("mariadb", mariadb.installPath().toStdString()));
    auto model = plix::testing::modelOf({mariadb});
    std::unique_ptr<ExtraService> server = mariadb.makeService();
    const SetupResult setUp = server->initializeService();
    ASSERT_TRUE(setUp) << setUp.error().toStdString();
    server->start();
    // Whatever the test's outcome, the server ends with it.
    const std::unique_ptr<ExtraService, void (*)(ExtraService*)> stopAtEnd(server.get(), [](ExtraService* running) {
        running->stop();
        waitUntil([&] { return !running->process->isRunning(); }, 60000);
    });
    ASSERT_TRUE(waitUntil([&] { return !isLocalPortFree(std::uint16_t(mariadb.port.toUInt())); }, 60000))
        << server->logs().toStdString();

    const QByteArray env = "APP_NAME=Shop\nDB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n";
    const QString path = frameworkSite(env);
    auto section = shown(path, *model);
    ASSERT_TRUE(section->chooseMenuEntry(Category::database, "MariaDB"));
    // The picker asks for the database on that server; the .env waits for it.
    ASSERT_TRUE(section->databasePicker());
    EXPECT_EQ(section->databasePicker()->kind, SiteDatabasePickerRequest::Kind::switchEngine);
    EXPECT_EQ(section->databasePicker()->service->id, mariadb.id);
    EXPECT_FALSE(section->isBusy());
    EXPECT_EQ(read(path + ".env"), env);
    SiteDatabasePickerSheet* sheet = section->pickerSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->databases() || sheet->loadError(); }, 60000));
    ASSERT_TRUE(sheet->databases()) << sheet->loadError()->toStdString();
    const QStringList listed = *sheet->databases();
    EXPECT_FALSE(listed.contains("information_schema")) << "the server's own databases are left out";
    // Named in the picker and applied: the section reads the database category again.
    sheet->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->databasePicker(); }));

    // The site's database opens in the web database manager through a local page: no password in an address.
    const QString bin = folder("opener");
    write(bin + "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + bin.toUtf8() + "opened'\n");
    ::chmod((bin + "xdg-open").toLocal8Bit().constData(), 0755);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ":" + oldPath);
    const QString password = servicePassword(mariadb);
    write(path + ".env", "DB_CONNECTION=mariadb\nDB_HOST=127.0.0.1\nDB_PORT=" + mariadb.port.toUtf8() +
                             "\nDB_DATABASE=shop\n"
                             "DB_USERNAME=root\nDB_PASSWORD=" +
                             password.toUtf8() + "\n");
    section->load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section->isBusy(); }, 20000));
    ASSERT_TRUE(section->databaseApp());
    EXPECT_EQ(section->databaseApp()->name, "Adminer");
    auto* open = section->findChild<QPushButton*>("openDatabase");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->toolTip(), "Open shop in Adminer");
    open->click();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(bin + "opened"); }, 20000));
    qputenv("PATH", oldPath);
    const QString address = QString::fromUtf8(read(bin + "opened")).trimmed();
    EXPECT_FALSE(address.contains(password)) << address.toStdString();
    const QString page = address.startsWith("file://") ? QUrl(address).toLocalFile() : address;
    const QString form = QString::fromUtf8(read(page));
    EXPECT_FALSE(form.contains(password)) << "the page posts a one-time token, never the password";
    EXPECT_TRUE(form.contains(QRegularExpression("name=\"plix_token\" value=\"[A-Za-z0-9_-]{43}\"")))
        << form.toStdString();
    // The page's private folder would go a minute later, after this test.
    QDir(QFileInfo(page).path()).removeRecursively();
}
