// The PHP settings page on a private base folder: the versions table with its cells, menu and the guarded
// Delete (sites unisolated by the real command-line tool first), and the limit fields, whose values are read back
// by the real php8.2 and checked by nginx -t.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "app/foundation/ServiceRestarter.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/base/TessikConfig.h"
#include "app/php/PhpConfigManager.h"
#include "app/php/PhpUpdates.h"
#include "app/php/views/PhpScreen.h"
#include "app/php/views/PhpVersionsTable.h"
#include "app/settings/SettingsPageComponents.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// Milliseconds, and an upper bound only: the waits return as soon as their condition holds.
constexpr int generous = 30000;

QString base() { return Paths::shared().baseDir; }
// Takes the version without its dot: "84" gives config/php/84/php.ini under the base folder.
QString ini(const QString& digits) { return base() + "/config/php/" + digits + "/php.ini"; }

using sitetest::write;
std::string read(const QString& path) { return sitetest::read(path).toStdString(); }

// Returns the catalogue's own record, not a copy, so a change made through it reaches the tables
// and screens built on the catalogue. An unknown version throws, which googletest reports as a
// failure of the running test.
PhpVersion& version(const QString& text) {
    for (PhpVersion* php : RuntimeCatalogue::phpVersions())
        if (php->version() == text) return *php;
    throw std::runtime_error("no such version");
}

// Both binaries present (empty files: nothing runs them here) and the version's php.ini.
void install(const QString& text,
             const QByteArray& iniText = "memory_limit = 128M\nupload_max_filesize = 2M\npost_max_size = 2M\n") {
    // "8.4" becomes "84", so the loop below writes bin/php84 and bin/php84-fpm. The copy is needed
    // because remove changes the string in place.
    const QString digits = QString(text).remove('.');
    for (const QString suffix : {"", "-fpm"}) write(base() + "/bin/php" + digits + suffix, "");
    write(ini(digits), iniText);
}

// ini_get of the key as the real PHP reads the file.
QString iniGet(const QString& file, const QString& key) {
    QProcess php;
    // -c names the one file to read, while -n keeps the system's additional ini files out, so the
    // value can come only from this file or from PHP's built-in default.
    php.start("/usr/bin/php8.2", {"-n", "-c", file, "-r", "echo ini_get('" + key + "');"});
    // Also reached when PHP cannot be started. The text equals no expected value, so the caller's
    // comparison fails and shows why.
    if (!php.waitForFinished(20000)) return "(timed out)";
    return QString::fromUtf8(php.readAllStandardOutput());
}

// The alert is polled because it need not be up when requestDelete returns. The predicate stores
// the pointer as it tests it. EXPECT is used since a function with a return value cannot use
// ASSERT; the result may therefore be null, and callers check it before use.
QMessageBox* shownAlert(PhpVersionContextMenu* menu) {
    QMessageBox* alert = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (alert = menu->alert()) && alert->isVisible(); }, generous));
    return alert;
}

// Button captions can carry an ampersand for the keyboard shortcut, so it is taken out before
// comparing. Null when the alert has no such button.
QAbstractButton* alertButton(QMessageBox* alert, const QString& text) {
    for (QAbstractButton* button : alert->buttons())
        if (button->text().remove('&') == text) return button;
    return nullptr;
}

// The fixture is itself the restarter handed to the screen, so it has to outlive the screen; a
// screen that is a local of the test body meets that.
class PhpSettings : public ::testing::Test, public ServiceRestarter {
protected:
    // Stands for the services: records the restarts asked for.
    bool restartServiceForcibly(const QString& name) override {
        // Kept in call order, which lets a test check the sequence as well as the number. The true
        // tells the caller that the restart worked.
        restarted << name;
        return true;
    }
    // The catalogue's records and the defaults are shared by the tests of one process, so what an
    // earlier test installed, activated or left downloading is undone here. The folders go as
    // well, since a version counts as installed by its files under bin.
    void SetUp() override {
        QDir(base() + "/bin").removeRecursively();
        QDir(base() + "/config").removeRecursively();
        auto& defaults = platform::UserDefaults::standard();
        defaults.remove("activeVersion");
        // No update API in these tests: every installed row's check fails at once, quietly.
        defaults.set(phpUpdateApiDefaultsKey, QStringLiteral("http://127.0.0.1:%1").arg(testing::freeLoopbackPort()));
        for (PhpVersion* php : RuntimeCatalogue::phpVersions()) {
            php->setDownloading(false, false);
            php->setUpdateAvailable(false);
            php->setInstalledVersion(std::nullopt);
        }
        // Records the folder instead of opening a file manager. The function is static and
        // captures this fixture, so TearDown has to clear it before the fixture is destroyed.
        PhpVersionContextMenu::openFolder = [this](const QString& folder) { opened << folder; };
    }
    void TearDown() override { PhpVersionContextMenu::openFolder = nullptr; }

    // Relies on the table keeping its menus in the order of the catalogue: the index of the
    // version is the index of its menu. Null for a version the catalogue lacks.
    PhpVersionContextMenu* menuOf(PhpVersionsTable& table, const QString& text) {
        const auto& versions = RuntimeCatalogue::phpVersions();
        for (qsizetype i = 0; i < versions.size(); ++i)
            if (versions[i]->version() == text) return table.menus()[i];
        return nullptr;
    }

    // Both lists hold entries in call order and start empty, since googletest builds a new fixture
    // for each test.
    QStringList restarted, opened;
};

TEST(PhpVersionTexts, LabelsAlertsAndTheSitesMessage) {
    // This test has no fixture, so it clears the binaries itself; a php84 left by another test
    // would change the first label.
    QDir(base() + "/bin").removeRecursively();
    // The record is not told of the install below, yet its label changes: whether it is installed
    // is read from the files. The label has three forms: "8.4" when not installed, "8.4 (-)" when
    // installed with the exact version unknown, and "8.4 (8.4.3)" once it is known.
    PhpVersion php("8.4");
    EXPECT_EQ(phpVersionLabelText(php), "8.4");
    install("8.4");
    EXPECT_EQ(phpVersionLabelText(php), "8.4 (-)");
    php.setInstalledVersion(QString("8.4.3"));
    EXPECT_EQ(phpVersionLabelText(php), "8.4 (8.4.3)");
    php.setInstalledVersion(std::nullopt);

    using A = PhpDeletionAlert;
    // The rows fix the precedence. An active version is refused whether 0 or 3 sites use it; an
    // inactive one with 2 sites gets the sites alert; only an inactive one without sites goes
    // straight to the confirmation.
    struct Case {
        const char *version, *active;
        int sites;
        A alert;
    } cases[] = {
        {"8.4", "8.4", 0, A::activeVersion},
        {"8.4", "8.4", 3, A::activeVersion},
        {"8.4", "none", 2, A::sitesUsingVersion},
        {"8.4", "8.3", 0, A::confirmDeletion},
    };
    for (const Case& c : cases)
        EXPECT_EQ(phpDeletionAlertFor(c.version, c.active, c.sites), c.alert) << c.active << c.sites;

    const QString closing =
        ". Would you like to unisolate these sites and delete the version? After unisolating, the sites "
        "will be served with the default PHP version.";
    // Up to three names are written out. With five the first three are named and the rest counted,
    // 5 - 3 = 2, while exactly three names get no "and 0 more".
    EXPECT_EQ(sitesUsingVersionMessage({"a", "b"}), "The following sites are using this PHP version: a, b" + closing);
    EXPECT_EQ(sitesUsingVersionMessage({"a", "b", "c", "d", "e"}),
              "The following sites are using this PHP version: a, b, c, and 2 more" + closing);
    EXPECT_EQ(sitesUsingVersionMessage({"a", "b", "c"}),
              "The following sites are using this PHP version: a, b, c" + closing);
}

TEST_F(PhpSettings, TableCellsFollowTheRecords) {
    // A download service: every version can be installed.
    platform::UserDefaults::standard().set(phpDownloadHostDefaultsKey,
                                           QStringLiteral("http://127.0.0.1:%1").arg(testing::freeLoopbackPort()));
    // Installed before the table is built, so that the first state of the row is already
    // "installed".
    install("8.4");
    PhpVersionsContainer container(RuntimeCatalogue::phpVersions());
    PhpVersionsTable table(container);
    table.show();
    // Eight rows of 28 and 32 more make 256, so the table is tall enough for its rows without
    // scrolling.
    EXPECT_EQ(table.height(), 8 * 28 + 32);
    ASSERT_EQ(table.statusCells().size(), 8);
    EXPECT_EQ(table.versionCells()[0]->text(), "8.6");
    // The rows run from the newest version down: 8.6 at index 0 and 8.4 at index 2. Reordering the
    // catalogue would shift these indexes and the ones used for versionCells.
    TableRow* installed = table.statusCells()[2];
    TableRow* missing = table.statusCells()[0];
    EXPECT_EQ(table.versionCells()[2]->text(), "8.4 (-)");
    EXPECT_TRUE(installed->installedLabel()->isVisible());
    EXPECT_FALSE(installed->installButton()->isVisible());
    EXPECT_FALSE(missing->installedLabel()->isVisible());
    EXPECT_TRUE(missing->installButton()->isVisible());

    // An update of the installed version: "Installed", then the bar through both downloads.
    PhpVersion& php84 = version("8.4");
    // Only the record is changed from here on. The cells follow it without the test refreshing the
    // table.
    php84.setUpdateAvailable(true);
    EXPECT_TRUE(installed->updateButton()->isVisible());
    // The first flag stands for the first of the two downloads and the second for the other: both
    // set reads "1/2", only the first set reads "2/2". With neither set the bar's work is over.
    php84.setDownloading(true, true);
    EXPECT_TRUE(installed->installedLabel()->isVisible());
    EXPECT_FALSE(installed->updateButton()->isVisible());
    EXPECT_TRUE(installed->progressBar()->isVisible());
    EXPECT_EQ(installed->progressBar()->format(), "Downloading 1/2");
    php84.setDownloading(true, false);
    php84.setDownloadProgress(0.5);
    EXPECT_EQ(installed->progressBar()->format(), "Downloading 2/2");
    // The progress is a fraction and the bar counts in thousandths: 0.5 becomes 500.
    EXPECT_EQ(installed->progressBar()->value(), 500);
    php84.setDownloading(false, false);
    php84.setInstalledVersion(QString("8.4.9"));
    EXPECT_EQ(table.versionCells()[2]->text(), "8.4 (8.4.9)");

    // A first install shows the bar in place of Install; its end turns the row into "Installed".
    PhpVersion& php86 = version("8.6");
    php86.setDownloading(true, true);
    EXPECT_FALSE(missing->installButton()->isVisible());
    EXPECT_TRUE(missing->progressBar()->isVisible());
    // The files have to exist before the flags are cleared on the next line, because the row then
    // looks at whether the version is installed and turns either to "Installed" or back to
    // Install.
    install("8.6");
    php86.setDownloading(false, false);
    EXPECT_TRUE(missing->installedLabel()->isVisible());
    EXPECT_FALSE(missing->progressBar()->isVisible());
}

// No download service: a version the distribution has can be installed (linked), one it lacks says so in place
// of a button that would do nothing.
TEST_F(PhpSettings, WithoutADownloadServiceAVersionTheDistributionLacksSaysSo) {
    // The key may still be set from the test above, which gives a download service; with it, 8.3
    // would be installable.
    platform::UserDefaults::standard().remove(phpDownloadHostDefaultsKey);
    const QString root = QString::fromStdString(testing::makeTempDir("root"));
    QDir().mkpath(root + "/usr/bin");
    QDir().mkpath(root + "/usr/sbin");
    for (const QString& program : {QStringLiteral("/usr/bin/php8.2"), QStringLiteral("/usr/sbin/php-fpm8.2")})
        testing::writeFile((root + program).toStdString(), "#!/bin/sh\n");
    // The files are made executable after they have been written, since the new permissions leave
    // out writing.
    QFile::setPermissions(root + "/usr/bin/php8.2", QFile::ReadOwner | QFile::ExeOwner);
    QFile::setPermissions(root + "/usr/sbin/php-fpm8.2", QFile::ReadOwner | QFile::ExeOwner);
    ::setenv("PLIX_SYSTEM_ROOT", root.toUtf8().constData(), 1);
    // 8.4 lies in the base folder and not under the system root, so the table has one row of each
    // kind: 8.4 installed, 8.2 offered by the system, 8.3 in neither place.
    install("8.4");
    PhpVersionsContainer container(RuntimeCatalogue::phpVersions());
    PhpVersionsTable table(container);
    table.show();
    // The status cells follow the order of the catalogue. The cast on the last return gives both
    // returns the same type, which the deduced return type of a lambda requires.
    auto row = [&](const QString& version) {
        for (qsizetype i = 0; i < RuntimeCatalogue::phpVersions().size(); ++i)
            if (RuntimeCatalogue::phpVersions()[i]->version() == version) return table.statusCells()[i];
        return static_cast<TableRow*>(nullptr);
    };
    EXPECT_TRUE(row("8.3")->unavailableLabel()->isVisible());
    EXPECT_EQ(row("8.3")->unavailableLabel()->text(), "PHP 8.3 is not offered by this system's packages");
    EXPECT_FALSE(row("8.3")->installButton()->isVisible());
    EXPECT_TRUE(row("8.2")->installButton()->isVisible());
    EXPECT_FALSE(row("8.2")->unavailableLabel()->isVisible());
    EXPECT_TRUE(row("8.4")->installedLabel()->isVisible());
    EXPECT_FALSE(row("8.4")->unavailableLabel()->isVisible());
    table.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/PhpVersionsWithoutDownloads.png"));
    ::unsetenv("PLIX_SYSTEM_ROOT");
}

TEST_F(PhpSettings, TheMenuOpensFoldersAndOffersDeleteOnlyForInstalledVersions) {
    install("8.3");
    PhpVersionsContainer container(RuntimeCatalogue::phpVersions());
    PhpVersionsTable table(container);
    auto entries = [&](const QString& text) {
        QStringList titles;
        // The menu is a child of the table but is owned here as well. Deleting a child first
        // removes it from its parent, so the table does not delete it a second time.
        std::unique_ptr<QMenu> menu(menuOf(table, text)->makeMenu(&table));
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) titles << action->text();
        return titles;
    };
    EXPECT_EQ(entries("8.3"), (QStringList{"Open PHP Binary Directory", "Open php.ini Directory", "Delete"}));
    EXPECT_EQ(entries("8.2"), (QStringList{"Open PHP Binary Directory", "Open php.ini Directory"}));
    // The entries are triggered by position, binary folder first and ini folder second, the order
    // the checks above have just confirmed.
    for (const QString text : {"8.3", "8.2"}) {
        std::unique_ptr<QMenu> menu(menuOf(table, text)->makeMenu(&table));
        menu->actions()[0]->trigger();
        menu->actions()[1]->trigger();
    }
    // For the installed 8.3 the ini entry opens its own folder, config/php/83/. 8.2 has no such
    // folder, so its entry opens the parent, config/php/. The binary folder is the same for both.
    EXPECT_EQ(opened,
              (QStringList{base() + "/bin", base() + "/config/php/83/", base() + "/bin", base() + "/config/php/"}));
}

TEST_F(PhpSettings, TheActiveVersionIsNeverDeletedAndAnUnusedOneIsAfterConfirmation) {
    install("8.3");
    install("8.2");
    // Decides which of the two versions is refused, and has to be stored before a delete is
    // requested.
    platform::UserDefaults::standard().set("activeVersion", QStringLiteral("8.3"));
    PhpVersionsContainer container(RuntimeCatalogue::phpVersions());
    PhpVersionsTable table(container);
    table.show();
    PhpVersionContextMenu* active = menuOf(table, "8.3");
    active->requestDelete();
    QMessageBox* alert = shownAlert(active);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Cannot Delete Active Version");
    EXPECT_EQ(alert->informativeText(),
              "You cannot delete the active PHP version (8.3). Please switch to a different version first.");
    // A single button means the alert offers no way to delete anyway.
    ASSERT_EQ(alert->buttons().size(), 1);
    alert->buttons()[0]->click();
    // Gives a deletion that wrongly followed the click time to happen before the files are
    // checked.
    QTest::qWait(50);
    EXPECT_TRUE(version("8.3").isInstalled());

    // Both spies are set up before the request, since a signal sent earlier would be missed. One
    // listens to the shared notice that other parts of the app can receive, the other to this menu
    // alone.
    QSignalSpy deletedNotice(&PhpVersionNotifications::shared(), &PhpVersionNotifications::phpVersionDeleted);
    PhpVersionContextMenu* unused = menuOf(table, "8.2");
    QSignalSpy deleted(unused, &PhpVersionContextMenu::deleted);
    unused->requestDelete();
    alert = shownAlert(unused);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Confirm Deletion");
    EXPECT_EQ(alert->informativeText(), "Are you sure you want to delete PHP version 8.2?");
    QAbstractButton* confirm = alertButton(alert, "Delete");
    ASSERT_TRUE(confirm);
    confirm->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.size() == 1; }, generous));
    // Checked without another wait, so the shared notice has to be out no later than the menu's
    // own signal has been seen.
    EXPECT_EQ(deletedNotice.size(), 1);
    EXPECT_FALSE(version("8.2").isInstalled());
    // The configuration folder goes together with the binaries; the active 8.3 below keeps its
    // files.
    EXPECT_FALSE(QFileInfo::exists(base() + "/config/php/82"));
    EXPECT_TRUE(version("8.3").isInstalled());
}

// Two sites isolated to 8.1 by the real tool: the alert names both; "Unisolate and Delete" takes the isolation
// off each with the real tool and then deletes the version.
TEST_F(PhpSettings, SitesOnTheVersionAreUnisolatedOneAfterAnotherBeforeTheDelete) {
    install("8.4");
    install("8.1");
    platform::UserDefaults::standard().set("activeVersion", QStringLiteral("8.4"));
    // QFile::link fails when the name is already taken, so any earlier entry is removed first.
    QFile::remove(base() + "/bin/plix");
    ASSERT_TRUE(QFile::link(PLIX_TOOL, base() + "/bin/plix"));
    const QString parked = QString::fromStdString(testing::makeTempDir("parked"));
    QDir().mkpath(base() + "/config/tessik/Sites");
    // The new folder is the only parked path, so the sites are exactly its subfolders, under the
    // ending .test that the checks below use.
    write(base() + "/config/tessik/config.json",
          "{\n  \"tld\" : \"test\",\n  \"loopback\" : \"127.0.0.1\",\n  \"paths\" : [\n    \"" + parked.toUtf8() +
              "/\"\n  ]\n}\n");
    // gamma is parked but never isolated. It is there to show that the alert names only the sites
    // on 8.1.
    for (const QString site : {"alpha", "beta", "gamma"}) QDir().mkpath(parked + "/" + site + "/public");
    for (const QString site : {"alpha", "beta"}) {
        QProcess tool;
        tool.setWorkingDirectory(parked + "/" + site);
        tool.start(base() + "/bin/plix", {"isolate", "8.1", "--site=" + site});
        // Each run is waited for before the next starts, so the two do not change the
        // configuration at the same time.
        ASSERT_TRUE(tool.waitForFinished(generous));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
        // Confirms the isolation beforehand; otherwise its absence at the end would not show that
        // the button had removed it.
        ASSERT_TRUE(isolatedPhpVersion(site + ".test")) << site.toStdString();
    }

    PhpVersionsContainer container(RuntimeCatalogue::phpVersions());
    PhpVersionsTable table(container);
    table.show();
    PhpVersionContextMenu* menu = menuOf(table, "8.1");
    QSignalSpy deleted(menu, &PhpVersionContextMenu::deleted);
    menu->requestDelete();
    QMessageBox* alert = shownAlert(menu);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->text(), "Cannot Delete PHP Version");
    // Comparing the complete message also proves that gamma is not in it.
    EXPECT_EQ(alert->informativeText(), sitesUsingVersionMessage({"alpha", "beta"}));
    QAbstractButton* confirm = alertButton(alert, "Unisolate and Delete");
    ASSERT_TRUE(confirm);
    confirm->click();
    // The one signal comes after both sites have been released and the version deleted, so the
    // checks below need no waits of their own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.size() == 1; }, generous));
    EXPECT_FALSE(isolatedPhpVersion("alpha.test"));
    EXPECT_FALSE(isolatedPhpVersion("beta.test"));
    EXPECT_FALSE(version("8.1").isInstalled());
    EXPECT_TRUE(version("8.4").isInstalled());
}

class PhpScreenLimits : public PhpSettings {
protected:
    void SetUp() override {
        // The base class goes first: it clears the folders and resets the records. The update
        // check is then switched off, so that a page starts without it.
        PhpSettings::SetUp();
        platform::UserDefaults::standard().set(checkPhpUpdatesDefaultsKey, false);
    }
    std::unique_ptr<PhpScreen> shownScreen() {
        auto screen = std::make_unique<PhpScreen>(*this);
        screen->resize(900, 700);
        screen->show();
        // The page has to be initialized before input counts; the switch test below shows a change
        // made earlier being ignored. EXPECT rather than ASSERT, since this function returns a
        // value.
        EXPECT_TRUE(QTest::qWaitFor([&] { return screen->isInitialized(); }, generous));
        return screen;
    }
    // Types into the field, then waits for the pause that makes the value count.
    static void type(QLineEdit* field, const QString& text) {
        // Selecting the old text makes the first key replace it. The keys arrive one by one, so
        // "512" passes through "5" and "51", and the page must not act on those.
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // The count runs from the last time the list was cleared, not from the last call. Reaching it
    // is not enough: one more restart delay is waited out, so that a surplus restart is noticed
    // before the exact comparison.
    void waitForRestarts(int count) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return restarted.size() >= count; }, generous));
        // Nothing further comes once the burst is over.
        QTest::qWait(PhpConfigManager::restartDelayMilliseconds + 300);
        EXPECT_EQ(restarted.size(), count) << restarted.join(' ').toStdString();
    }
};

TEST_F(PhpScreenLimits, TheGlobalMemoryFieldWritesEachVersionOnceAndRestartsOnce) {
    if (!QFileInfo("/usr/bin/php8.2").isExecutable())
        PLIX_SKIP_MISSING_PROGRAM() << "php8.2 is needed (scripts/install-deps.sh)";
    // The two versions differ, 256 and 128, so the shared field has no single value to show: it
    // stays empty with "multiple" as its hint.
    install("8.4", "memory_limit = 256M\n");
    install("8.3", "memory_limit = 128M\n");
    auto screen = shownScreen();
    EXPECT_EQ(screen->memoryField()->text(), "");
    EXPECT_EQ(screen->memoryField()->placeholderText(), "multiple");
    EXPECT_EQ(screen->memoryField("8.4")->text(), "256");
    // 8.2 is not installed here, so it gets no field.
    EXPECT_EQ(screen->memoryField("8.2"), nullptr);

    const QDateTime before = QFileInfo(ini("84")).lastModified();
    type(screen->memoryField(), "512");
    // Only the file of 8.4 is waited for. The one of 8.3 is read straight afterwards, so both have
    // to be written in the same pass.
    ASSERT_TRUE(QTest::qWaitFor([&] { return read(ini("84")).find("512M") != std::string::npos; }, generous));
    EXPECT_EQ(iniGet(ini("84"), "memory_limit"), "512M");
    EXPECT_EQ(iniGet(ini("83"), "memory_limit"), "512M");
    EXPECT_NE(QFileInfo(ini("84")).lastModified(), before);
    // No value of a partial keystroke reached the file.
    EXPECT_EQ(read(ini("83")), "memory_limit = 512M\n");
    waitForRestarts(2);
    // One restart for each changed version, although three keys were typed, and in the catalogue's
    // order with the newest first.
    EXPECT_EQ(restarted, (QStringList{"FPM-8.4", "FPM-8.3"}));
    // Both versions now agree on 512, so the shared field shows the value and its hint names the
    // unit again.
    EXPECT_EQ(screen->memoryField()->text(), "512");
    EXPECT_EQ(screen->memoryField()->placeholderText(), "Megabytes");

    // -1 goes without a unit; an invalid text stays, is marked and writes nothing.
    type(screen->memoryField(), "-1");
    ASSERT_TRUE(QTest::qWaitFor([&] { return read(ini("84")) == "memory_limit = -1\n"; }, generous));
    const std::string unlimited = read(ini("83"));
    EXPECT_EQ(unlimited, "memory_limit = -1\n");
    // The list has not been cleared since the first change: 2 restarts from then and 2 for -1 make
    // 4.
    waitForRestarts(4);
    // Emptied so that a restart caused by the invalid text would stand alone in the list.
    restarted.clear();
    type(screen->memoryField(), "5x");
    QTest::keyClick(screen->memoryField(), Qt::Key_Return);
    EXPECT_EQ(screen->memoryField()->text(), "5x");
    EXPECT_TRUE(screen->memoryField()->property("invalid").toBool());
    // Nothing is expected to happen, so there is no condition to wait for; the time in which a
    // restart would have come has to pass before the files and the list are checked.
    QTest::qWait(PhpConfigManager::restartDelayMilliseconds + 300);
    EXPECT_EQ(read(ini("83")), unlimited);
    EXPECT_EQ(read(ini("84")), unlimited);
    EXPECT_TRUE(restarted.isEmpty());
}

TEST_F(PhpScreenLimits, UploadSizesReachPhpAndNginxAndAVersionEditStaysWithItsVersion) {
    // With folders given, findExecutable searches those and not PATH, which for an ordinary user
    // often lacks /usr/sbin.
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    if (nginx.isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    install("8.4");
    install("8.2");
    const QString config = base() + "/config/";
    const QString port = QString::number(testing::freeLoopbackPort());
    // The server block is written without a client_max_body_size, so the line found later must
    // come from the page.
    write(config + "nginx/plix.conf", "server {\n    listen 127.0.0.1:" + port.toUtf8() + ";\n    root /;\n}\n");
    auto screen = shownScreen();
    EXPECT_EQ(screen->uploadField()->text(), "2");

    type(screen->uploadField(), "64");
    QTest::keyClick(screen->uploadField(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read(ini("82")).find("64M") != std::string::npos; }, generous));
    // One upload value sets two keys, since PHP also limits an upload by post_max_size.
    // memory_limit has to come through untouched.
    for (const QString digits : {"84", "82"})
        EXPECT_EQ(read(ini(digits)), "memory_limit = 128M\nupload_max_filesize = 64M\npost_max_size = 64M\n");
    EXPECT_TRUE(read(config + "nginx/plix.conf").find("client_max_body_size 64M;") != std::string::npos);
    // nginx accepts the file as it was written.
    const QString conf = QString::fromStdString(testing::makeTempDir("nginx")) + "/nginx.conf";
    // plix.conf holds only a server block, which nginx accepts solely inside http, so a small main
    // file wraps it. The pid file goes into the temporary folder, where an ordinary user can
    // write.
    write(conf, "pid " + QFileInfo(conf).absolutePath().toUtf8() +
                    "/nginx.pid;\nerror_log stderr;\nevents {}\nhttp {\n"
                    "    access_log off;\n    include " +
                    config.toUtf8() + "nginx/plix.conf;\n}\n");
    QProcess test;
    // -t checks the configuration and exits without serving. The prefix and the error log are
    // given as well, so that nginx does not turn to its system-wide folders.
    test.start(nginx, {"-t", "-q", "-c", conf, "-p", QFileInfo(conf).absolutePath(), "-e", "stderr"});
    ASSERT_TRUE(test.waitForFinished(generous));
    EXPECT_EQ(test.exitCode(), 0) << test.readAll().toStdString();

    // Opens the row of the shared field, which holds the fields of the single versions.
    screen->uploadRow()->toggle();
    ASSERT_TRUE(screen->uploadField("8.2"));
    type(screen->uploadField("8.2"), "16");
    QTest::keyClick(screen->uploadField("8.2"), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return read(ini("82")).find("16M") != std::string::npos; }, generous));
    EXPECT_EQ(read(ini("82")), "memory_limit = 128M\nupload_max_filesize = 16M\npost_max_size = 16M\n");
    EXPECT_EQ(read(ini("84")), "memory_limit = 128M\nupload_max_filesize = 64M\npost_max_size = 64M\n");
    // The nginx limit stays at 64M although 8.2 went down to 16: a limit of 16M would also refuse
    // the larger uploads that 8.4 still allows.
    EXPECT_TRUE(read(config + "nginx/plix.conf").find("client_max_body_size 64M;") != std::string::npos);
    EXPECT_EQ(screen->uploadField()->placeholderText(), "multiple");

    // A cleared version field sends nothing.
    type(screen->uploadField("8.2"), "");
    // Typing an empty text sends no keys and would leave "16" standing, merely selected, so the
    // field is emptied directly.
    screen->uploadField("8.2")->clear();
    QTest::keyClick(screen->uploadField("8.2"), Qt::Key_Return);
    // Longer than the pause after which typed text counts, so a value sent late would be in the
    // file by the time it is read.
    QTest::qWait(PhpScreen::typingPause + 200);
    EXPECT_EQ(read(ini("82")), "memory_limit = 128M\nupload_max_filesize = 16M\npost_max_size = 16M\n");
}

TEST_F(PhpScreenLimits, TheSwitchCountsOnlyOnceThePageIsReadyAndNewVersionsGetFields) {
    install("8.4");
    // Built here and not through shownScreen, which returns only after the initialization, while
    // this test needs the moment before it.
    PhpScreen screen(*this);
    screen.show();
    // At once: shown, but neither stored nor acted on.
    screen.updateSwitch()->setChecked(true);
    EXPECT_FALSE(platform::UserDefaults::standard().boolean(checkPhpUpdatesDefaultsKey));
    EXPECT_FALSE(PhpVersionManager::shared().isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.isInitialized(); }, generous));
    // setChecked signals nothing when the state does not change, so the switch is turned off
    // first: the step to on is then a real change whatever it showed before.
    screen.updateSwitch()->setChecked(false);
    screen.updateSwitch()->setChecked(true);
    EXPECT_TRUE(platform::UserDefaults::standard().boolean(checkPhpUpdatesDefaultsKey));
    EXPECT_TRUE(PhpVersionManager::shared().isRunning());
    // Besides checking the way back, this leaves the shared manager stopped for the tests that
    // follow in the same process.
    screen.updateSwitch()->setChecked(false);
    EXPECT_FALSE(platform::UserDefaults::standard().boolean(checkPhpUpdatesDefaultsKey));
    EXPECT_FALSE(PhpVersionManager::shared().isRunning());

    EXPECT_EQ(screen.memoryField("8.3"), nullptr);
    // The files have to be there before the notice is sent, because the page then looks for
    // installed versions and reads the limit from php.ini: 64M becomes "64" in the field.
    install("8.3", "memory_limit = 64M\n");
    emit PhpVersionNotifications::shared().newPhpVersionInstalled();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.memoryField("8.3") != nullptr; }, generous));
    EXPECT_EQ(screen.memoryField("8.3")->text(), "64");
}

}  // namespace
}  // namespace plix
