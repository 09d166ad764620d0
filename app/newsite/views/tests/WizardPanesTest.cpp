// The wizard's link pane with a scripted folder chooser, the clone set-up pane while waiting and on each page, the
// new-app options form for each starter kit and language, and the database picker: its entries from the stored
// servers and the catalogue, the reconciliation when it shows, an install that fails, and on a real MariaDB of the
// distribution, one installed from the picker and chosen again.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QTest>
#include <QVBoxLayout>

#include "app/foundation/Analytics.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/newsite/SitesSettings.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/tests/ProjectFiles.h"
#include "app/newsite/views/CloneSetupForm.h"
#include "app/newsite/views/CloneSetupView.h"
#include "app/newsite/views/DatabasePicker.h"
#include "app/newsite/views/InstallerOptionsForm.h"
#include "app/newsite/views/LinkProjectView.h"
#include "app/services/AvailableService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/LoopbackCatalogue.h"
#include "platform/host/Host.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"
#include "tests/support/XvfbChild.h"

namespace plix {
namespace {

using plix::testing::writeFile;

void saveScreenshot(QWidget& widget, const QString& name) {
    const QString folder = QStringLiteral(PLIX_TEST_OUTPUT_DIR "/wizard-panes-screenshots");
    QDir().mkpath(folder);
    ASSERT_TRUE(widget.grab().save(folder + "/" + name + ".png"));
}

QStringList entries(const QComboBox* picker) {
    QStringList texts;
    for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
    return texts;
}

bool waitFor(const std::function<bool()>& condition, int milliseconds = 20000) {
    return QTest::qWaitFor(condition, milliseconds);
}

// Records what the chooser was opened for; the test answers.
struct ScriptedChooser {
    LinkProjectView::FolderChooser chooser() {
        return [this](QWidget* parent, std::function<void(const LinkProjectView::FolderChoice&)> answer) {
            parents << parent;
            pending = std::move(answer);
        };
    }
    void answer(const LinkProjectView::FolderChoice& choice) { std::exchange(pending, {})(choice); }
    QList<QWidget*> parents;
    std::function<void(const LinkProjectView::FolderChoice&)> pending;
};

// Usage events go to a collector nobody answers and stay queued, so they can be counted; what earlier cases of the
// process queued is dropped first (a client without a collector keeps nothing).
void recordUsageEvents() {
    AnalyticsClient::shared().start({});
    AnalyticsClient::Options options;
    options.collector = QUrl(QStringLiteral("http://127.0.0.1:9/batch"));
    options.batchSize = 1000;
    options.flushInterval = std::chrono::hours(1);
    AnalyticsClient::shared().start(options);
}

// A PHP version's two binaries in the bin folder, which is what makes it installed.
void installPhp(const QString& version) {
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    const QString digits = QString(version).remove('.');
    writeFile(bin + "php" + digits, "#!/bin/sh\n", true);
    writeFile(bin + "php" + digits + "-fpm", "#!/bin/sh\n", true);
}

TEST(LinkPane, AChosenFolderFillsTheFormAndCancelLeavesLinkMode) {
    recordUsageEvents();
    installPhp("8.4");
    installPhp("8.2");
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("link")) + "/My Shop";
    writeFile(folder + "/composer.json", R"({"require": {"php": "^8.3"}})");
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setLinkProject(true);
    wizard.setLinkedSecure(true);
    wizard.setLinkedPath(QString("/somewhere/else"));
    ScriptedChooser chooser;
    LinkProjectView pane(wizard, chooser.chooser());
    pane.resize(560, 420);
    pane.show();
    // Shown: waiting, the path forgotten, the chooser opened on the next turn over the pane.
    EXPECT_EQ(pane.shownState(), 0);
    EXPECT_EQ(wizard.linkedPath(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return bool(chooser.pending); }));
    EXPECT_EQ(chooser.parents, QList<QWidget*>{&pane});
    saveScreenshot(pane, "LinkPaneWaiting");

    chooser.answer({true, QUrl::fromLocalFile(folder)});
    EXPECT_EQ(pane.shownState(), 2);
    EXPECT_EQ(wizard.name(), "My Shop");
    EXPECT_EQ(wizard.linkedPath(), folder);
    EXPECT_EQ(wizard.linkedPHPVersion(), "8.3");
    EXPECT_EQ(AnalyticsClient::shared().queuedCount(), 1);
    EXPECT_EQ(pane.pathField()->text(), folder);
    EXPECT_FALSE(pane.pathField()->isEnabled());
    EXPECT_TRUE(pane.pathField()->isReadOnly());
    EXPECT_EQ(pane.nameField()->text(), "My Shop");
    EXPECT_TRUE(pane.nameFooter()->isVisible());
    EXPECT_EQ(pane.nameFooter()->text(), "The project will be available as `my-shop.test`");
    // Installed versions only, newest first; a suggested version that is not installed selects nothing.
    EXPECT_EQ(entries(pane.phpPicker()), (QStringList{"8.4", "8.2"}));
    EXPECT_EQ(pane.phpPicker()->currentIndex(), -1);
    EXPECT_TRUE(pane.httpsSwitch()->isChecked());
    saveScreenshot(pane, "LinkPaneForm");

    // The form writes the wizard.
    pane.nameField()->clear();
    QTest::keyClicks(pane.nameField(), "!!");
    EXPECT_EQ(wizard.name(), "!!");
    EXPECT_FALSE(pane.nameFooter()->isVisible());
    pane.phpPicker()->setCurrentIndex(1);
    emit pane.phpPicker()->activated(1);
    EXPECT_EQ(wizard.linkedPHPVersion(), "8.2");
    pane.httpsSwitch()->click();
    EXPECT_FALSE(wizard.linkedSecure());

    // Shown again: back to waiting with the path cleared, the chooser opened anew; cancelling it leaves link mode
    // and the other choices as they were, with no usage event.
    pane.hide();
    pane.show();
    EXPECT_EQ(pane.shownState(), 0);
    EXPECT_EQ(wizard.linkedPath(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return bool(chooser.pending); }));
    chooser.answer({false, std::nullopt});
    EXPECT_FALSE(wizard.linkProject());
    EXPECT_EQ(pane.site(), std::nullopt);
    EXPECT_FALSE(pane.selectedFolder());
    EXPECT_EQ(pane.shownState(), 0);
    EXPECT_EQ(wizard.name(), "!!");
    EXPECT_EQ(wizard.linkedPHPVersion(), "8.2");
    EXPECT_FALSE(wizard.linkedSecure());
    EXPECT_EQ(AnalyticsClient::shared().queuedCount(), 1);

    // Confirmed without a folder.
    pane.hide();
    pane.show();
    ASSERT_TRUE(waitFor([&] { return bool(chooser.pending); }));
    chooser.answer({true, std::nullopt});
    EXPECT_EQ(pane.shownState(), 1);
    EXPECT_EQ(wizard.name(), "!!");
    EXPECT_EQ(AnalyticsClient::shared().queuedCount(), 2);
}

TEST(LinkPane, AnAnswerOfAnEarlierOpeningIsDropped) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setLinkProject(true);
    ScriptedChooser chooser;
    LinkProjectView pane(wizard, chooser.chooser());
    pane.show();
    ASSERT_TRUE(waitFor([&] { return bool(chooser.pending); }));
    auto stale = std::exchange(chooser.pending, {});
    pane.hide();
    pane.show();
    ASSERT_TRUE(waitFor([&] { return bool(chooser.pending); }));
    stale({false, std::nullopt});
    EXPECT_TRUE(wizard.linkProject());
    EXPECT_EQ(pane.shownState(), 0);
}

class CloneSetupPane : public ::testing::Test {
protected:
    // A framework project: two pages.
    std::unique_ptr<CloneSetupPlan> frameworkPlan(const QString& slug) {
        const QString site = QString::fromStdString(plix::testing::makeTempDir("clone")) + "/" + slug;
        writeFile(site + "/tolvane", "<?php");
        writeFile(site + "/composer.json", "{}");
        writeFile(site + "/.env.example", "APP_URL=http://localhost\nDB_CONNECTION=mysql\n");
        return std::make_unique<CloneSetupPlan>(slug, site, QList<StoredService>{}, plix::testing::noProbes());
    }
    // A folder with nothing the second page would hold.
    std::unique_ptr<CloneSetupPlan> plainPlan(const QString& slug) {
        const QString site = QString::fromStdString(plix::testing::makeTempDir("clone")) + "/" + slug;
        writeFile(site + "/index.php", "<?php");
        return std::make_unique<CloneSetupPlan>(slug, site, QList<StoredService>{}, plix::testing::noProbes());
    }
};

TEST_F(CloneSetupPane, SubtitlesByPageAndPlan) {
    auto framework = frameworkPlan("shop");
    ASSERT_TRUE(framework->hasEnvironmentPage());
    const QString shown = "~" + framework->sitePath.mid(QDir::homePath().size());
    auto plain = plainPlan("blog");
    ASSERT_FALSE(plain->hasEnvironmentPage());
    auto rust = frameworkPlan("api");
    rust->dialect = SiteEnvDialect::quandorRust;
    auto go = frameworkPlan("svc");
    go->dialect = SiteEnvDialect::quandorGo;
    auto twice = plainPlan("twice");
    twice->sitePath = QDir::homePath() + "/mirror" + QDir::homePath() + "/twice";
    struct Case {
        const CloneSetupPlan* plan;
        int page;
        QString subtitle;
    };
    const QList<Case> cases{
        {framework.get(), 0, "Cloned to " + shown + ". Step 1 of 2: PHP, dependencies and .env."},
        {framework.get(), 1, "Step 2 of 2: database and services."},
        {framework.get(), 5, "Step 2 of 2: database and services."},
        {rust.get(), 0,
         "Cloned to ~" + rust->sitePath.mid(QDir::homePath().size()) + ". Step 1 of 2: Rust, dependencies and .env."},
        {go.get(), 0,
         "Cloned to ~" + go->sitePath.mid(QDir::homePath().size()) + ". Step 1 of 2: Go, dependencies and .env."},
        {plain.get(), 0,
         "Cloned to ~" + plain->sitePath.mid(QDir::homePath().size()) + ". Pick what Plix should do next."},
        {plain.get(), 1,
         "Cloned to ~" + plain->sitePath.mid(QDir::homePath().size()) + ". Pick what Plix should do next."},
        {twice.get(), 0, "Cloned to ~/mirror~/twice. Pick what Plix should do next."},
    };
    for (const Case& c : cases) EXPECT_EQ(cloneSetupSubtitle(*c.plan, c.page), c.subtitle) << c.subtitle.toStdString();
}

TEST_F(CloneSetupPane, WaitsForThePlanThenFollowsThePages) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setName("My Shop");
    CloneSetupView pane(wizard);
    pane.resize(620, 640);
    pane.show();
    EXPECT_TRUE(pane.isWaiting());
    EXPECT_EQ(pane.waitingLabel()->text(), "Inspecting my-shop…");
    EXPECT_EQ(pane.form(), nullptr);
    saveScreenshot(pane, "CloneSetupWaiting");

    auto plan = frameworkPlan("shop");
    CloneSetupPlan* shownPlan = plan.get();
    wizard.setCloneSetupPlan(plan.release());
    EXPECT_FALSE(pane.isWaiting());
    EXPECT_EQ(pane.titleLabel()->text(), "Set up shop");
    EXPECT_EQ(pane.subtitleLabel()->text(), cloneSetupSubtitle(*shownPlan, 0));
    ASSERT_NE(pane.form(), nullptr);
    EXPECT_EQ(pane.form()->plan(), shownPlan);
    EXPECT_EQ(pane.form()->page(), 0);
    saveScreenshot(pane, "CloneSetupFirstPage");

    wizard.setCloneSetupPage(1);
    EXPECT_EQ(pane.subtitleLabel()->text(), "Step 2 of 2: database and services.");
    ASSERT_NE(pane.form(), nullptr);
    EXPECT_EQ(pane.form()->page(), 1);
    EXPECT_TRUE(pane.form()->isVisible());
    saveScreenshot(pane, "CloneSetupSecondPage");

    // The plan dropped (a start-over): waiting again, without the old form.
    wizard.setCloneSetupPlan(nullptr);
    EXPECT_TRUE(pane.isWaiting());
    EXPECT_EQ(pane.form(), nullptr);
    // Another plan, possibly at the old one's address, gets a form of its own.
    wizard.setCloneSetupPage(0);
    auto next = plainPlan("blog");
    CloneSetupPlan* nextPlan = next.get();
    wizard.setCloneSetupPlan(next.release());
    ASSERT_NE(pane.form(), nullptr);
    EXPECT_EQ(pane.form()->plan(), nextPlan);
    EXPECT_EQ(pane.titleLabel()->text(), "Set up blog");
}

class OptionsForm : public ::testing::Test {
protected:
    void SetUp() override {
        // No distribution servers and no catalogue: the database row offers SQLite and SQL Server.
        qputenv("PLIX_SYSTEM_ROOT", QByteArray::fromStdString(plix::testing::makeTempDir("root")));
        qunsetenv("CARGO_HOME");
        platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    }
    void TearDown() override { qunsetenv("PLIX_SYSTEM_ROOT"); }
};

TEST_F(OptionsForm, RowsForEachStarterKitAndLanguage) {
    // Rust is offered once its cargo is there.
    writeFile(QDir::homePath() + "/.cargo/bin/cargo", "#!/bin/sh\n", true);
    ServiceViewModel services{plix::testing::serviceViewModelParts()};
    ASSERT_TRUE(waitFor([&] { return !services.isFetchingAvailableServices(); }));
    struct Case {
        ProjectScaffolder::Language language;
        QString kit;
        QString auth;
        QStringList rows;
    };
    const QStringList tail{"Starter Kit: Testing", "Starter Kit: Quandor Virel", "Project: Initialize Git repository",
                           "Project: Database"};
    const QList<Case> cases{
        {ProjectScaffolder::Language::php, "none", "quandor", tail},
        {ProjectScaffolder::Language::php, "livewire", "quandor",
         QStringList{"Starter Kit: Authentication", "Starter Kit: Single-file components",
                     "Starter Kit: Team support"} +
             tail},
        {ProjectScaffolder::Language::php, "livewire", "workos",
         QStringList{"Starter Kit: Authentication", "Starter Kit: Team support"} + tail},
        {ProjectScaffolder::Language::php, "react", "quandor",
         QStringList{"Starter Kit: Authentication", "Starter Kit: Team support"} + tail},
        {ProjectScaffolder::Language::php, "vue", "none", QStringList{"Starter Kit: Authentication"} + tail},
        {ProjectScaffolder::Language::php, "custom", "quandor",
         QStringList{"Starter Kit: Package", "Project: Initialize Git repository", "Project: Database"}},
        {ProjectScaffolder::Language::rust, "react", "quandor", QStringList{"Project: Initialize Git repository"}},
        // Go is not installed: the application is made in PHP, and the form says so.
        {ProjectScaffolder::Language::go, "none", "quandor", tail},
    };
    for (const Case& c : cases) {
        WizardViewModel wizard([](const PromptBuildStart&) {});
        wizard.setLanguage(c.language);
        wizard.setSelectedStarterKit(c.kit);
        wizard.setAuthProvider(c.auth);
        InstallerOptionsForm form(wizard, services);
        form.show();
        EXPECT_EQ(form.shownRows(), c.rows) << c.kit.toStdString() << " " << c.auth.toStdString();
        EXPECT_EQ(form.width(), InstallerOptionsForm::formWidth);
        if (c.kit == "livewire" && c.auth == "quandor") saveScreenshot(form, "OptionsLivewire");
        if (c.kit == "custom") saveScreenshot(form, "OptionsCustomKit");
        if (c.language == ProjectScaffolder::Language::rust) saveScreenshot(form, "OptionsRust");
    }
}

TEST_F(OptionsForm, ControlsWriteTheWizardAndRowsFollowAtOnce) {
    const QString sites = QString::fromStdString(plix::testing::makeTempDir("Sites"));
    TessikConfig config = TessikConfig::defaults();
    config.paths = {sites};
    writeFile(TessikConfig::folder() + "config.json", config.encode());
    ServiceViewModel services{plix::testing::serviceViewModelParts()};
    ASSERT_TRUE(waitFor([&] { return !services.isFetchingAvailableServices(); }));
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setSelectedStarterKit("livewire");
    InstallerOptionsForm form(wizard, services);
    form.show();
    // One parked folder: a picker of one entry, written with "~" and chosen.
    ASSERT_EQ(form.folders().size(), 1);
    EXPECT_TRUE(form.shownRows().contains("Location: Install in"));
    EXPECT_EQ(entries(form.picker("Install in")), QStringList{"~" + sites.mid(QDir::homePath().size())});
    EXPECT_EQ(form.picker("Install in")->currentIndex(), 0);
    EXPECT_EQ(wizard.workingDirectory(), sites);

    form.picker("Authentication")->setCurrentIndex(1);
    emit form.picker("Authentication")->activated(1);
    EXPECT_EQ(wizard.authProvider(), "workos");
    EXPECT_FALSE(form.shownRows().contains("Starter Kit: Single-file components"));
    form.picker("Authentication")->setCurrentIndex(2);
    emit form.picker("Authentication")->activated(2);
    EXPECT_EQ(wizard.authProvider(), "none");
    EXPECT_FALSE(form.shownRows().contains("Starter Kit: Team support"));
    form.picker("Testing")->setCurrentIndex(1);
    emit form.picker("Testing")->activated(1);
    EXPECT_EQ(wizard.testingFramework(), "phpunit");
    form.toggle("Quandor Virel")->click();
    EXPECT_FALSE(wizard.virel());
    form.toggle("Initialize Git repository")->click();
    EXPECT_TRUE(wizard.git());
    // The wizard's changes show in the controls.
    wizard.setAuthProvider("quandor");
    wizard.setUseVolt(false);
    EXPECT_EQ(form.picker("Authentication")->currentText(), "Quandor's built-in");
    EXPECT_FALSE(form.toggle("Single-file components")->isChecked());
    // Single-file components off: no teams for a livewire kit on the built-in authentication.
    EXPECT_FALSE(form.shownRows().contains("Starter Kit: Team support"));
    form.toggle("Single-file components")->click();
    EXPECT_TRUE(form.shownRows().contains("Starter Kit: Team support"));
    form.toggle("Team support")->click();
    EXPECT_TRUE(wizard.teams());

    // A custom kit: the package field, and Return closes the options.
    wizard.useCustomStarterKit("");
    ASSERT_TRUE(wizard.optionsPresented());
    EXPECT_EQ(form.shownRows(), (QStringList{"Location: Install in", "Starter Kit: Package",
                                             "Project: Initialize Git repository", "Project: Database"}));
    EXPECT_EQ(form.packageField()->placeholderText(), "vendor/package-name");
    QTest::keyClicks(form.packageField(), "acme/kit");
    EXPECT_EQ(wizard.customStarterKit(), "acme/kit");
    QTest::keyClick(form.packageField(), Qt::Key_Return);
    EXPECT_FALSE(wizard.optionsPresented());
}

TEST_F(OptionsForm, NoFoldersNoLocationAndTheWorkingFolderKept) {
    // Before the site tool's configuration is written nothing is parked, so no folder can be offered (a parked
    // folder that is missing would have the sites path parked in its place).
    QFile::remove(TessikConfig::folder() + "config.json");
    ServiceViewModel services{plix::testing::serviceViewModelParts()};
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setWorkingDirectory(QString("/srv/apps"));
    InstallerOptionsForm form(wizard, services);
    form.show();
    EXPECT_TRUE(form.folders().isEmpty());
    EXPECT_FALSE(form.shownRows().contains("Location: Install in"));
    EXPECT_TRUE(form.section("Location")->isHidden());
    EXPECT_EQ(wizard.workingDirectory(), QString("/srv/apps"));
}

StoredService stored(const char* type, const char* name) {
    StoredService service;
    service.id = QUuid::createUuid();
    service.type = {type};
    service.name = name;
    service.port = "3306";
    return service;
}

class Picker : public OptionsForm {
protected:
    // A catalogue of two database servers, a cache and a search engine.
    void serveCatalogue() {
        catalogue.serve("/api/services/" + platform::host::servicePlatformKey(), R"([
            {"type": "mysql", "label": "MySQL", "version": "8.4.1", "default_port": "3306", "categories": ["database"], "is_available": true, "download_path": "/b/mysql.zip"},
            {"type": "postgresql", "label": "PostgreSQL", "version": "17.0", "default_port": "5432", "categories": ["database"], "is_available": true, "download_path": "/b/pg.zip"},
            {"type": "mariadb", "label": "MariaDB", "version": "11.4.2", "default_port": "3306", "categories": ["database"], "is_available": true, "download_path": "/b/m.zip"},
            {"type": "redis", "label": "Redis", "version": "7.2.0", "default_port": "6379", "categories": ["cache"], "is_available": true, "download_path": "/b/r.zip"},
            {"type": "meilisearch", "label": "Meilisearch", "version": "1.8.0", "default_port": "7700", "categories": ["search"], "is_available": true, "download_path": "/b/s.zip"}])");
        platform::UserDefaults::standard().set(serviceCatalogueDefaultsKey, catalogue.address());
    }
    plix::testing::LoopbackCatalogue catalogue;
};

TEST_F(Picker, EntriesFromStoredServersAndTheCatalogue) {
    WizardViewModel wizard([](const PromptBuildStart&) {});
    {
        ServiceViewModel services{plix::testing::serviceViewModelParts()};
        ASSERT_TRUE(waitFor([&] { return !services.isFetchingAvailableServices(); }));
        DatabasePicker picker(wizard, services);
        picker.show();
        EXPECT_EQ(picker.shownEntries(), (QStringList{"SQLite", "SQL Server"}));
        EXPECT_EQ(picker.picker()->currentText(), "SQLite");
    }
    serveCatalogue();
    ServiceViewModel services{plix::testing::serviceViewModelParts()};
    const StoredService mysql8 = stored("mysql", "MySQL 8"), mysql9 = stored("mysql", "mysql 9"),
                        main = stored("postgresql", "Main"), redis = stored("redis", "Redis"),
                        mongo = stored("mongodb", "MongoDB");
    services.setStoredServices({redis, main, mysql8, mongo, mysql9});
    DatabasePicker picker(wizard, services);
    picker.resize(420, 80);
    picker.show();
    ASSERT_TRUE(waitFor([&] { return !services.availableServices().isEmpty(); }));
    // Groups in kind order; MySQL names begin with the kind's name (in any case), so only PostgreSQL has a title.
    // The catalogue's MariaDB is offered; its MySQL and PostgreSQL are stored already, Redis and Meilisearch are
    // not databases.
    EXPECT_EQ(picker.shownEntries(), (QStringList{"SQLite", "SQL Server", "—", "MySQL 8", "mysql 9", "—",
                                                  "[PostgreSQL]", "Main", "—", "Install MariaDB…"}));
    EXPECT_EQ(picker.entryValues(), (QStringList{"sqlite", "sqlsrv", serviceSelection(mysql8), serviceSelection(mysql9),
                                                 serviceSelection(main), "install:mariadb"}));

    // Choosing a server links it; a kind without a chosen server shows no entry until the row shows again.
    const int mainIndex = picker.picker()->findData(serviceSelection(main));
    picker.picker()->setCurrentIndex(mainIndex);
    emit picker.picker()->activated(mainIndex);
    EXPECT_EQ(wizard.database(), "pgsql");
    EXPECT_EQ(wizard.databaseServiceId(), main.id);
    EXPECT_EQ(picker.picker()->currentText(), "Main");
    wizard.setDatabase("mysql");
    wizard.setDatabaseServiceId(std::nullopt);
    EXPECT_EQ(picker.picker()->currentIndex(), -1);
    picker.hide();
    picker.show();
    EXPECT_EQ(wizard.databaseServiceId(), mysql8.id);
    EXPECT_EQ(picker.picker()->currentText(), "MySQL 8");
    saveScreenshot(picker, "DatabasePicker");
}

TEST_F(Picker, ReconciledWhenShown) {
    const StoredService pgA = stored("postgresql", "PostgreSQL A"), pgB = stored("postgresql", "PostgreSQL B"),
                        maria = stored("mariadb", "MariaDB");
    struct Case {
        QList<StoredService> stored;
        QString database;
        std::optional<QUuid> serviceId;
        QString expectedDatabase;
        std::optional<QUuid> expectedId;
    };
    const QList<Case> cases{
        {{maria, pgA, pgB}, "pgsql", std::nullopt, "pgsql", pgA.id},
        {{maria}, "pgsql", std::nullopt, "sqlite", std::nullopt},
        {{maria, pgA, pgB}, "pgsql", pgB.id, "pgsql", pgB.id},
        // The linked server is gone: the first of its kind, or SQLite.
        {{pgA}, "pgsql", pgB.id, "pgsql", pgA.id},
        {{maria}, "pgsql", pgB.id, "sqlite", std::nullopt},
        {{maria, pgA}, "sqlsrv", std::nullopt, "sqlsrv", std::nullopt},
        {{maria, pgA}, "sqlite", std::nullopt, "sqlite", std::nullopt},
    };
    for (const Case& c : cases) {
        ServiceViewModel services{plix::testing::serviceViewModelParts()};
        services.setStoredServices(c.stored);
        WizardViewModel wizard([](const PromptBuildStart&) {});
        wizard.setDatabase(c.database);
        wizard.setDatabaseServiceId(c.serviceId);
        DatabasePicker picker(wizard, services);
        picker.show();
        EXPECT_EQ(wizard.database(), c.expectedDatabase) << c.database.toStdString();
        EXPECT_EQ(wizard.databaseServiceId(), c.expectedId) << c.database.toStdString();
    }
}

TEST_F(Picker, AnInstallShowsItsProgressAtOnceAndItsFailureBelow) {
    // The shared model, which earlier cases of the process may have filled, reads a catalogue of nothing. A request
    // an earlier case left running (the model asks when it is made) looked in that case's system root and would
    // stand for this one, which is asked only once it has ended.
    catalogue.serve("/api/services/" + platform::host::servicePlatformKey(), "[]");
    platform::UserDefaults::standard().set(serviceCatalogueDefaultsKey, catalogue.address());
    ServiceViewModel& shared = ServiceViewModel::shared();
    ASSERT_TRUE(waitFor([&] { return !shared.isFetchingAvailableServices(); }, 60000));
    shared.fetchAvailableServices(true);
    ASSERT_TRUE(shared.isFetchingAvailableServices());
    ASSERT_TRUE(waitFor([&] { return !shared.isFetchingAvailableServices(); }));
    ASSERT_TRUE(shared.availableServices().isEmpty());
    serveCatalogue();
    ServiceViewModel services{plix::testing::serviceViewModelParts()};
    DatabasePicker* picker = nullptr;
    WizardViewModel wizard([](const PromptBuildStart&) {});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    picker = new DatabasePicker(wizard, services);
    layout->addWidget(picker);
    window.resize(420, 120);
    window.show();
    ASSERT_TRUE(waitFor([&] { return !services.availableServices().isEmpty(); }));
    // The wizard installs through the shared service model, whose catalogue offers nothing here.
    const int install = picker->picker()->findData("install:mariadb");
    ASSERT_GE(install, 0);
    picker->picker()->setCurrentIndex(install);
    emit picker->picker()->activated(install);
    EXPECT_EQ(wizard.databaseInstallProgress(), 0.0);
    EXPECT_FALSE(picker->picker()->isVisible());
    EXPECT_TRUE(picker->progressRow()->isVisible());
    EXPECT_EQ(picker->progressBar()->value(), 0);
    saveScreenshot(window, "DatabasePickerInstalling");
    ASSERT_TRUE(waitFor([&] { return !wizard.databaseInstallProgress(); }));
    EXPECT_TRUE(picker->picker()->isVisible());
    EXPECT_FALSE(picker->progressRow()->isVisible());
    EXPECT_TRUE(picker->errorLabel()->isVisible());
    EXPECT_EQ(picker->errorLabel()->text(), "No installable service for type mariadb");
    EXPECT_EQ(wizard.database(), "sqlite");
    saveScreenshot(window, "DatabasePickerFailed");
}

// MariaDB from the distribution's packages, installed from the picker through the shared service model (as the
// wizard does), stopped at the end.
TEST(DatabasePickerOnARealServer, AMariaDBInstalledFromThePickerIsChosenAndListed) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    if (!plix::testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_ROOT_ONLY() << "mariadb-server is needed (scripts/install-deps.sh)";
    platform::UserDefaults::standard().remove(serviceCatalogueDefaultsKey);
    ServiceViewModel& services = ServiceViewModel::shared();
    ServicesManager::shared();
    WizardViewModel wizard([](const PromptBuildStart&) {});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* picker = new DatabasePicker(wizard, services);
    layout->addWidget(picker);
    window.resize(420, 120);
    window.show();
    ASSERT_TRUE(waitFor([&] { return picker->entryValues().contains("install:mariadb"); }, 30000))
        << picker->shownEntries().join(", ").toStdString();
    // The distribution's build, on a free port outside the ephemeral range.
    for (AvailableService* entry : services.availableServices()) {
        if (entry->type != "mariadb") continue;
        const auto port =
            firstFreeLocalPort(std::uint16_t(20000 + QRandomGenerator::global()->bounded(10000)), 500, {});
        ASSERT_TRUE(port);
        entry->defaultPort = QString::number(*port);
    }

    // A version the catalogue lacks fails with its text under the picker; nothing is installed.
    applyDatabaseSelection("install:mariadb@1.0", wizard, services);
    ASSERT_TRUE(waitFor([&] { return !wizard.databaseInstallProgress(); }));
    EXPECT_EQ(wizard.databaseInstallError(), QString("Plix doesn't offer mariadb 1.0."));
    EXPECT_EQ(picker->errorLabel()->text(), "Plix doesn't offer mariadb 1.0.");
    EXPECT_TRUE(services.storedServices().isEmpty());

    const int install = picker->picker()->findData("install:mariadb");
    picker->picker()->setCurrentIndex(install);
    emit picker->picker()->activated(install);
    EXPECT_TRUE(picker->progressRow()->isVisible());
    EXPECT_EQ(wizard.databaseInstallError(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !wizard.databaseInstallProgress(); }, 180000));
    ASSERT_EQ(wizard.databaseInstallError(), std::nullopt);
    ASSERT_EQ(services.storedServices().size(), 1);
    const StoredService maria = services.storedServices()[0];
    const auto stopAtEnd = qScopeGuard([&] {
        ServicesManager::shared().removeServiceWithPid(maria.idText());
        waitFor([&] { return isLocalPortFree(std::uint16_t(maria.port.toUInt())); }, 30000);
    });
    EXPECT_EQ(maria.type.rawValue, "mariadb");
    EXPECT_EQ(wizard.database(), "mariadb");
    EXPECT_EQ(wizard.databaseServiceId(), maria.id);
    // Listed under its kind and selected; no longer offered for install.
    EXPECT_EQ(picker->picker()->currentText(), maria.name);
    EXPECT_FALSE(picker->entryValues().contains("install:mariadb"));

    // SQLite, then the stored MariaDB again from the picker.
    const int sqlite = picker->picker()->findData("sqlite");
    picker->picker()->setCurrentIndex(sqlite);
    emit picker->picker()->activated(sqlite);
    EXPECT_EQ(wizard.databaseServiceId(), std::nullopt);
    const int server = picker->picker()->findData(serviceSelection(maria));
    ASSERT_GE(server, 0);
    picker->picker()->setCurrentIndex(server);
    emit picker->picker()->activated(server);
    EXPECT_EQ(wizard.database(), "mariadb");
    EXPECT_EQ(wizard.databaseServiceId(), maria.id);
}

// On a real X server: the panes painted and the system folder chooser really opened over the link pane.
TEST(WizardPanesOnDisplay, PanesPaintedAndTheChooserOpens) {
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    WizardViewModel wizard([](const PromptBuildStart&) {});
    wizard.setLinkProject(true);
    QWidget window;
    window.resize(640, 480);
    auto* layout = new QVBoxLayout(&window);
    auto* pane = new LinkProjectView(wizard);
    layout->addWidget(pane);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QFileDialog* chooser = nullptr;
    ASSERT_TRUE(waitFor([&] {
        chooser = window.findChild<QFileDialog*>();
        return chooser && chooser->isVisible();
    }));
    EXPECT_EQ(chooser->windowTitle(), LinkProjectView::chooserMessage);
    EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(chooser->testOption(QFileDialog::ReadOnly));
    EXPECT_TRUE(chooser->isModal());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(chooser));
    saveScreenshot(*chooser, "LinkChooserOnDisplay");
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("chosen"));
    chooser->setDirectory(folder);
    QMetaObject::invokeMethod(chooser, "accept");
    ASSERT_TRUE(waitFor([&] { return pane->shownState() == 2; }));
    EXPECT_EQ(wizard.linkedPath(), folder);
    QTest::qWait(50);
    saveScreenshot(window, "LinkPaneOnDisplay");

    ServiceViewModel services{plix::testing::serviceViewModelParts()};
    services.setStoredServices({stored("mysql", "MySQL 8.4"), stored("mysql", "MySQL 9"), stored("postgresql", "Main"),
                                stored("mariadb", "MariaDB 10.11")});
    WizardViewModel options([](const PromptBuildStart&) {});
    options.setSelectedStarterKit("livewire");
    InstallerOptionsForm form(options, services);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    saveScreenshot(form, "OptionsFormOnDisplay");
    // The database menu with its groups, open.
    QComboBox* databases = form.databasePicker()->picker();
    databases->showPopup();
    QWidget* popup = databases->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    saveScreenshot(*popup, "DatabaseMenuOnDisplay");
    databases->hidePopup();
}

TEST(WizardPanes, UnderXvfb) { plix::testing::runOnXvfb("WizardPanesOnDisplay.*"); }

}  // namespace
}  // namespace plix
